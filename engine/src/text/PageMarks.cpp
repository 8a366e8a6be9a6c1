// Marking the hits of one page: each rectangle taken once, by the first match that reaches it.
#include "text/PageMarks.h"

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
                              PageMarks& marks, bool case_sensitive, bool covered_is_known)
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
                if (marks.keys.insert(rect_key(rect)).second) match.rects.push_back(rect);
            if (!match.rects.empty()) marks.matches.push_back(std::move(match));
        }
    }
}

} // namespace

void add_pattern_redactions(mupdf::TextPage& text_page, const Pattern& pattern, Category category, PageMarks& marks,
                            bool case_sensitive, bool covered_is_known)
{
    // Matched in the page's text as a reader sees it (look-alike characters folded, rows in
    // visual order), with its lines joined, so that a phrase or a number broken over two lines
    // is found; the search reads a line end as a space, and finds it there too.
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
    add_candidate_redactions(candidates, text_page, category, marks, case_sensitive, covered_is_known);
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

} // namespace umbraveil
