// Turning what Tesseract recognised into characters a text page can hold. Plain arithmetic on
// plain data: nothing here calls Tesseract or MuPDF.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "ocr/RecognisedPage.h"
#include "text/Utf8.h"

namespace umbraveil {

namespace {

constexpr float kPixelToPoint = 72.0f / kOcrDpi;

} // namespace

// Lays the recognised symbols out as characters in page points. MuPDF's search joins the boxes
// of a hit into one rectangle only when each character starts where the previous one ends and
// all share a top and bottom, and text-in-rectangle must not pick up a neighbour; so every
// character gets its line's top and bottom, reaches the start of the next one, and a space spans
// each gap between words. Word boxes bound the outer edges, as they are more exact than those of
// the symbols.
//
// Tesseract boxes the thresholded ink, so the faint antialiased rim of a glyph lies just outside;
// words and lines are widened by a few pixels, without reaching into a neighbour, so that a
// redaction of the box takes the rim too.
std::vector<OcrChar> lay_out(const RecognisedPage& rec, double pix_x, double pix_y)
{
    constexpr double kPad = 3; // pixels at 300 dpi, a quarter of a point each

    struct Word {
        std::size_t first, end; // symbols
        double left, right;
        bool rtl;
    };
    struct Line {
        std::size_t first_word, end_word;
        double top, bottom, left, right;
        LineInfo info;
    };
    const auto& syms = rec.symbols;
    std::vector<Word> words;
    std::vector<Line> lines;
    for (std::size_t i = 0; i < syms.size();) {
        std::size_t j = i + 1;
        while (j < syms.size() && !syms[j].new_word)
            ++j;
        const WordInfo box = rec.words[words.size()];
        if (syms[i].new_line) {
            const LineInfo& info = rec.lines[lines.size()];
            lines.push_back({words.size(), words.size(), double(info.top), double(info.bottom), 0, 0, info});
        }
        Line& line = lines.back();
        // Tesseract's line box can miss the tips of some glyphs.
        for (std::size_t k = i; k < j; ++k) {
            line.top = std::min<double>(line.top, syms[k].top);
            line.bottom = std::max<double>(line.bottom, syms[k].bottom);
        }
        const bool rtl = j - i > 1 && syms[j - 1].left < syms[i].left;
        words.push_back({i, j, double(std::min(box.left, box.right)), double(std::max(box.left, box.right)), rtl});
        line.end_word = words.size();
        i = j;
    }

    // Widen each word into the gaps on either side, at most half way to its neighbour.
    for (Line& line : lines) {
        std::vector<Word*> order;
        for (std::size_t w = line.first_word; w < line.end_word; ++w)
            order.push_back(&words[w]);
        std::sort(order.begin(), order.end(), [](const Word* a, const Word* b) { return a->left < b->left; });
        std::vector<double> left_pad(order.size(), kPad), right_pad(order.size(), kPad);
        for (std::size_t k = 0; k + 1 < order.size(); ++k) {
            const double half_gap = std::clamp((order[k + 1]->left - order[k]->right) / 2, 0.0, kPad);
            right_pad[k] = left_pad[k + 1] = half_gap;
        }
        for (std::size_t k = 0; k < order.size(); ++k) {
            order[k]->left -= left_pad[k];
            order[k]->right += right_pad[k];
        }
        line.left = order.front()->left;
        line.right = order.back()->right;
        for (const Word* w : order)
            line.right = std::max(line.right, w->right);
    }
    // Widen each line up and down, at most half way to a line that it stands over or under.
    std::vector<double> top_pad(lines.size(), kPad), bottom_pad(lines.size(), kPad);
    for (std::size_t a = 0; a < lines.size(); ++a) {
        for (std::size_t b = 0; b < lines.size(); ++b) {
            const Line &la = lines[a], &lb = lines[b];
            if (a == b || lb.right <= la.left || la.right <= lb.left) continue;
            if (lb.bottom <= la.top) top_pad[a] = std::min(top_pad[a], (la.top - lb.bottom) / 2);
            if (la.bottom <= lb.top) bottom_pad[a] = std::min(bottom_pad[a], (lb.top - la.bottom) / 2);
        }
    }

    // A point of the picture as read, which may have been turned, on the page.
    const double width = rec.width, height = rec.height;
    auto at = [&](double u, double v) {
        double x = u, y = v;
        switch (rec.quarter_turns & 3) {
        case 1:
            x = v, y = height - u;
            break;
        case 2:
            x = width - u, y = height - v;
            break;
        case 3:
            x = width - v, y = u;
            break;
        default:
            break;
        }
        return fz_make_point(static_cast<float>((pix_x + x) * kPixelToPoint),
                             static_cast<float>((pix_y + y) * kPixelToPoint));
    };
    std::vector<OcrChar> out;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const Line& line = lines[l];
        const double top = line.top - top_pad[l], bottom = line.bottom + bottom_pad[l];
        const float size = std::max(static_cast<float>((pix_y + bottom) * kPixelToPoint) -
                                        static_cast<float>((pix_y + top) * kPixelToPoint),
                                    1.0f);
        auto baseline_at = [&](double x) {
            double y = line.bottom;
            const LineInfo& info = line.info;
            if (info.has_baseline) {
                y = info.by1;
                if (info.bx2 != info.bx1)
                    y = info.by1 + (info.by2 - info.by1) * (x - info.bx1) / double(info.bx2 - info.bx1);
                y = std::clamp(y, line.top, line.bottom);
            }
            return y;
        };
        bool first_in_line = true;
        auto emit = [&](int c, double x0, double x1) {
            OcrChar ch{};
            ch.c = c;
            ch.new_block = first_in_line && syms[words[line.first_word].first].new_block;
            ch.new_line = first_in_line;
            ch.quad = {at(x0, top), at(x1, top), at(x0, bottom), at(x1, bottom)};
            ch.origin = at(x0, baseline_at(x0));
            ch.size = size;
            out.push_back(ch);
            first_in_line = false;
        };

        for (std::size_t w = line.first_word; w < line.end_word; ++w) {
            const Word& word = words[w];
            if (w > line.first_word) {
                // The space between the previous word and this one, in whichever direction they run.
                const Word& prev = words[w - 1];
                double a = prev.right, b = word.left;
                if (word.right <= prev.left) {
                    a = word.right;
                    b = prev.left;
                } else if (b < a) {
                    b = a;
                }
                emit(' ', a, b);
            }
            // Symbol boundaries inside the word, kept in order; right-to-left words run the other way.
            const std::size_t n = word.end - word.first;
            std::vector<double> edge(n + 1);
            edge[0] = word.rtl ? word.right : word.left;
            for (std::size_t k = 1; k < n; ++k) {
                const Symbol& s = syms[word.first + k];
                edge[k] = word.rtl ? std::clamp<double>(s.right, word.left, edge[k - 1])
                                   : std::clamp<double>(s.left, edge[k - 1], word.right);
            }
            edge[n] = word.rtl ? word.left : word.right;
            for (std::size_t k = 0; k < n; ++k) {
                const std::vector<char32_t> cps = utf8::code_points(syms[word.first + k].text);
                const double a = std::min(edge[k], edge[k + 1]), b = std::max(edge[k], edge[k + 1]);
                const std::size_t m = cps.size();
                for (std::size_t q = 0; q < m; ++q) {
                    // Several code points in one symbol (a ligature) share its box evenly.
                    const std::size_t slot = word.rtl ? m - 1 - q : q;
                    const double x0 = a + (b - a) * double(slot) / double(m);
                    const double x1 = slot + 1 == m ? b : a + (b - a) * double(slot + 1) / double(m);
                    emit(static_cast<int>(cps[q]), x0, x1);
                }
            }
        }
    }
    return out;
}

