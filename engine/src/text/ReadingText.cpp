#include "text/ReadingText.h"

#include <algorithm>
#include <cmath>

#include "text/CharFold.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// Tolerances, in parts of the font size.
constexpr float kSameBaseline = 0.2f;  // rows this close across the line are one row
constexpr float kOrderSlack = 0.2f;    // a row drawn later may reach this far into the one it precedes
constexpr float kJoinGap = 1.0f;       // and lie at most this far before it
constexpr float kSpaceGap = 0.15f;     // a gap this wide between joined rows reads as a space
constexpr float kRepeat = 0.3f;        // a copy of a glyph whose origin lies within this share of its width
constexpr float kSpreadGap = 0.33f;    // wider than a normal space (a quarter to a third of the size)
constexpr float kTrackGap = 0.2f;      // tracking: narrower letter gaps, in a longer and stricter run
constexpr int kTrackMin = 5;           // single characters in a row before tracking counts
constexpr float kSpreadMax = 3.0f;     // wider than this is a column gap, not letter spacing
constexpr float kEvenGap = 0.35f;      // how far a gap may differ from the run's first
constexpr float kEvenPitch = 0.2f;     // or the distance between centres, as in a comb field
constexpr int kSpreadMin = 3;          // single characters in a row before they count as one word
constexpr float kAccentOverlap = 0.3f; // share of an accent's width that lies over its letter

struct Raw {
    char32_t c;
    fz_quad quad;
    fz_point origin;
    float size;
};

struct Row {
    int block;
    fz_point dir;
    std::vector<Raw> raw;
    bool alive = true;
    bool horizontal = false;
    float base = 0, x0 = 0, x1 = 0, size = 0;
};

inline bool is_blank(char32_t c)
{
    if (c > 0x20) return c >= 0x80 && utf8::is_space(c); // a printable ASCII character, most of a page
    return c == ' ' || c == 0 || utf8::is_space(c);
}

// Whether the glyph draws a character of a word (not a space, not a format character).
bool is_visible(char32_t c)
{
    if (is_blank(c)) return false;
    return c < 0x80 || fold::fold(c).kind != fold::Folded::Nothing;
}

float along(fz_point p, fz_point dir)
{
    return p.x * dir.x + p.y * dir.y;
}

fz_quad united(const fz_quad& a, const fz_quad& b)
{
    return fz_quad_from_rect(fz_union_rect(fz_rect_from_quad(a), fz_rect_from_quad(b)));
}

void measure(Row& row)
{
    row.horizontal = row.dir.x > 0.99f && std::fabs(row.dir.y) < 0.05f;
    if (row.raw.empty() || !row.horizontal) return;
    row.x0 = row.x1 = row.raw.front().quad.ll.x;
    row.size = 0;
    bool based = false;
    for (const Raw& r : row.raw) {
        // Upright glyphs of a horizontal row: the quad's own corners bound it.
        row.x0 = std::min(row.x0, std::min(r.quad.ll.x, r.quad.ul.x));
        row.x1 = std::max(row.x1, std::max(r.quad.lr.x, r.quad.ur.x));
        row.size = std::max(row.size, r.size);
        if (!based && !is_blank(r.c)) {
            row.base = r.origin.y;
            based = true;
        }
    }
    if (!based) row.base = row.raw.front().origin.y;
    // A hostile page can place glyphs at no number at all; such a row is left as it was drawn
    // (sorting by it would not even be well defined).
    if (!std::isfinite(row.base) || !std::isfinite(row.x0) || !std::isfinite(row.x1) || !std::isfinite(row.size))
        row.horizontal = false;
}

// Whether `copy` draws the visible glyphs of `row` again, each a fraction of its width away (a
// bold effect made by printing a run twice); each of `row`'s glyphs is then grown over its copy.
bool absorb_copy(Row& row, const Row& copy)
{
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t from = 0;
    for (std::size_t i = 0; i < copy.raw.size(); ++i) {
        const Raw& c = copy.raw[i];
        if (is_blank(c.c)) continue;
        std::size_t k = from;
        for (; k < row.raw.size(); ++k) {
            const Raw& r = row.raw[k];
            const float width = std::max(fz_rect_from_quad(r.quad).x1 - fz_rect_from_quad(r.quad).x0, 0.2f * r.size);
            if (r.c == c.c && std::fabs(r.origin.x - c.origin.x) < kRepeat * width &&
                std::fabs(r.origin.y - c.origin.y) < kSameBaseline * r.size)
                break;
        }
        if (k == row.raw.size()) return false;
        pairs.emplace_back(k, i);
        from = k + 1;
    }
    if (pairs.empty()) return false;
    for (const auto& [k, i] : pairs)
        row.raw[k].quad = united(row.raw[k].quad, copy.raw[i].quad);
    return true;
}

