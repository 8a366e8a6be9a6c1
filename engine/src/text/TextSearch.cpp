#include "text/TextSearch.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "text/CharFold.h"
#include "text/PageText.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// A character as the search compares it: full-width ASCII as ASCII, the breaking kinds of white
// space as a space, and upper case.
int search_form(int c)
{
    // ASCII, most of any page, without MuPDF's case tables, which say the same for it.
    if (c >= 0 && c < 0x80) {
        if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
        return c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
    if (c == 0xA0 || c == 0x2028 || c == 0x2029 || c == '\r' || c == '\n' || c == '\t') return ' ';
    return fz_toupper(c);
}

// The needle as a sequence of folded characters, every run of spaces as one, ending in 0.
std::vector<int> fold_needle(std::string_view needle)
{
    const std::string text(needle); // NUL-terminated, as fz_chartorune reads ahead
    std::vector<int> out;
    const char* p = text.c_str();
    for (;;) {
        int c;
        p += fz_chartorune(&c, p);
        const fold::Folded plain = fold::fold(static_cast<char32_t>(c));
        if (plain.kind == fold::Folded::Nothing) continue;
        // A combining accent on the letter before it: the page's text holds the two as one.
        if (plain.kind == fold::Folded::Mark && !out.empty()) {
            if (const char32_t composed = fold::compose(static_cast<char32_t>(out.back()), plain.mark)) {
                out.back() = search_form(static_cast<int>(composed));
                continue;
            }
        }
        if (plain.kind == fold::Folded::Plain && plain.count == 1) c = static_cast<int>(plain.chars[0]);
        c = search_form(c);
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
        if (c == 0) return out;
    }
}

float distance_along(fz_point dir, fz_point a, fz_point b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float d = dx * dir.x + dy * dir.y;
    return d < 0 ? -d : d;
}

float distance_across(fz_point dir, fz_point a, fz_point b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float d = dx * dir.y + dy * dir.x;
    return d < 0 ? -d : d;
}

// Whether `q` starts within the extent of `box` along the line.
bool starts_inside(fz_point dir, const fz_quad& box, const fz_quad& q)
{
    const float at = q.ll.x * dir.x + q.ll.y * dir.y;
    const float from = box.ll.x * dir.x + box.ll.y * dir.y, to = box.lr.x * dir.x + box.lr.y * dir.y;
    return at >= std::min(from, to) && at <= std::max(from, to);
}

// Kerned letters join one rectangle, a real gap starts another: MuPDF's tolerances, in parts of
// the character's size.
constexpr float kAlongFuzz = 0.2f;
constexpr float kAcrossFuzz = 0.1f;

} // namespace

TextSearch::TextSearch(const fz_stext_page* page)
    : reading_(page), reading_text_(reading_.reading_order(true)),
      joined_(std::make_unique<const JoinedText>(join_lines(reading_text_)))
{
    const std::string& text = reading_.text();
    limit_ = text.find('\0');
    if (limit_ == std::string::npos) limit_ = text.size();
    // Matching may start on any byte, a continuation byte included, as MuPDF's does.
    folded_.resize(limit_ + 1);
    len_.resize(limit_ + 1);
    first_bytes_.resize(limit_);
    const char* s = text.c_str();
    for (std::size_t i = 0; i < limit_; ++i) {
        int c;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            c = static_cast<unsigned char>(s[i]);
            len_[i] = 1;
        } else {
            len_[i] = static_cast<unsigned char>(fz_chartorune(&c, s + i));
        }
        folded_[i] = search_form(c);
        first_bytes_[i] = static_cast<char>(first_byte(folded_[i]));
    }
    folded_[limit_] = 0;
    len_[limit_] = 1;
    for (const ReadingText::Composed& c : reading_.composed())
        if (c.offset < limit_) bare_.emplace_back(c.offset, search_form(static_cast<int>(c.base)));
}

TextSearch::~TextSearch() = default;

