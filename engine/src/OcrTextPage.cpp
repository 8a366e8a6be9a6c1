// MuPDF as packaged here is built without Tesseract, so the OCR text page is made by hand: the
// page is rendered, Tesseract reads the picture, and its symbols become the blocks, lines and
// characters of an ordinary structured-text page that MuPDF searches like native text.
#include "OcrTextPage.h"

#include <stdexcept>

#ifdef UMBRAVEIL_WITH_OCR

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#ifdef UMBRAVEIL_HAVE_OPENMP
#include <omp.h>
#endif

namespace umbraveil {
namespace {

constexpr int kDpi = 300;
constexpr float kPixelToPoint = 72.0f / kDpi;
// Tesseract (through Leptonica) refuses pictures larger than this in either direction.
constexpr int kMaxPixels = 32767;

// One recognised symbol, in pixels of the rendered page.
struct Symbol {
    int left, top, right, bottom;
    bool new_block, new_line, new_word;
    std::string text; // UTF-8, possibly several code points (ligatures)
};

struct LineInfo {
    int top, bottom;
    bool has_baseline;
    int bx1, by1, bx2, by2; // baseline through two points
};

// A word as Tesseract boxed it; its symbols' boxes are less exact than the word's own box.
struct WordInfo {
    int left, right;
};

// One finished character of the text page, in page points; plain data for the guarded builder.
struct OcrChar {
    int c;
    bool new_block, new_line;
    float x0, x1, top, bottom;
    float origin_x, origin_y;
    float size;
};

struct Recognised {
    std::vector<Symbol> symbols;
    std::vector<LineInfo> lines; // one per symbol that starts a line, in order
    std::vector<WordInfo> words; // one per symbol that starts a word, in order
};

// Tesseract's parallel loops ask for their thread counts explicitly, so neither
// omp_set_num_threads nor OMP_THREAD_LIMIT set after start-up changes them. Allowing no active
// parallel level does: every region then runs on the calling thread. On the two-core machines
// we measured, the threads spin far more than they help (a dense page ran about three times
// slower), so one thread is the default; a user who sets OMP_THREAD_LIMIT keeps control.
void limit_tesseract_threads()
{
#ifdef UMBRAVEIL_HAVE_OPENMP
    if (std::getenv("OMP_THREAD_LIMIT") == nullptr) omp_set_max_active_levels(0);
#endif
}

Recognised recognise(const unsigned char* samples, int width, int height, int bytes_per_pixel, int stride,
                     const std::string& languages, const std::string& tessdata_dir)
{
    limit_tesseract_threads();
    tesseract::TessBaseAPI api;
    // Tesseract reports on stderr; our callers report failures in their own words.
    api.SetVariable("debug_file", "/dev/null");
    if (api.Init(tessdata_dir.c_str(), languages.c_str()) != 0) {
        throw std::runtime_error("Tesseract could not load language '" + languages + "' from " + tessdata_dir);
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(samples, width, height, bytes_per_pixel, stride);
    api.SetSourceResolution(kDpi);
    if (api.Recognize(nullptr) != 0) throw std::runtime_error("Tesseract could not recognise the page");

    Recognised out;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return out;
    it->Begin();
    constexpr auto kSymbol = tesseract::RIL_SYMBOL;
    do {
        if (it->Empty(kSymbol)) continue;
        Symbol s{};
        if (!it->BoundingBox(kSymbol, &s.left, &s.top, &s.right, &s.bottom)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(kSymbol));
        if (!text || !*text.get()) continue;
        s.text = text.get();
        s.new_block = out.symbols.empty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK);
        s.new_line = s.new_block || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
        s.new_word = s.new_line || it->IsAtBeginningOf(tesseract::RIL_WORD);
        if (s.new_line) {
            LineInfo line{};
            line.top = s.top;
            line.bottom = s.bottom;
            int l, t, r, b;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) {
                line.top = t;
                line.bottom = b;
            }
            line.has_baseline = it->Baseline(tesseract::RIL_TEXTLINE, &line.bx1, &line.by1, &line.bx2, &line.by2);
            out.lines.push_back(line);
        }
        if (s.new_word) {
            WordInfo word{s.left, s.right};
            int t, b;
            if (!it->BoundingBox(tesseract::RIL_WORD, &word.left, &t, &word.right, &b)) word = {s.left, s.right};
            out.words.push_back(word);
        }
        out.symbols.push_back(std::move(s));
    } while (it->Next(kSymbol));
    return out;
}

// Decodes UTF-8 leniently: a broken sequence becomes U+FFFD.
std::vector<int> code_points(const std::string& text)
{
    std::vector<int> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char b = *p;
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        int cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && end - p >= len;
        for (int i = 1; ok && i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        out.push_back(cp);
        p += len;
    }
    return out;
}

// Lays the recognised symbols out as characters in page points. MuPDF's search joins the boxes
// of a hit into one rectangle only when each character starts where the previous one ends and
// all share a top and bottom, and text-in-rectangle must not pick up a neighbour; so every
// character gets its line's top and bottom, reaches the start of the next one, and a space spans
// each gap between words. Word boxes bound the outer edges, as they are more exact than those of
// the symbols.
std::vector<OcrChar> lay_out(const Recognised& rec, int pix_x, int pix_y)
{
    auto px = [&](double x) { return static_cast<float>((pix_x + x) * kPixelToPoint); };
    auto py = [&](double y) { return static_cast<float>((pix_y + y) * kPixelToPoint); };

    std::vector<OcrChar> out;
    const auto& syms = rec.symbols;
    std::size_t line_index = 0, word_index = 0;
    LineInfo line{};
    std::size_t i = 0;
    double prev_word_left = 0, prev_word_right = 0;
    while (i < syms.size()) {
        // One word: symbols i .. j-1.
        std::size_t j = i + 1;
        while (j < syms.size() && !syms[j].new_word) ++j;
        const bool new_line = syms[i].new_line;
        if (new_line) {
            line = rec.lines[line_index++];
            // Tesseract's line box can miss the tips of some glyphs.
            for (std::size_t k = i; k < syms.size() && (k == i || !syms[k].new_line); ++k) {
                line.top = std::min(line.top, syms[k].top);
                line.bottom = std::max(line.bottom, syms[k].bottom);
            }
        }
        const WordInfo word = rec.words[word_index++];
        const double wl = std::min(word.left, word.right), wr = std::max(word.left, word.right);
        const float top = py(line.top), bottom = py(line.bottom);
        const float size = std::max(bottom - top, 1.0f);
        auto baseline_at = [&](double x) {
            double y = line.bottom;
            if (line.has_baseline) {
                y = line.by1;
                if (line.bx2 != line.bx1)
                    y = line.by1 + (line.by2 - line.by1) * (x - line.bx1) / double(line.bx2 - line.bx1);
                y = std::clamp<double>(y, line.top, line.bottom);
            }
            return py(y);
        };
        auto emit = [&](int c, double x0, double x1, bool block, bool starts_line) {
            OcrChar ch{};
            ch.c = c;
            ch.new_block = block;
            ch.new_line = starts_line;
            ch.x0 = px(x0);
            ch.x1 = px(x1);
            ch.top = top;
            ch.bottom = bottom;
            ch.origin_x = ch.x0;
            ch.origin_y = baseline_at(x0);
            ch.size = size;
            out.push_back(ch);
        };

        // Symbol boundaries inside the word, kept in order. Right-to-left words run the other way.
        const std::size_t n = j - i;
        const bool rtl = n > 1 && syms[j - 1].left < syms[i].left;
        std::vector<double> edge(n + 1);
        edge[0] = rtl ? wr : wl;
        for (std::size_t k = 1; k < n; ++k) {
            const double e = rtl ? syms[i + k].right : syms[i + k].left;
            edge[k] = rtl ? std::clamp(e, wl, edge[k - 1]) : std::clamp(e, edge[k - 1], wr);
        }
        edge[n] = rtl ? wl : wr;

        if (!new_line) {
            // The space between the previous word and this one, in whichever direction they run.
            double a = prev_word_right, b = wl;
            if (wr <= prev_word_left) {
                a = wr;
                b = prev_word_left;
            } else if (b < a) {
                b = a;
            }
            emit(' ', a, b, false, false);
        }
        bool first = true;
        for (std::size_t k = 0; k < n; ++k) {
            const std::vector<int> cps = code_points(syms[i + k].text);
            const double a = std::min(edge[k], edge[k + 1]), b = std::max(edge[k], edge[k + 1]);
            const std::size_t m = cps.size();
            for (std::size_t q = 0; q < m; ++q) {
                // Several code points in one symbol (a ligature) share its box evenly.
                std::size_t lo = rtl ? m - 1 - q : q;
                double x0 = a + (b - a) * double(lo) / double(m);
                double x1 = lo + 1 == m ? b : a + (b - a) * double(lo + 1) / double(m);
                emit(cps[q], x0, x1, first && syms[i].new_block, first && new_line);
                first = false;
            }
        }
        prev_word_left = wl;
        prev_word_right = wr;
        i = j;
    }
    return out;
}

// Builds the structured-text page from plain data. Runs under mupdf::call; allocations come
// from the page's own pool so fz_drop_stext_page frees everything, and every character holds a
// reference to the font, which fz_drop_stext_page releases.
fz_stext_page* build_text_page(fz_context* ctx, fz_rect mediabox, const OcrChar* chars, std::size_t count,
                               fz_font* font)
{
    fz_stext_page* page = fz_new_stext_page(ctx, mediabox);
    fz_try(ctx)
    {
        fz_stext_block* block = nullptr;
        fz_stext_line* line = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const OcrChar* g = &chars[i];
            if (!block || g->new_block) {
                block = static_cast<fz_stext_block*>(fz_pool_alloc(ctx, page->pool, sizeof *block));
                std::memset(block, 0, sizeof *block);
                block->type = FZ_STEXT_BLOCK_TEXT;
                block->bbox = fz_empty_rect;
                block->prev = page->last_block;
                if (page->last_block) page->last_block->next = block;
                else page->first_block = block;
                page->last_block = block;
                line = nullptr;
            }
            if (!line || g->new_line) {
                line = static_cast<fz_stext_line*>(fz_pool_alloc(ctx, page->pool, sizeof *line));
                std::memset(line, 0, sizeof *line);
                line->wmode = 0;
                line->dir = fz_make_point(1, 0);
                line->bbox = fz_empty_rect;
                line->prev = block->u.t.last_line;
                if (block->u.t.last_line) block->u.t.last_line->next = line;
                else block->u.t.first_line = line;
                block->u.t.last_line = line;
            }
            auto* ch = static_cast<fz_stext_char*>(fz_pool_alloc(ctx, page->pool, sizeof(fz_stext_char)));
            std::memset(ch, 0, sizeof *ch);
            ch->c = g->c;
            ch->color = 0;
            ch->origin = fz_make_point(g->origin_x, g->origin_y);
            ch->quad.ul = fz_make_point(g->x0, g->top);
            ch->quad.ur = fz_make_point(g->x1, g->top);
            ch->quad.ll = fz_make_point(g->x0, g->bottom);
            ch->quad.lr = fz_make_point(g->x1, g->bottom);
            ch->size = g->size;
            ch->font = fz_keep_font(ctx, font);
            if (line->last_char) line->last_char->next = ch;
            else line->first_char = ch;
            line->last_char = ch;
            const fz_rect box = fz_make_rect(g->x0, g->top, g->x1, g->bottom);
            line->bbox = fz_union_rect(line->bbox, box);
            block->bbox = fz_union_rect(block->bbox, box);
        }
    }
    fz_catch(ctx)
    {
        fz_drop_stext_page(ctx, page);
        fz_rethrow(ctx);
    }
    return page;
}

