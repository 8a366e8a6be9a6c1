// Marking the hits of one page: each rectangle taken once, by the first match that reaches it;
// with a category the user turned on, overlapping matches joined into one item.
#include "text/PageMarks.h"

#include <algorithm>
#include <cmath>

#include "text/PageText.h"
#include "text/TextSearch.h"
#include "text/Utf8.h"

namespace umbraveil {

RectKey rect_key(const PageRect& r)
{
    // nearbyint rounds halves to the even neighbour under the default rounding mode.
    auto round2 = [](float v) { return std::nearbyint(double(v) * 100.0) / 100.0; };
    return {round2(r.x0), round2(r.y0), round2(r.x1), round2(r.y1)};
}

std::string text_in_rect(const mupdf::TextPage& text_page, const PageRect& r)
{
    fz_context* ctx = text_page.ctx();
    fz_stext_page* page = text_page.get();
    fz_rect area = fz_make_rect(r.x0, r.y0, r.x1, r.y1);
    char* text = mupdf::call(ctx, [&] { return fz_copy_rectangle(ctx, page, area, 0); });
    std::string out = text ? text : "";
    fz_free(ctx, text);
    return out;
}

namespace {

// White space runs as one space, for comparing a hit read back line by line with its candidate.
std::string collapse_space(const std::string& text)
{
    std::string out;
    bool space = false;
    for (char32_t c : utf8::code_points(utf8::trim(text))) {
        if (utf8::is_space(c)) {
            space = true;
            continue;
        }
        if (space) out += ' ';
        space = false;
        utf8::append(out, c);
    }
    return out;
}

struct Candidate {
    std::string text;   // what was matched, trimmed
    std::string needle; // what MuPDF's search is given: a space where a line was broken at a separator
};

} // namespace

namespace {

// Whether every rectangle of a hit lies inside one the page has given away already, to within
// a fraction of a point.
bool inside_taken(const std::vector<PageRect>& hit, const PageMarks& marks)
{
    constexpr double slack = 0.5;
    return std::all_of(hit.begin(), hit.end(), [&](const PageRect& r) {
        return std::any_of(marks.keys.begin(), marks.keys.end(), [&](const RectKey& k) {
            return r.x0 >= k[0] - slack && r.y0 >= k[1] - slack && r.x1 <= k[2] + slack && r.y1 <= k[3] + slack;
        });
    });
}

void add_candidate_redactions(const std::vector<Candidate>& candidates, mupdf::TextPage& text_page, Category category,
                              PageMarks& marks, bool case_sensitive, bool covered_is_known, bool whole = false)
{
    // Every new rectangle is one redaction, so an occurrence broken over two lines counts twice,
    // as it takes a black box on each line. An occurrence whose rectangles an earlier one took
    // already is no match of its own: unticking that earlier one must free the place.
    const TextSearch& search = text_page.search();
    for (const Candidate& candidate : candidates) {
        for (TextSearch::Hit& hit : search.hits(candidate.needle)) {
            // The search ignores case; a case-sensitive word must read exactly as typed.
            if (case_sensitive && hit.folded != collapse_space(candidate.needle)) continue;
            if (covered_is_known && inside_taken(hit.rects, marks)) continue;
            // Where the page writes the hit in other characters than were matched, the plan and
            // the log show it as it stands on the page.
            const bool as_matched =
                hit.text == candidate.text || collapse_space(hit.text) == collapse_space(hit.folded);
            Match match{category, as_matched ? candidate.text : hit.text, std::move(hit.line), {}, true};
            for (const PageRect& rect : hit.rects)
                if (marks.keys.insert(rect_key(rect)).second || whole) match.rects.push_back(rect);
            if (!match.rects.empty()) marks.matches.push_back(std::move(match));
        }
    }
}

} // namespace

namespace {

// The distinct texts the pattern finds in the page's text as a reader sees it (look-alike
// characters folded, rows in visual order), with its lines joined, so that a phrase or a number
// broken over two lines is found; the search reads a line end as a space, and finds it there too.
std::vector<Candidate> pattern_candidates(mupdf::TextPage& text_page, const Pattern& pattern)
{
    const TextSearch& search = text_page.search();
    const JoinedText& joined = search.joined_text();
    std::vector<Candidate> candidates;
    for (const auto& [begin, end] : pattern.spans(joined.text)) {
        Candidate c{utf8::trim(std::string_view(joined.text).substr(begin, end - begin)), {}};
        if (c.text.empty()) continue;
        std::size_t at = begin;
        for (std::size_t tight : joined.tight) {
            if (tight <= begin || tight >= end) continue;
            c.needle.append(joined.text, at, tight - at).append(" ");
            at = tight;
        }
        c.needle = utf8::trim(c.needle + joined.text.substr(at, end - at));
        const bool known =
            std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& k) { return k.needle == c.needle; });
        if (!known) candidates.push_back(std::move(c));
    }
    return candidates;
}

} // namespace