// Rows on one baseline that the text layer holds out of their visual order, or twice, become one
// row read left to right. Only rows that touch are joined: columns side by side stay apart.
void join_rows(std::vector<Row>& rows)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].horizontal && !rows[i].raw.empty()) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return rows[a].base < rows[b].base || (rows[a].base == rows[b].base && a < b);
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            Row& first = rows[std::min(order[i], order[j])]; // drawn first
            Row& later = rows[std::max(order[i], order[j])];
            const float size = std::max(first.size, later.size);
            if (rows[order[j]].base - rows[order[i]].base > kSameBaseline * size) break;
            if (!first.alive || !later.alive) continue;
            const bool overlap = later.x0 < first.x1 && first.x0 < later.x1;
            if (overlap) {
                if (absorb_copy(first, later)) later.alive = false;
                continue;
            }
            const float gap = first.x0 - later.x1;
            if (later.x1 > first.x0 + kOrderSlack * size || gap > kJoinGap * size) continue;
            std::vector<Raw> raw = std::move(later.raw);
            if (gap > kSpaceGap * size) {
                const Raw& last = raw.back();
                const fz_rect box = fz_rect_from_quad(last.quad);
                raw.push_back({' ', fz_quad_from_rect(fz_make_rect(later.x1, box.y0, first.x0, box.y1)),
                               fz_make_point(later.x1, last.origin.y), last.size});
            }
            raw.insert(raw.end(), first.raw.begin(), first.raw.end());
            first.raw = std::move(raw);
            first.x0 = later.x0;
            first.size = size;
            later.alive = false;
        }
    }
}

float overlap_share(const fz_quad& accent, const fz_quad& letter, fz_point dir)
{
    const float a0 = std::min(along(accent.ll, dir), along(accent.lr, dir));
    const float a1 = std::max(along(accent.ll, dir), along(accent.lr, dir));
    const float b0 = std::min(along(letter.ll, dir), along(letter.lr, dir));
    const float b1 = std::max(along(letter.ll, dir), along(letter.lr, dir));
    if (a1 <= a0) return 0;
    return std::max(0.0f, std::min(a1, b1) - std::max(a0, b0)) / (a1 - a0);
}

} // namespace

