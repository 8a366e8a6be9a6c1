// MuPDF as packaged here is built without Tesseract, so the OCR text page is made by hand: the
// page is rendered, Tesseract reads the picture (OcrRecognition.cpp), and its symbols, laid out
// (OcrLayout.cpp), become the blocks, lines and characters of an ordinary structured-text page
// that MuPDF searches like native text.
#include "ocr/OcrTextPage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ocr/RecognisedPage.h"

namespace umbraveil {
namespace {

// Tesseract keeps image coordinates in 16 bits.
constexpr int kMaxPixels = 32767;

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
                // Search joins the characters of a hit along the line's direction.
                line->dir =
                    fz_normalize_vector(fz_make_point(g->quad.ur.x - g->quad.ul.x, g->quad.ur.y - g->quad.ul.y));
                if (line->dir.x == 0 && line->dir.y == 0) line->dir = fz_make_point(1, 0);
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
            ch->origin = g->origin;
            ch->quad = g->quad;
            ch->size = g->size;
            ch->font = fz_keep_font(ctx, font);
            if (line->last_char)
                line->last_char->next = ch;
            else
                line->first_char = ch;
            line->last_char = ch;
            const fz_rect box = fz_rect_from_quad(g->quad);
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

// Beyond this many pixels along its longer side, a page is drawn no finer than its pictures: a
// sheet up to A3 still gets 300 dpi, while a phone photo that states 72 dpi, and so makes a page
// over a metre tall, is not blown up to many times its own pixels for Tesseract.
constexpr float kOcrLongSidePixels = 5000;

// Finds how many pixels per inch the finest picture on a page has, along its finer axis (a fax
// has twice as many across as down), so that drawing at that resolution loses none of them.
struct PictureDensity {
    fz_device super;
    float* ppi;
};

void note_picture_density(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params)
{
    const float across = std::hypot(ctm.a, ctm.b), down = std::hypot(ctm.c, ctm.d); // in points
    if (across <= 0 || down <= 0) return;
    float* ppi = reinterpret_cast<PictureDensity*>(dev)->ppi;
    *ppi = std::max({*ppi, float(image->w) * 72 / across, float(image->h) * 72 / down});
}

// Runs under mupdf::call; `ppi` stays 0 on a page without pictures.
void find_picture_density(fz_context* ctx, fz_page* page, float* ppi)
{
    auto* dev = fz_new_derived_device(ctx, PictureDensity);
    dev->ppi = ppi;
    dev->super.fill_image = note_picture_density;
    fz_try(ctx)
    {
        fz_run_page(ctx, page, &dev->super, fz_identity, nullptr);
        fz_close_device(ctx, &dev->super);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, &dev->super);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// The resolution to draw a page at for OCR: 300 dpi, unless that makes a page so large that its
// pictures would be enlarged beyond their own pixels.
float ocr_dpi_for(fz_context* ctx, fz_page* page, fz_rect bounds)
{
    const float long_side = std::max(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
    if (long_side * kOcrDpi / 72 <= kOcrLongSidePixels) return kOcrDpi;
    float ppi = 0;
    mupdf::call(ctx, [&] { find_picture_density(ctx, page, &ppi); });
    // Whole dots per inch, so that the picture's pixels and the layout's agree exactly.
    return std::min(float(kOcrDpi), std::ceil(std::max(kOcrLongSidePixels * 72 / long_side, ppi)));
}

} // namespace

OcrImage render_for_ocr(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    fz_page* fzpage = page.get();
    OcrImage image;
    image.bounds = mupdf::call(ctx, [&] { return fz_bound_page(ctx, fzpage); });
    const float dpi = ocr_dpi_for(ctx, fzpage, image.bounds);
    const fz_matrix ctm = fz_scale(dpi / 72, dpi / 72);
    const fz_irect area = fz_round_rect(fz_transform_rect(image.bounds, ctm));
    const long long width = static_cast<long long>(area.x1) - area.x0;
    const long long height = static_cast<long long>(area.y1) - area.y0;
    // Nothing can be drawn on the page, so there is nothing to read either.
    if (width <= 0 || height <= 0) return image;
    if (width > kMaxPixels || height > kMaxPixels)
        throw mupdf::page_failure(page, "could not be drawn for OCR",
                                  PdfError(FZ_ERROR_GENERIC, "at " + std::to_string(int(dpi)) +
                                                                 " dpi it would be more than " +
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
    image.any_orientation = true;
    image.dpi = static_cast<int>(dpi);
    return image;
}

mupdf::TextPage ocr_text_page(fz_context* ctx, const OcrImage& image, const RecognisedPage& recognised)
{
    // Characters are laid out in pixels at 300 dpi, as a page is usually drawn.
    const double scale = double(kOcrDpi) / image.dpi;
    const std::vector<OcrChar> chars = image.dpi == kOcrDpi
                                           ? lay_out(recognised, image.x, image.y)
                                           : lay_out(scaled(recognised, scale), image.x * scale, image.y * scale);
    FontPtr font(ctx, mupdf::call(ctx, [&] { return fz_new_base14_font(ctx, "Helvetica"); }));
    const OcrChar* data = chars.data();
    const std::size_t count = chars.size();
    fz_font* f = font.get();
    const fz_rect bounds = image.bounds;
    return mupdf::TextPage(
        mupdf::TextPagePtr(ctx, mupdf::call(ctx, [&] { return build_text_page(ctx, bounds, data, count, f); })));
}

mupdf::TextPage pieces_text_page(fz_context* ctx, fz_rect bounds, const std::vector<OcrImage>& drawn,
                                 const std::vector<const RecognisedPage*>& pieces)
{
    std::vector<RecognisedPiece> read;
    for (std::size_t i = 0; i < pieces.size() && i < drawn.size(); ++i)
        read.push_back({drawn[i].x, drawn[i].y, drawn[i].dpi, drawn[i].keep, pieces[i]});
    OcrImage whole;
    whole.bounds = bounds;
    return ocr_text_page(ctx, whole, join_pieces(read));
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
