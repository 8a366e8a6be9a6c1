#include "RedactionFilter.h"

#include <cstring>
#include <string>

#include "RectIndex.h"
#include "UndrawablePictures.h"

// The callbacks below run inside MuPDF's filter, so they are C-style: plain data, MuPDF objects
// released in fz_always, nothing with a destructor in a frame that an error could jump over.

namespace umbraveil {
namespace {

// What the filter's callbacks redact: the areas in PDF space, in the order their boxes are drawn,
// and the same areas as rectangles indexed for the glyph test.
struct Areas {
    const fz_quad* quads;
    int count;
    const RectIndex* index;
};

int remove_glyph(fz_context*, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm, fz_rect bbox)
{
    const auto* areas = static_cast<const Areas*>(opaque);
    bbox = fz_transform_rect(bbox, fz_concat(trm, ctm));
    // A rectangle that only grazes the glyph's edge leaves it.
    const float w = bbox.x1 - bbox.x0, h = bbox.y1 - bbox.y0;
    bbox.x0 += w / 10;
    bbox.x1 -= w / 10;
    bbox.y0 += h / 10;
    bbox.y1 -= h / 10;
    auto meets = [&](const fz_rect& r) { return !fz_is_empty_rect(fz_intersect_rect(bbox, r)); };
    return areas->index->any(bbox.y0, bbox.y1, meets) ? 1 : 0;
}

// The pixels of `pix` that `area` covers, the picture being drawn with `ctm`: columns x0..x1 and
// rows y0..y1 (top down), clamped to the picture. The image's unit square runs bottom up.
fz_irect covered_pixels(const fz_pixmap* pix, fz_matrix ctm, fz_quad area)
{
    const fz_matrix to_pixels = fz_post_scale(fz_invert_matrix(ctm), float(pix->w), float(pix->h));
    const fz_irect r = fz_round_rect(fz_transform_rect(fz_rect_from_quad(area), to_pixels));
    return {fz_clampi(r.x0, 0, pix->w), fz_clampi(pix->h - r.y1, 0, pix->h), fz_clampi(r.x1, 0, pix->w),
            fz_clampi(pix->h - r.y0, 0, pix->h)};
}

// Paints the covered pixels white (no ink, in a subtractive colour space) and opaque.
void paint_white(fz_context* ctx, fz_pixmap* pix, fz_matrix ctm, fz_quad area)
{
    const unsigned char white = fz_colorspace_is_subtractive(ctx, pix->colorspace) ? 0 : 255;
    const int colorants = pix->n - pix->alpha;
    const fz_irect r = covered_pixels(pix, ctm, area);
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            unsigned char* s = pix->samples + std::size_t(y) * pix->stride + std::size_t(x) * pix->n;
            for (int k = 0; k < colorants; ++k)
                s[k] = white;
            if (pix->alpha) s[colorants] = 255;
        }
    }
}

// Makes the covered pixels of a soft mask fully opaque, so the white shows where the image was.
void make_opaque(fz_pixmap* mask, fz_matrix ctm, fz_quad area)
{
    const fz_irect r = covered_pixels(mask, ctm, area);
    for (int y = r.y0; y < r.y1; ++y)
        std::memset(mask->samples + std::size_t(y) * mask->stride + r.x0, 0xff, std::size_t(r.x1 - r.x0));
}

// A decoded, private copy of an image's pixels; for a stencil mask, with its alpha inverted.
fz_pixmap* decoded_copy(fz_context* ctx, fz_image* image, bool stencil)
{
    fz_pixmap* original = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    fz_pixmap* copy = nullptr;
    fz_try(ctx)
    {
        copy = fz_clone_pixmap(ctx, original);
        if (stencil) fz_invert_pixmap_alpha(ctx, copy);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, original);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return copy;
}

bool is_inline(const char* name)
{
    return std::strcmp(name, "<inline>") == 0;
}

// Whether MuPDF's content writer can put an inline picture back as it is: from its stored data, and
// only in DeviceGray, DeviceRGB or DeviceCMYK. Any other colour space (an indexed palette, say) it
// can write only by a resource name, which the filter does not pass on.
bool writable_inline(fz_context* ctx, fz_image* image)
{
    const fz_compressed_buffer* stored = fz_compressed_image_buffer(ctx, image);
    if (!stored || !stored->buffer) return false;
    switch (stored->params.type) {
    case FZ_IMAGE_JPEG:
    case FZ_IMAGE_FAX:
    case FZ_IMAGE_RAW:
    case FZ_IMAGE_RLD:
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
        break;
    default:
        return false;
    }
    return image->colorspace == fz_device_gray(ctx) || image->colorspace == fz_device_rgb(ctx) ||
           image->colorspace == fz_device_cmyk(ctx);
}