ReadingText::ReadingText(const fz_stext_page* page)
{
    std::vector<Row> rows;
    std::vector<fz_rect> bboxes;
    int block = 0;
    std::size_t count = 0;
    for (const fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        bboxes.push_back(b->bbox);
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            Row& row = rows.emplace_back();
            row.block = block;
            row.dir = line->dir;
            std::size_t length = 0;
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                ++length;
            row.raw.reserve(length);
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                row.raw.push_back({static_cast<char32_t>(ch->c), ch->quad, ch->origin, ch->size});
            measure(row);
            count += row.raw.size() + 1;
        }
        ++block;
    }
    join_rows(rows);
    glyphs_.reserve(count);
    chars_.reserve(count + bboxes.size());
    text_.reserve(count + bboxes.size());

    std::vector<fz_point> origins;
    std::vector<std::size_t> visible;
    std::vector<char> joined;

    std::size_t next_row = 0;
    int spreads = 0;
    for (int bi = 0; bi < block; ++bi) {
        const std::size_t block_begin = text_.size();
        for (; next_row < rows.size() && rows[next_row].block == bi; ++next_row) {
            const Row& row = rows[next_row];
            if (!row.alive) continue;
            const std::size_t row_first = glyphs_.size();

            // Each glyph once: a copy drawn over the one before it widens that one.
            origins.clear();
            for (const Raw& r : row.raw) {
                if (glyphs_.size() > row_first && !is_blank(r.c)) {
                    Glyph& prev = glyphs_.back();
                    const float width =
                        std::max(std::fabs(along(prev.quad.lr, row.dir) - along(prev.quad.ll, row.dir)), 0.2f * r.size);
                    const float dx = r.origin.x - origins.back().x, dy = r.origin.y - origins.back().y;
                    if (prev.c == r.c && std::sqrt(dx * dx + dy * dy) < kRepeat * width) {
                        prev.quad = united(prev.quad, r.quad);
                        continue;
                    }
                }
                glyphs_.push_back({r.quad, r.size, row.dir, r.c});
                origins.push_back(r.origin);
            }
            const std::size_t row_end = glyphs_.size();

            // Single characters spaced evenly and wider than words are: one word.
            visible.clear();
            for (std::size_t g = row_first; g < row_end; ++g)
                if (is_visible(glyphs_[g].c)) visible.push_back(g);
            joined.assign(row_end - row_first, 0);
            auto start_of = [&](std::size_t g) { return along(glyphs_[g].quad.ll, row.dir); };
            auto end_of = [&](std::size_t g) { return along(glyphs_[g].quad.lr, row.dir); };
            auto centre_of = [&](std::size_t g) { return (start_of(g) + end_of(g)) / 2; };
            auto apart = [&](std::size_t k) { // visible[k] and visible[k + 1] are separate words
                const std::size_t u = visible[k], v = visible[k + 1];
                if (v != u + 1) return true;
                return start_of(v) - end_of(u) > kSpreadGap * glyphs_[u].size;
            };
            // A separator (a comb field's dash, an address's dot) may sit in a narrower cell than
            // the letters and digits: its gaps need not match theirs, only be no wider.
            auto separator = [&](std::size_t g) {
                const char32_t c = glyphs_[g].c;
                return c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
            };
            const std::size_t n = visible.size();
            for (std::size_t k = 0; k < n;) {
                const bool single = (k == 0 || apart(k - 1)) && (k + 1 == n || apart(k));
                if (!single) {
                    ++k;
                    continue;
                }
                std::size_t last = k;
                float first_gap = 0, first_pitch = 0;
                bool tracked = false; // some gap is no wider than a normal space
                while (last + 1 < n && apart(last) && (last + 2 == n || apart(last + 1))) {
                    const std::size_t u = visible[last], v = visible[last + 1];
                    const float size = glyphs_[u].size;
                    const float gap = start_of(v) - end_of(u), pitch = centre_of(v) - centre_of(u);
                    if (gap < kTrackGap * size || gap > kSpreadMax * size) break;
                    // Tracked letters stand apart by one fixed gap, whatever their widths: a
                    // word gap there is wider, though the distance between centres may match.
                    const bool tight = first_gap > 0 ? first_gap < kSpreadGap * size : gap < kSpreadGap * size;
                    const bool even_gap = std::fabs(gap - first_gap) <= kEvenGap * first_gap;
                    const bool even_pitch = !tight && std::fabs(pitch - first_pitch) <= kEvenPitch * first_pitch;
                    if (separator(u) || separator(v)) {
                        if (first_gap > 0 && gap > (1 + kEvenGap) * first_gap && !(pitch <= first_pitch && !tight))
                            break;
                    } else if (first_gap == 0) {
                        first_gap = gap;
                        first_pitch = pitch;
                    } else if (!even_gap && !even_pitch) {
                        break;
                    }
                    tracked = tracked || gap < kSpreadGap * size;
                    ++last;
                }
                if (static_cast<int>(last - k + 1) >= (tracked ? kTrackMin : kSpreadMin)) {
                    for (std::size_t g = visible[k]; g <= visible[last]; ++g) {
                        glyphs_[g].spread = spreads;
                        if (is_blank(glyphs_[g].c)) joined[g - row_first] = 1;
                    }
                    ++spreads;
                }
                k = last + 1;
            }

            // The folded characters.
            int row_chars = 0;    // emitted in this row
            char32_t last_cp = 0; // the last of them
            char32_t pending = 0; // an accent drawn before the letter it stands on
            std::size_t pending_glyph = 0;
            // A character's glyph range is kept as int: a page has far fewer glyphs.
            auto add_char = [&](std::size_t first, std::size_t end) {
                chars_.push_back({text_.size(), static_cast<int>(first), static_cast<int>(end)});
            };
            auto emit = [&](char32_t cp, std::size_t first, std::size_t end) {
                add_char(first, end);
                utf8::append(text_, cp);
                last_cp = cp;
                ++row_chars;
            };
            auto compose_last = [&](char32_t mark, std::size_t end, bool combining) {
                const char32_t composed = row_chars ? fold::compose(last_cp, mark) : 0;
                if (!composed) return false;
                Char& last = chars_.back();
                // One accent only: a letter with two is left as it reads.
                if (!composed_.empty() && composed_.back().offset == last.offset)
                    composed_.pop_back();
                else if (combining && glyphs_[static_cast<std::size_t>(last.first)].c == last_cp)
                    composed_.push_back({last.offset, last_cp, mark});
                text_.resize(last.offset);
                utf8::append(text_, composed);
                last.end = static_cast<int>(end);
                last_cp = composed;
                return true;
            };
            for (std::size_t g = row_first; g < row_end; ++g) {
                if (joined[g - row_first]) continue;
                const Glyph& glyph = glyphs_[g];
                if (glyph.c < 0x80 && !pending) { // nearly every character: itself
                    add_char(g, g + 1);
                    text_ += static_cast<char>(glyph.c);
                    last_cp = glyph.c;
                    ++row_chars;
                    continue;
                }
                const fold::Folded f = fold::fold(glyph.c);
                switch (f.kind) {
                case fold::Folded::Nothing:
                    break;
                case fold::Folded::Mark:
                    if (!compose_last(f.mark, g + 1, true)) emit(glyph.c, g, g + 1);
                    break;
                case fold::Folded::Accent: {
                    const float before = g > row_first ? overlap_share(glyph.quad, glyphs_[g - 1].quad, row.dir) : 0;
                    const float after = g + 1 < row_end ? overlap_share(glyph.quad, glyphs_[g + 1].quad, row.dir) : 0;
                    if (after > before && after > kAccentOverlap) {
                        if (pending) emit(glyphs_[pending_glyph].c, pending_glyph, pending_glyph + 1);
                        pending = f.mark;
                        pending_glyph = g;
                    } else if (!(before > kAccentOverlap && compose_last(f.mark, g + 1, false))) {
                        emit(glyph.c, g, g + 1);
                    }
                    break;
                }
                case fold::Folded::Plain:
                    for (int i = 0; i < f.count; ++i) {
                        char32_t cp = f.chars[i];
                        std::size_t first = g;
                        if (i == 0 && pending) {
                            if (const char32_t composed = fold::compose(cp, pending)) {
                                cp = composed;
                                first = pending_glyph;
                            } else {
                                emit(glyphs_[pending_glyph].c, pending_glyph, pending_glyph + 1);
                            }
                            pending = 0;
                        }
                        emit(cp, first, g + 1);
                    }
                    break;
                }
            }
            if (pending) emit(glyphs_[pending_glyph].c, pending_glyph, pending_glyph + 1);
            const int end = static_cast<int>(glyphs_.size());
            chars_.push_back({text_.size(), end, end});
            text_ += '\n';
        }
        const int end = static_cast<int>(glyphs_.size());
        chars_.push_back({text_.size(), end, end});
        text_ += '\n';
        blocks_.push_back({block_begin, text_.size(), bboxes[static_cast<std::size_t>(bi)]});
    }

    // The page's own characters, for reporting a hit as it stands: cut from one string.
    source_.reserve(glyphs_.size());
    source_offsets_.reserve(glyphs_.size() + 1);
    for (const Glyph& g : glyphs_) {
        source_offsets_.push_back(source_.size());
        if (g.c < 0x80)
            source_ += static_cast<char>(g.c);
        else
            utf8::append(source_, g.c);
    }
    source_offsets_.push_back(source_.size());
}

