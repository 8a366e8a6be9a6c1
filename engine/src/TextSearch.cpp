/*
 * Finds a needle in a page's structured text and reports hits as rectangles with the text line
 * around them. The constructor flattens the text blocks once into UTF-8, noting each character's
 * byte offset and quad, and folds the text for comparison; the const searches reuse that. hits
 * folds the needle the same way, gets byte ranges from next_match and match_at, and walks the
 * characters alongside to turn the ranges into rectangles.
 */
#include "TextSearch.h"

#include <algorithm>

namespace umbraveil {
namespace {

// A character as the search compares it: full-width ASCII as ASCII, the breaking kinds of white
// space as a space, and upper case.
int fold(int c)
{
    // Done before the upper-casing, so a full-width small letter is raised too: 0xFF41 becomes
    // 0x61, then 'A'.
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
        c = fold(c);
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

// Kerned letters join one rectangle, a real gap starts another: MuPDF's tolerances, in parts of
// the character's size.
constexpr float kAlongFuzz = 0.2f;
constexpr float kAcrossFuzz = 0.1f;

} // namespace

TextSearch::TextSearch(const fz_stext_page* page)
{
    char utf8[FZ_UTFMAX];
    for (const fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                // The offset is taken before the append, so it names the character's first byte.
                // The line ends added below get no entry: they can match a space in the needle but
                // bring no rectangle.
                chars_.push_back({text_.size(), ch->quad, ch->size, line->dir});
                text_.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, ch->c)));
            }
            text_ += '\n';
        }
        text_ += '\n';
    }
    limit_ = text_.find('\0');
    if (limit_ == std::string::npos) limit_ = text_.size();
    // Matching may start on any byte, a continuation byte included, as MuPDF's does.
    folded_.resize(limit_ + 1);
    len_.resize(limit_ + 1);
    const char* s = text_.c_str();
    for (std::size_t i = 0; i < limit_; ++i) {
        int c;
        len_[i] = static_cast<unsigned char>(fz_chartorune(&c, s + i));
        folded_[i] = fold(c);
    }
    folded_[limit_] = 0;
    len_[limit_] = 1;
}

// Sets `end` just past the last matched character, and only on success. One needle space takes a
// whole run in the text: "a b" matches "A\n\nB" across a block break, with `end` 4.
bool TextSearch::match_at(std::size_t at, const std::vector<int>& needle, std::size_t& end) const
{
    std::size_t h = at;
    int hc = folded_[h];
    h += len_[h];
    std::size_t k = 0;
    std::size_t last = at;
    while (hc == needle[k]) {
        if (hc == 0) break; // both ended together; nothing is read past the text
        // Noted before the run of spaces is skipped, so a needle ending in a space ends its hit
        // after the run's first space.
        last = h;
        do {
            hc = h < limit_ ? folded_[h] : 0;
            h += h < limit_ ? len_[h] : 0;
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
    for (std::size_t at = from; at < limit_; ++at) {
        if (folded_[at] != needle[0]) continue;
        if (match_at(at, needle, end)) {
            begin = at;
            return true;
        }
    }
    return false;
}

// The whole line or lines the hit touches, unfolded, with the line ends between them as one space.
// In "ab\ncd\n" a hit from 3 to 4 gives start 3 and stop 5, so "cd".
std::string TextSearch::lines_around(std::size_t begin, std::size_t end) const
{
    const std::size_t from = begin == 0 ? 0 : text_.rfind('\n', begin - 1);
    const std::size_t start = from == std::string::npos || begin == 0 ? 0 : from + 1;
    const std::size_t stop = std::min(text_.find('\n', end), limit_);
    std::string line;
    for (std::size_t i = start; i < stop; ++i) {
        if (text_[i] != '\n')
            line += text_[i];
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

std::vector<std::vector<HitRect>> TextSearch::find(std::string_view needle) const
{
    std::vector<std::vector<HitRect>> rects;
    for (Hit& hit : hits(needle))
        rects.push_back(std::move(hit.rects));
    return rects;
}

// Walks characters and matches together in text order. Hits do not overlap, since the search
// resumes at the first character at or past the last match's end: "aa" is found twice in "aaaa",
// once in "aaa".
std::vector<TextSearch::Hit> TextSearch::hits(std::string_view needle) const
{
    std::vector<Hit> hits;
    if (needle.empty() || needle.find('\0') == 0) return hits;
    const std::vector<int> folded = fold_needle(needle);

    std::vector<fz_quad> quads;             // of the current hit
    std::size_t hit_begin = 0, hit_end = 0; // and where it lies in the text
    auto flush = [&] {
        if (quads.empty()) return;
        Hit& hit = hits.emplace_back();
        for (const fz_quad& q : quads) {
            const fz_rect r = fz_rect_from_quad(q);
            hit.rects.push_back({r.x0, r.y0, r.x1, r.y1});
        }
        hit.line = lines_around(hit_begin, hit_end);
        quads.clear();
    };

    std::size_t begin = 0, end = 0;
    if (!next_match(0, folded, begin, end)) return hits;
    bool inside = false;
    for (const Char& ch : chars_) {
        for (;;) {
            if (!inside && ch.offset >= begin) inside = true;
            if (!inside) break;
            if (ch.offset < end) {
                const bool at_start = ch.offset == begin;
                // The previous hit's rectangles are held until a character starts the next one.
                if (at_start) flush();
                if (quads.empty()) {
                    hit_begin = begin;
                    hit_end = end;
                }
                if (!at_start && !quads.empty()) {
                    fz_quad& last = quads.back();
                    // At size 10 the last rectangle is stretched when both its right corners lie
                    // less than 2 along and less than 1 across from the character's left ones.
                    const float along = ch.size * kAlongFuzz, across = ch.size * kAcrossFuzz;
                    if (distance_along(ch.dir, last.lr, ch.quad.ll) < along &&
                        distance_across(ch.dir, last.lr, ch.quad.ll) < across &&
                        distance_along(ch.dir, last.ur, ch.quad.ul) < along &&
                        distance_across(ch.dir, last.ur, ch.quad.ul) < across) {
                        last.ur = ch.quad.ur;
                        last.lr = ch.quad.lr;
                        break;
                    }
                }
                quads.push_back(ch.quad);
                break;
            }
            // The hit is over; the next one is looked for from this character on.
            inside = false;
            // The same character is then tried against the new match, which may start right on it.
            if (!next_match(ch.offset, folded, begin, end)) {
                flush();
                return hits;
            }
        }
    }
    // A hit that reaches the last character has no later one to close it.
    flush();
    return hits;
}

} // namespace umbraveil