// The same picture as one the writer can put inline: its colours decoded (a palette looked up)
// into DeviceGray, DeviceRGB or DeviceCMYK, eight bits a component, deflated.
fz_image* writable_copy(fz_context* ctx, fz_image* image)
{
    fz_pixmap* decoded = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    fz_pixmap* plain = nullptr;
    fz_buffer* samples = nullptr;
    unsigned char* deflated = nullptr;
    fz_compressed_buffer* stored = nullptr;
    fz_image* copy = nullptr;
    fz_var(plain);
    fz_var(samples);
    fz_var(deflated);
    fz_var(stored);
    fz_try(ctx)
    {
        if (!decoded->colorspace) fz_throw(ctx, FZ_ERROR_GENERIC, "an inline image without colours");
        fz_colorspace* device = fz_device_rgb(ctx);
        if (fz_colorspace_type(ctx, decoded->colorspace) == FZ_COLORSPACE_GRAY) device = fz_device_gray(ctx);
        if (fz_colorspace_type(ctx, decoded->colorspace) == FZ_COLORSPACE_CMYK) device = fz_device_cmyk(ctx);
        plain = fz_convert_pixmap(ctx, decoded, device, nullptr, nullptr, fz_default_color_params, 0);
        const std::size_t row = std::size_t(plain->w) * plain->n;
        samples = fz_new_buffer(ctx, row * plain->h);
        for (int y = 0; y < plain->h; ++y)
            fz_append_data(ctx, samples, plain->samples + std::size_t(y) * plain->stride, row);
        std::size_t length = 0;
        deflated = fz_new_deflated_data_from_buffer(ctx, &length, samples, FZ_DEFLATE_BEST);
        stored = static_cast<fz_compressed_buffer*>(fz_calloc(ctx, 1, sizeof *stored));
        stored->params.type = FZ_IMAGE_FLATE;
        stored->params.u.flate.columns = plain->w;
        stored->params.u.flate.colors = plain->n;
        stored->params.u.flate.predictor = 1;
        stored->params.u.flate.bpc = 8;
        stored->buffer = fz_new_buffer_from_data(ctx, deflated, length);
        deflated = nullptr;
        fz_compressed_buffer* handed = stored; // the image owns it from here, also when it fails
        stored = nullptr;
        copy = fz_new_image_from_compressed_buffer(ctx, plain->w, plain->h, 8, device, image->xres, image->yres,
                                                   image->interpolate, 0, nullptr, nullptr, handed, nullptr);
    }
    fz_always(ctx)
    {
        fz_drop_compressed_buffer(ctx, stored);
        fz_free(ctx, deflated);
        fz_drop_buffer(ctx, samples);
        fz_drop_pixmap(ctx, plain);
        fz_drop_pixmap(ctx, decoded);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return copy;
}

// The filter hands over its own reference to an inline image and drops what comes back; for an
// image drawn by name it keeps what it handed over, and drops only a new image that comes back.
// So an image that stays as it was is returned with a reference of its own only when inline, and
// as a copy that the writer can put back when it could not write the original colours. A stencil
// mask has no colours and goes back as it is.
fz_image* unchanged(fz_context* ctx, const char* name, fz_image* image)
{
    if (!is_inline(name)) return image;
    if (image->imagemask || writable_inline(ctx, image)) return fz_keep_image(ctx, image);
    return writable_copy(ctx, image);
}

fz_image* redact_image(fz_context* ctx, void* opaque, fz_matrix ctm, const char* name, fz_image* image)
{
    const auto* areas = static_cast<const Areas*>(opaque);
    const fz_quad drawn = fz_transform_quad(fz_quad_from_rect(fz_unit_rect), ctm);
    for (int i = 0; i < areas->count; ++i)
        if (fz_is_quad_inside_quad(drawn, areas->quads[i])) return nullptr; // all of it is under a box

    fz_pixmap* pixels = nullptr;
    fz_pixmap* mask = nullptr;
    fz_image* mask_image = nullptr;
    fz_image* result = nullptr;
    fz_var(pixels);
    fz_var(mask);
    fz_var(mask_image);
    fz_try(ctx)
    {
        for (int i = 0; i < areas->count; ++i) {
            if (!fz_is_quad_intersecting_quad(drawn, areas->quads[i])) continue;
            if (mupdf::is_undrawable(image))
                fz_throw(ctx, FZ_ERROR_GENERIC, "a picture on it cannot be decoded (%s)",
                         mupdf::undrawable_reason(image));
            if (!pixels) pixels = decoded_copy(ctx, image, image->imagemask != 0);
            if (!mask && image->mask) mask = decoded_copy(ctx, image->mask, false);
            paint_white(ctx, pixels, ctm, areas->quads[i]);
            if (mask) make_opaque(mask, ctm, areas->quads[i]);
        }
        if (pixels) {
            mask_image = mask ? fz_new_image_from_pixmap(ctx, mask, nullptr) : fz_keep_image(ctx, image->mask);
            result = fz_new_image_from_pixmap(ctx, pixels, nullptr);
            result->imagemask = image->imagemask;
            result->mask = mask_image;
            mask_image = nullptr;
        }
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, mask_image);
        fz_drop_pixmap(ctx, mask);
        fz_drop_pixmap(ctx, pixels);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    if (!result) return unchanged(ctx, name, image);
    if (!is_inline(name) || result->imagemask) return result;
    // The writer leaves out an inline picture without stored data, which a new one lacks: the
    // whole picture would go, not only what lies under the boxes.
    fz_image* stored = nullptr;
    fz_var(stored);
    fz_try(ctx)
    {
        stored = writable_copy(ctx, result);
    }
    fz_always(ctx)
    {
        fz_drop_image(ctx, result);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return stored;
}

// The black boxes, after everything else the page draws.
void draw_boxes(fz_context* ctx, fz_buffer* buffer, void* opaque)
{
    const auto* areas = static_cast<const Areas*>(opaque);
    fz_append_string(ctx, buffer, "0 g\n");
    for (int i = 0; i < areas->count; ++i) {
        const fz_quad& q = areas->quads[i];
        fz_append_printf(ctx, buffer, "%g %g m\n%g %g l\n%g %g l\n%g %g l\nf\n", q.ll.x, q.ll.y, q.lr.x, q.lr.y, q.ur.x,
                         q.ur.y, q.ul.x, q.ul.y);
    }
}

void filter_page(fz_context* ctx, pdf_page* page, Areas* areas)
{
    pdf_filter_options options;
    std::memset(&options, 0, sizeof options);
    options.opaque = areas;
    options.text_filter = remove_glyph;
    options.image_filter = redact_image;
    options.end_page = draw_boxes;
    options.recurse = 0;
    options.instance_forms = 1;
    options.sanitize = 1;
    options.ascii = 0;
    pdf_filter_page_contents(ctx, page->doc, page, &options);

    // Redaction annotations that were already on the page have been applied with ours.
    for (pdf_annot* annot = pdf_first_annot(ctx, page); annot;) {
        if (pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Subtype)) == PDF_NAME(Redact)) {
            pdf_delete_annot(ctx, page, annot);
            annot = pdf_first_annot(ctx, page);
        } else {
            annot = pdf_next_annot(ctx, annot);
        }
    }
    // Such a document can no longer be saved as an update of the original.
    page->doc->redacted = 1;
}