bool TextSearch::match_at(std::size_t at, const std::vector<int>& needle, std::size_t& end) const
{
    std::size_t h = at;
    int hc = folded_[h];
    h += len_[h];
    std::size_t k = 0;
    std::size_t last = at;
    // Whether the character that starts `before` h is a letter composed with an accent whose
    // bare letter the needle has there.
    auto bare = [&](std::size_t start, int wanted) {
        const auto it = std::lower_bound(bare_.begin(), bare_.end(), std::make_pair(start, INT_MIN));
        return it != bare_.end() && it->first == start && it->second == wanted;
    };
    std::size_t start = at;
    while (hc == needle[k] || (!bare_.empty() && hc != 0 && bare(start, needle[k]))) {
        if (hc == 0) break; // both ended together; nothing is read past the text
        last = h;
        do {
            start = h;
            if (h < limit_) {
                hc = folded_[h];
                h += len_[h];
            } else {
                hc = 0;
            }
        } while (hc == ' ' && needle[k] == ' ');
        ++k;
    }
    if (needle[k] != 0) return false;
    end = last;
    return true;
}

bool TextSearch::next_match(std::size_t from, const std::vector<int>& needle, std::size_t& begin,
                            std::size_t& end) const
{
    // Candidates for the first character are found a machine word at a time in the byte copy;
    // only where the byte agrees is the character itself compared.
    const int first = needle[0];
    // Past a first character that is no space, the second must follow at once (a needle of one
    // character matches whatever follows): most places where the first byte agrees are ruled
    // out here, without a call.
    const int second = first != ' ' && needle[1] != 0 ? needle[1] : -1;
    if (second >= 0 && !pair_start_.empty()) {
        const std::size_t bucket = pair_bucket(first_byte(first), first_byte(second));
        const auto stop = pair_at_.begin() + pair_start_[bucket + 1];
        for (auto it = std::lower_bound(pair_at_.begin() + pair_start_[bucket], stop, from); it != stop; ++it) {
            const std::size_t at = *it, after = at + len_[at];
            if (folded_[at] != first || (after < limit_ ? folded_[after] : 0) != second) continue;
            if (match_at(at, needle, end)) {
                begin = at;
                return true;
            }
        }
        return false;
    }
    const char* bytes = first_bytes_.data();
    for (std::size_t at = from; at < limit_; ++at) {
        const void* next = std::memchr(bytes + at, first_byte(first), limit_ - at);
        if (!next) return false;
        at = static_cast<std::size_t>(static_cast<const char*>(next) - bytes);
        if (folded_[at] != first) continue;
        if (second >= 0) {
            const std::size_t after = at + len_[at];
            if ((after < limit_ ? folded_[after] : 0) != second) continue;
        }
        if (match_at(at, needle, end)) {
            begin = at;
            return true;
        }
    }
    return false;
}

void TextSearch::index_pairs() const
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(first_bytes_.data());
    std::vector<std::uint8_t> bucket(limit_);
    // Counted into the end of each bucket, then filled from the back: each bucket in text order,
    // and every count left at its bucket's start.
    std::vector<std::uint32_t> start(kPairBuckets + 1, 0);
    for (std::size_t at = 0; at < limit_; ++at) {
        const std::size_t after = at + len_[at];
        bucket[at] = static_cast<std::uint8_t>(pair_bucket(bytes[at], after < limit_ ? bytes[after] : 0));
        ++start[bucket[at]];
    }
    for (std::size_t b = 1; b < kPairBuckets; ++b)
        start[b] += start[b - 1];
    start[kPairBuckets] = static_cast<std::uint32_t>(limit_);
    pair_at_.resize(limit_);
    for (std::size_t at = limit_; at-- > 0;)
        pair_at_[--start[bucket[at]]] = static_cast<std::uint32_t>(at);
    pair_start_ = std::move(start);
}

std::string TextSearch::lines_around(std::size_t begin, std::size_t end) const
{
    const std::string& text = reading_.text();
    const std::size_t from = begin == 0 ? 0 : text.rfind('\n', begin - 1);
    const std::size_t start = from == std::string::npos || begin == 0 ? 0 : from + 1;
    const std::size_t stop = std::min(text.find('\n', end), limit_);
    const auto [line, made] = lines_.try_emplace({start, stop});
    if (made) line->second = reading_.source(start, stop, false);
    return line->second;
}