void add_pattern_redactions(mupdf::TextPage& text_page, const Pattern& pattern, Category category, PageMarks& marks,
                            bool case_sensitive, bool covered_is_known)
{
    add_candidate_redactions(pattern_candidates(text_page, pattern), text_page, category, marks, case_sensitive,
                             covered_is_known);
}

void add_whole_pattern_redactions(mupdf::TextPage& text_page, const Pattern& pattern, Category category,
                                  PageMarks& marks)
{
    add_candidate_redactions(pattern_candidates(text_page, pattern), text_page, category, marks, false, false, true);
}

void add_text_redactions(const std::vector<std::string>& texts, mupdf::TextPage& text_page, Category category,
                         PageMarks& marks, bool covered_is_known)
{
    std::vector<Candidate> candidates;
    for (const std::string& text : texts) {
        std::string trimmed = utf8::trim(text);
        if (!trimmed.empty()) candidates.push_back({trimmed, trimmed});
    }
    add_candidate_redactions(candidates, text_page, category, marks, true, covered_is_known);
}

namespace {

// Two boxes share some of the same characters: they cross along the line by more than a sliver
// and lie on the same line (across it, by half the lower box's height).
bool overlap(const PageRect& a, const PageRect& b)
{
    constexpr float sliver = 0.5f;
    const float along = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float across = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    const float lower = std::min(a.y1 - a.y0, b.y1 - b.y0);
    return along > sliver && across > 0.5f * lower;
}

bool overlap(const Match& a, const Match& b)
{
    return std::any_of(a.rects.begin(), a.rects.end(), [&](const PageRect& r) {
        return std::any_of(b.rects.begin(), b.rects.end(), [&](const PageRect& s) { return overlap(r, s); });
    });
}

std::size_t code_points(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text of two overlapping matches read as one: the other's text where it holds the first's,
// joined where the end of one is the start of the other.
std::string joined_text(const std::string& first, const std::string& other)
{
    if (first.find(other) != std::string::npos) return first;
    if (other.find(first) != std::string::npos) return other;
    const auto shared_end = [](const std::string& left, const std::string& right) {
        for (std::size_t k = std::min(left.size(), right.size()) - 1; k > 0; --k)
            if (left.compare(left.size() - k, k, right, 0, k) == 0) return k;
        return std::size_t{0};
    };
    if (const std::size_t k = shared_end(first, other)) return first + other.substr(k);
    if (const std::size_t k = shared_end(other, first)) return other + first.substr(k);
    return first;
}

// Each box of `from` widens the box of `into` it overlaps, or is one more box; boxes that meet
// after widening become one.
void add_boxes(std::vector<PageRect>& into, const std::vector<PageRect>& from)
{
    for (PageRect r : from) {
        for (auto it = into.begin(); it != into.end();) {
            if (!overlap(*it, r)) {
                ++it;
                continue;
            }
            r = {std::min(r.x0, it->x0), std::min(r.y0, it->y0), std::max(r.x1, it->x1), std::max(r.y1, it->y1)};
            it = into.erase(it);
        }
        into.push_back(r);
    }
}

} // namespace

void join_overlapping_matches(PageMarks& marks)
{
    std::vector<Match>& matches = marks.matches;
    // Each match's group is the first match it overlaps, directly or through others.
    std::vector<std::size_t> group(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        group[i] = i;
        for (std::size_t j = 0; j < i; ++j) {
            if (!overlap(matches[i], matches[j])) continue;
            const std::size_t from = group[i], to = group[j];
            for (std::size_t& g : group)
                if (g == from || g == to) g = std::min(from, to);
        }
    }
    std::vector<bool> gone(matches.size(), false);
    for (std::size_t first = 0; first < matches.size(); ++first) {
        if (group[first] != first) continue;
        std::vector<std::size_t> members;
        for (std::size_t i = first; i < matches.size(); ++i)
            if (group[i] == first) members.push_back(i);
        if (members.size() < 2) continue;
        const auto takes_over = [&](std::size_t challenger, std::size_t holder) {
            const std::size_t a = code_points(matches[challenger].text), b = code_points(matches[holder].text);
            if (a != b) return a > b;
            return is_optional(matches[challenger].category) && !is_optional(matches[holder].category);
        };
        std::size_t winner = members.front();
        for (std::size_t i : members)
            if (takes_over(i, winner)) winner = i;
        Match& item = matches[winner];
        for (std::size_t i : members) {
            if (i == winner) continue;
            item.text = joined_text(item.text, matches[i].text);
            add_boxes(item.rects, matches[i].rects);
            item.ticked = item.ticked || matches[i].ticked;
            gone[i] = true;
        }
        for (const PageRect& r : item.rects)
            marks.keys.insert(rect_key(r));
    }
    std::vector<Match> kept;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(matches[i]));
    matches = std::move(kept);
}

} // namespace umbraveil