std::string ReadingText::reading_order(bool marks_apart) const
{
    std::vector<const Block*> order;
    for (const Block& b : blocks_)
        order.push_back(&b);
    std::stable_sort(order.begin(), order.end(), [](const Block* a, const Block* b) {
        if (a->bbox.y0 != b->bbox.y0) return a->bbox.y0 < b->bbox.y0;
        return a->bbox.x0 < b->bbox.x0;
    });
    std::string out;
    out.reserve(text_.size() + (marks_apart ? 2 * composed_.size() : 0));
    for (const Block* b : order) {
        if (!marks_apart || composed_.empty()) {
            out.append(text_, b->begin, b->end - b->begin);
            continue;
        }
        auto it = std::lower_bound(composed_.begin(), composed_.end(), b->begin,
                                   [](const Composed& c, std::size_t o) { return c.offset < o; });
        std::size_t at = b->begin;
        for (; it != composed_.end() && it->offset < b->end; ++it) {
            out.append(text_, at, it->offset - at);
            utf8::append(out, it->base);
            utf8::append(out, it->mark);
            at = chars_[char_from(it->offset) + 1].offset;
        }
        out.append(text_, at, b->end - at);
    }
    return out;
}

std::size_t ReadingText::char_from(std::size_t offset) const
{
    return static_cast<std::size_t>(std::lower_bound(chars_.begin(), chars_.end(), offset,
                                                     [](const Char& c, std::size_t o) { return c.offset < o; }) -
                                    chars_.begin());
}

std::string ReadingText::source(std::size_t begin, std::size_t end, bool joined) const
{
    std::string out;
    int from = -1, next = -1; // the glyphs [from, next) not yet copied; next: past the last one read
    char last = 0;            // the first byte of the last folded character read
    bool broken = false;
    auto copy = [&] {
        if (from >= 0 && next > from) {
            const auto first = static_cast<std::size_t>(from), past = static_cast<std::size_t>(next);
            out.append(source_, source_offsets_[first], source_offsets_[past] - source_offsets_[first]);
        }
        from = -1;
    };
    for (std::size_t k = char_from(begin); k < chars_.size() && chars_[k].offset < end; ++k) {
        const Char& ch = chars_[k];
        if (ch.first == ch.end) {
            if (next >= 0) {
                copy();
                broken = true;
            }
            continue;
        }
        if (broken && !out.empty() && out.back() != ' ' && (!joined || (last != '-' && last != '@'))) out += ' ';
        broken = false;
        if (from < 0) from = next >= 0 ? next : ch.first;
        next = std::max(next, ch.end);
        last = text_[ch.offset];
    }
    copy();
    return out;
}

} // namespace umbraveil