std::vector<std::vector<PageRect>> TextSearch::find(std::string_view needle) const
{
    std::vector<std::vector<PageRect>> rects;
    for (Hit& hit : hits(needle))
        rects.push_back(std::move(hit.rects));
    return rects;
}

std::vector<TextSearch::Hit> TextSearch::hits(std::string_view needle) const
{
    std::vector<Hit> hits;
    if (needle.empty() || needle.find('\0') == 0) return hits;
    const std::vector<int> folded = fold_needle(needle);
    if (folded.size() < 2) return hits;
    if (++searches_ == 3 && limit_ <= UINT32_MAX) index_pairs();
    const std::string& text = reading_.text();
    const std::vector<ReadingText::Char>& chars = reading_.chars();
    const std::vector<ReadingText::Glyph>& glyphs = reading_.glyphs();

    std::size_t begin = 0, end = 0, from = 0;
    while (next_match(from, folded, begin, end)) {
        // The glyphs behind the characters that start inside the match, and those between them
        // that read as nothing.
        int first = -1, stop = -1;
        std::size_t k = reading_.char_from(begin);
        for (; k < chars.size() && chars[k].offset < end; ++k) {
            if (chars[k].first == chars[k].end) continue;
            if (first < 0) first = chars[k].first;
            stop = std::max(stop, chars[k].end);
        }
        // The next match is looked for from the first glyph past this one.
        while (k < chars.size() && chars[k].first == chars[k].end)
            ++k;
        from = k < chars.size() ? chars[k].offset : limit_;
        if (first < 0) continue;

        // Each rectangle also grows over every glyph it takes in, not only its first and last:
        // an accent drawn over a letter may reach above the letters at either end.
        std::vector<fz_quad> quads;
        std::vector<fz_rect> extents;
        const ReadingText::Glyph* last_glyph = nullptr;
        for (int g = first; g < stop; ++g) {
            const ReadingText::Glyph& ch = glyphs[static_cast<std::size_t>(g)];
            if (!quads.empty()) {
                fz_quad& last = quads.back();
                const float along = ch.size * kAlongFuzz, across = ch.size * kAcrossFuzz;
                const bool spread = ch.spread >= 0 && last_glyph->spread == ch.spread;
                const bool in_line = distance_across(ch.dir, last.lr, ch.quad.ll) < across &&
                                     distance_across(ch.dir, last.ur, ch.quad.ul) < across;
                if (in_line && (spread || (distance_along(ch.dir, last.lr, ch.quad.ll) < along &&
                                           distance_along(ch.dir, last.ur, ch.quad.ul) < along))) {
                    last.ur = ch.quad.ur;
                    last.lr = ch.quad.lr;
                    extents.back() = fz_union_rect(extents.back(), fz_rect_from_quad(ch.quad));
                    last_glyph = &ch;
                    continue;
                }
                // An accent drawn before the letter under it: the letter steps back into the box.
                if (in_line && starts_inside(ch.dir, last, ch.quad)) {
                    last = fz_quad_from_rect(fz_union_rect(fz_rect_from_quad(last), fz_rect_from_quad(ch.quad)));
                    extents.back() = fz_union_rect(extents.back(), fz_rect_from_quad(ch.quad));
                    last_glyph = &ch;
                    continue;
                }
            }
            quads.push_back(ch.quad);
            extents.push_back(fz_rect_from_quad(ch.quad));
            last_glyph = &ch;
        }
        Hit& hit = hits.emplace_back();
        for (std::size_t i = 0; i < quads.size(); ++i) {
            // A glyph stepping back over an accent must not pull the rectangle in past the accent.
            const fz_rect r = fz_union_rect(fz_rect_from_quad(quads[i]), extents[i]);
            hit.rects.push_back({r.x0, r.y0, r.x1, r.y1});
        }
        hit.begin = begin;
        hit.end = end;
        hit.line = lines_around(begin, end);
        hit.text = reading_.source(begin, end, true);
        hit.folded.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const char c = text[i] == '\n' ? ' ' : text[i];
            if (!(c == ' ' && (hit.folded.empty() || hit.folded.back() == ' '))) hit.folded += c;
        }
        while (!hit.folded.empty() && hit.folded.back() == ' ')
            hit.folded.pop_back();
    }
    return hits;
}

} // namespace umbraveil