// The areas of redaction annotations already on the page, in PDF space and page order: their
// quads, or their rectangle when they have none.
std::vector<fz_quad> marked_areas(fz_context* ctx, pdf_page* page)
{
    std::vector<fz_quad> areas;
    for (pdf_annot* annot = mupdf::call(ctx, [&] { return pdf_first_annot(ctx, page); }); annot;
         annot = mupdf::call(ctx, [&] { return pdf_next_annot(ctx, annot); })) {
        pdf_obj* obj = mupdf::call(ctx, [&] { return pdf_annot_obj(ctx, annot); });
        if (mupdf::call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(Subtype)); }) != PDF_NAME(Redact)) continue;
        pdf_obj* points = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, obj, PDF_NAME(QuadPoints)); });
        const int n = mupdf::call(ctx, [&] { return pdf_array_len(ctx, points); });
        if (n == 0)
            areas.push_back(
                fz_quad_from_rect(mupdf::call(ctx, [&] { return pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect)); })));
        for (int i = 0; i < n; i += 8)
            areas.push_back(mupdf::call(ctx, [&] { return pdf_to_quad(ctx, points, i); }));
    }
    return areas;
}

} // namespace

std::vector<HitRect> marked_redaction_rects(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    if (!pp) return {};
    fz_matrix page_ctm;
    mupdf::call(ctx, [&] { pdf_page_transform(ctx, pp, nullptr, &page_ctm); });
    std::vector<HitRect> rects;
    for (const fz_quad& q : marked_areas(ctx, pp)) {
        const fz_rect r = fz_rect_from_quad(fz_transform_quad(q, page_ctm));
        rects.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return rects;
}

void redact_page_content(mupdf::Page& page, const std::vector<HitRect>& rects)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    if (!pp) return;
    fz_matrix page_ctm;
    mupdf::call(ctx, [&] { pdf_page_transform(ctx, pp, nullptr, &page_ctm); });
    const fz_matrix to_pdf = fz_invert_matrix(page_ctm);

    std::vector<fz_quad> quads = marked_areas(ctx, pp);
    for (const HitRect& r : rects)
        quads.push_back(fz_transform_quad(fz_quad_from_rect(fz_make_rect(r.x0, r.y0, r.x1, r.y1)), to_pdf));
    std::vector<fz_rect> boxes;
    for (const fz_quad& q : quads)
        boxes.push_back(fz_rect_from_quad(q));
    const RectIndex index(boxes);
    Areas areas{quads.data(), static_cast<int>(quads.size()), &index};
    try {
        mupdf::call(ctx, [&] { filter_page(ctx, pp, &areas); });
    } catch (const PdfError& e) {
        if (e.code() == FZ_ERROR_MEMORY) throw;
        throw mupdf::page_failure(page, "could not be rewritten without what lies under its redactions", e);
    }
}

} // namespace umbraveil