using FontPtr = mupdf::Owner<fz_font, fz_drop_font>;

} // namespace

bool ocr_compiled_in()
{
    return true;
}

mupdf::TextPage build_ocr_text_page(mupdf::Page& page, const std::string& languages, const std::string& tessdata_dir)
{
    fz_context* ctx = page.ctx();
    fz_page* fzpage = page.get();
    const fz_rect bounds = mupdf::call(ctx, [&] { return fz_bound_page(ctx, fzpage); });
    const fz_matrix ctm = fz_scale(float(kDpi) / 72, float(kDpi) / 72);
    const fz_irect area = fz_round_rect(fz_transform_rect(bounds, ctm));
    const long long width = static_cast<long long>(area.x1) - area.x0;
    const long long height = static_cast<long long>(area.y1) - area.y0;
    if (width <= 0 || height <= 0) throw std::runtime_error("the page has no area to read by OCR");
    if (width > kMaxPixels || height > kMaxPixels)
        throw std::runtime_error("the page is too large to read by OCR at 300 dpi");

    mupdf::PixmapPtr pix(ctx, mupdf::call(ctx, [&] {
        return fz_new_pixmap_from_page(ctx, fzpage, ctm, fz_device_gray(ctx), 0);
    }));
    const fz_pixmap* p = pix.get();
    const Recognised rec = recognise(p->samples, p->w, p->h, p->n, static_cast<int>(p->stride), languages,
                                     tessdata_dir);
    const int pix_x = p->x, pix_y = p->y;
    pix.reset();

    const std::vector<OcrChar> chars = lay_out(rec, pix_x, pix_y);
    FontPtr font(ctx, mupdf::call(ctx, [&] { return fz_new_base14_font(ctx, "Helvetica"); }));
    const OcrChar* data = chars.data();
    const std::size_t count = chars.size();
    fz_font* f = font.get();
    return mupdf::TextPage(
        mupdf::TextPagePtr(ctx, mupdf::call(ctx, [&] { return build_text_page(ctx, bounds, data, count, f); })));
}

} // namespace umbraveil

#else // UMBRAVEIL_WITH_OCR

namespace umbraveil {

bool ocr_compiled_in()
{
    return false;
}

mupdf::TextPage build_ocr_text_page(mupdf::Page&, const std::string&, const std::string&)
{
    throw std::runtime_error("this build of Umbraveil was made without OCR support");
}

} // namespace umbraveil

#endif // UMBRAVEIL_WITH_OCR