RecognisedPage scaled(const RecognisedPage& rec, double scale)
{
    const auto s = [&](int v) { return static_cast<int>(std::lround(v * scale)); };
    RecognisedPage out = rec;
    for (Symbol& sym : out.symbols)
        sym.left = s(sym.left), sym.top = s(sym.top), sym.right = s(sym.right), sym.bottom = s(sym.bottom);
    for (LineInfo& l : out.lines)
        l.top = s(l.top), l.bottom = s(l.bottom), l.bx1 = s(l.bx1), l.by1 = s(l.by1), l.bx2 = s(l.bx2),
        l.by2 = s(l.by2);
    for (WordInfo& w : out.words)
        w.left = s(w.left), w.right = s(w.right);
    out.width = s(rec.width);
    out.height = s(rec.height);
    return out;
}

RecognisedPage join_pieces(const std::vector<RecognisedPiece>& pieces)
{
    RecognisedPage joined;
    for (const RecognisedPiece& piece : pieces) {
        const RecognisedPage& rec = *piece.page;
        const double scale = double(kOcrDpi) / piece.dpi;
        const auto sx = [&](int x) { return static_cast<int>(std::lround((piece.x + x) * scale)); };
        const auto sy = [&](int y) { return static_cast<int>(std::lround((piece.y + y) * scale)); };
        const double to_points = 72.0 / piece.dpi;
        bool block_pending = true, line_pending = true;
        std::size_t line = 0, word = 0; // of the piece, counted from 1 once met
        bool kept = false;
        for (std::size_t i = 0; i < rec.symbols.size(); ++i) {
            const Symbol& s = rec.symbols[i];
            block_pending = block_pending || s.new_block;
            if (s.new_line) {
                ++line;
                line_pending = true;
            }
            if (s.new_word) {
                ++word;
                // A word belongs to the piece that owns its centre; its height is its symbols'.
                int top = s.top, bottom = s.bottom;
                for (std::size_t k = i + 1; k < rec.symbols.size() && !rec.symbols[k].new_word; ++k) {
                    top = std::min(top, rec.symbols[k].top);
                    bottom = std::max(bottom, rec.symbols[k].bottom);
                }
                const WordInfo& box = rec.words[word - 1];
                const fz_point centre = fz_make_point(float((piece.x + (box.left + box.right) / 2.0) * to_points),
                                                      float((piece.y + (top + bottom) / 2.0) * to_points));
                kept = fz_is_point_inside_rect(centre, piece.keep);
                if (kept) joined.words.push_back({sx(box.left), sx(box.right)});
            }
            if (!kept) continue;
            Symbol t = s;
            t.left = sx(s.left);
            t.right = sx(s.right);
            t.top = sy(s.top);
            t.bottom = sy(s.bottom);
            t.new_block = std::exchange(block_pending, false);
            t.new_line = std::exchange(line_pending, false) || t.new_block;
            if (t.new_line) {
                const LineInfo& l = rec.lines[line - 1];
                joined.lines.push_back(
                    {sy(l.top), sy(l.bottom), l.has_baseline, sx(l.bx1), sy(l.by1), sx(l.bx2), sy(l.by2)});
            }
            joined.symbols.push_back(std::move(t));
        }
    }
    return joined;
}

} // namespace umbraveil
