// MuPDF as packaged here is built without Tesseract, so the OCR text page is made by hand: the
// page is rendered, Tesseract reads the picture, and its symbols become the blocks, lines and
// characters of an ordinary structured-text page that MuPDF searches like native text.
#include "ocr/OcrTextPage.h"

#include "text/Utf8.h"

#include <stdexcept>

#ifdef UMBRAVEIL_WITH_OCR

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#ifdef UMBRAVEIL_HAVE_OPENMP
#include <omp.h>
#endif

namespace umbraveil {
namespace {

constexpr int kDpi = kOcrDpi;
constexpr float kPixelToPoint = 72.0f / kDpi;
// Tesseract keeps image coordinates in 16 bits.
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

} // namespace

struct RecognisedPage {
    std::vector<Symbol> symbols;
    std::vector<LineInfo> lines; // one per symbol that starts a line, in order
    std::vector<WordInfo> words; // one per symbol that starts a word, in order
};

namespace {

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

// Reads the pixels with a Tesseract instance whose language data is loaded.
RecognisedPage recognise(tesseract::TessBaseAPI& api, const OcrImage& image)
{
    limit_tesseract_threads();
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(image.samples.data(), image.width, image.height, image.components, image.stride);
    api.SetSourceResolution(kDpi);
    if (api.Recognize(nullptr) != 0) throw OcrEngineError("Tesseract could not recognise the page");

    RecognisedPage out;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return out;
    it->Begin();
    constexpr auto kSymbol = tesseract::RIL_SYMBOL;
    // A symbol without box or text is left out; the word, line or block it began then begins
    // with the next one.
    bool block_pending = true, line_pending = true, word_pending = true;
    do {
        // Only a word can begin a line and only a line a block, so the wider levels are asked
        // about at the starts of narrower ones alone: asking about a line or a block copies and
        // walks the iterator, and asked at every symbol they cost a fiftieth of the page's recognition.
        const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD);
        const bool line_start = word_start && it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
        const bool block_start = line_start && it->IsAtBeginningOf(tesseract::RIL_BLOCK);
        block_pending = block_pending || block_start;
        line_pending = line_pending || block_pending || line_start;
        word_pending = word_pending || line_pending || word_start;
        if (it->Empty(kSymbol)) continue;
        Symbol s{};
        if (!it->BoundingBox(kSymbol, &s.left, &s.top, &s.right, &s.bottom)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(kSymbol));
        if (!text || !*text.get()) continue;
        s.text = text.get();
        s.new_block = std::exchange(block_pending, false);
        s.new_line = std::exchange(line_pending, false);
        s.new_word = std::exchange(word_pending, false);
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
    it.reset();
    api.Clear(); // the page's results go; the language data stays for the next page
    return out;
}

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
std::vector<OcrChar> lay_out(const RecognisedPage& rec, int pix_x, int pix_y)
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

    auto px = [&](double x) { return static_cast<float>((pix_x + x) * kPixelToPoint); };
    auto py = [&](double y) { return static_cast<float>((pix_y + y) * kPixelToPoint); };
    std::vector<OcrChar> out;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const Line& line = lines[l];
        const double top = line.top - top_pad[l], bottom = line.bottom + bottom_pad[l];
        const float size = std::max(py(bottom) - py(top), 1.0f);
        auto baseline_at = [&](double x) {
            double y = line.bottom;
            const LineInfo& info = line.info;
            if (info.has_baseline) {
                y = info.by1;
                if (info.bx2 != info.bx1)
                    y = info.by1 + (info.by2 - info.by1) * (x - info.bx1) / double(info.bx2 - info.bx1);
                y = std::clamp(y, line.top, line.bottom);
            }
            return py(y);
        };
        bool first_in_line = true;
        auto emit = [&](int c, double x0, double x1) {
            OcrChar ch{};
            ch.c = c;
            ch.new_block = first_in_line && syms[words[line.first_word].first].new_block;
            ch.new_line = first_in_line;
            ch.x0 = px(x0);
            ch.x1 = px(x1);
            ch.top = py(top);
            ch.bottom = py(bottom);
            ch.origin_x = ch.x0;
            ch.origin_y = baseline_at(x0);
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
                if (page->last_block)
                    page->last_block->next = block;
                else
                    page->first_block = block;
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
                if (block->u.t.last_line)
                    block->u.t.last_line->next = line;
                else
                    block->u.t.first_line = line;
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
            if (line->last_char)
                line->last_char->next = ch;
            else
                line->first_char = ch;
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

void RecognisedPageDeleter::operator()(RecognisedPage* page) const
{
    delete page;
}

RecognisedPagePtr nothing_recognised()
{
    return RecognisedPagePtr(new RecognisedPage{});
}

struct OcrReader::Impl {
    tesseract::TessBaseAPI api;
};

OcrReader::OcrReader(const std::string& languages, const std::string& tessdata_dir) : impl_(std::make_unique<Impl>())
{
    // Tesseract reports on stderr; our callers report failures in their own words.
    impl_->api.SetVariable("debug_file", "/dev/null");
    if (impl_->api.Init(tessdata_dir.c_str(), languages.c_str()) != 0)
        throw OcrEngineError("Tesseract could not load language '" + languages + "' from " + tessdata_dir);
}

OcrReader::~OcrReader() = default;

RecognisedPagePtr OcrReader::read(const OcrImage& image)
{
    if (image.samples.empty()) return nothing_recognised();
    return RecognisedPagePtr(new RecognisedPage(recognise(impl_->api, image)));
}

OcrImage render_for_ocr(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    fz_page* fzpage = page.get();
    OcrImage image;
    image.bounds = mupdf::call(ctx, [&] { return fz_bound_page(ctx, fzpage); });
    const fz_matrix ctm = fz_scale(float(kDpi) / 72, float(kDpi) / 72);
    const fz_irect area = fz_round_rect(fz_transform_rect(image.bounds, ctm));
    const long long width = static_cast<long long>(area.x1) - area.x0;
    const long long height = static_cast<long long>(area.y1) - area.y0;
    // Nothing can be drawn on the page, so there is nothing to read either.
    if (width <= 0 || height <= 0) return image;
    if (width > kMaxPixels || height > kMaxPixels)
        throw mupdf::page_failure(page, "could not be drawn for OCR",
                                  PdfError(FZ_ERROR_GENERIC, "at 300 dpi it would be more than " +
                                                                 std::to_string(kMaxPixels) + " pixels across"));

    mupdf::PixmapPtr pix;
    try {
        pix = mupdf::PixmapPtr(ctx, mupdf::call(ctx, [&] { return mupdf::render_everything(ctx, fzpage, ctm); }));
    } catch (const PdfError& e) {
        throw mupdf::page_failure(page, "could not be drawn for OCR", e);
    }
    const fz_pixmap* p = pix.get();
    image.width = p->w;
    image.height = p->h;
    image.components = p->n;
    image.stride = static_cast<int>(p->stride);
    image.x = p->x;
    image.y = p->y;
    image.samples.assign(p->samples, p->samples + std::size_t(p->stride) * std::size_t(p->h));
    return image;
}

mupdf::TextPage ocr_text_page(fz_context* ctx, const OcrImage& image, const RecognisedPage& recognised)
{
    const std::vector<OcrChar> chars = lay_out(recognised, image.x, image.y);
    FontPtr font(ctx, mupdf::call(ctx, [&] { return fz_new_base14_font(ctx, "Helvetica"); }));
    const OcrChar* data = chars.data();
    const std::size_t count = chars.size();
    fz_font* f = font.get();
    const fz_rect bounds = image.bounds;
    return mupdf::TextPage(
        mupdf::TextPagePtr(ctx, mupdf::call(ctx, [&] { return build_text_page(ctx, bounds, data, count, f); })));
}

mupdf::TextPage build_ocr_text_page(mupdf::Page& page, const std::string& languages, const std::string& tessdata_dir)
{
    OcrImage image = render_for_ocr(page);
    if (image.samples.empty()) return ocr_text_page(page.ctx(), image, RecognisedPage{});
    OcrReader reader(languages, tessdata_dir);
    const RecognisedPagePtr recognised = reader.read(image);
    image.samples = {};
    return ocr_text_page(page.ctx(), image, *recognised);
}

} // namespace umbraveil

#else // UMBRAVEIL_WITH_OCR

namespace umbraveil {

bool ocr_compiled_in()
{
    return false;
}

namespace {
[[noreturn]] void no_ocr()
{
    throw OcrEngineError("this build of Umbraveil was made without OCR support");
}
} // namespace

struct RecognisedPage {};

void RecognisedPageDeleter::operator()(RecognisedPage* page) const
{
    delete page;
}

RecognisedPagePtr nothing_recognised()
{
    return RecognisedPagePtr(new RecognisedPage{});
}

struct OcrReader::Impl {};

OcrReader::OcrReader(const std::string&, const std::string&)
{
    no_ocr();
}

OcrReader::~OcrReader() = default;

RecognisedPagePtr OcrReader::read(const OcrImage&)
{
    no_ocr();
}

OcrImage render_for_ocr(mupdf::Page&)
{
    no_ocr();
}

mupdf::TextPage ocr_text_page(fz_context*, const OcrImage&, const RecognisedPage&)
{
    no_ocr();
}

mupdf::TextPage build_ocr_text_page(mupdf::Page&, const std::string&, const std::string&)
{
    no_ocr();
}

} // namespace umbraveil

#endif // UMBRAVEIL_WITH_OCR
