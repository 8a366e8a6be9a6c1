#include "rewrite/RedactionFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "mupdf/RectIndex.h"
#include "mupdf/UndrawablePictures.h"
#include "rewrite/ContentRewrite.h"

// The picture functions below run under a guarded call, so they are C-style: plain data, MuPDF
// objects released in fz_always, nothing with a destructor in a frame that an error could jump over.

namespace umbraveil {
namespace {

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
            unsigned char* s = pix->samples + y * pix->stride + std::ptrdiff_t{x} * pix->n;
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
        std::memset(mask->samples + y * mask->stride + r.x0, 0xff, std::size_t(r.x1 - r.x0));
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

// The picture drawn with `ctm` with the pixels under the areas painted white (its soft mask made
// opaque there); null when no area meets it or, with `*wholly` set, when one covers all of it.
fz_image* blank_image(fz_context* ctx, const RedactedAreas& areas, fz_matrix ctm, fz_image* image, int* wholly)
{
    const fz_quad drawn = fz_transform_quad(fz_quad_from_rect(fz_unit_rect), ctm);
    for (const fz_quad& area : areas.quads)
        if (fz_is_quad_inside_quad(drawn, area)) {
            *wholly = 1;
            return nullptr;
        }

    fz_pixmap* pixels = nullptr;
    fz_pixmap* mask = nullptr;
    fz_image* mask_image = nullptr;
    fz_image* result = nullptr;
    fz_var(pixels);
    fz_var(mask);
    fz_var(mask_image);
    fz_try(ctx)
    {
        for (const fz_quad& area : areas.quads) {
            if (!fz_is_quad_intersecting_quad(drawn, area)) continue;
            if (mupdf::is_undrawable(image))
                fz_throw(ctx, FZ_ERROR_GENERIC, "a picture on it cannot be decoded (%s)",
                         mupdf::undrawable_reason(image));
            if (!pixels) pixels = decoded_copy(ctx, image, image->imagemask != 0);
            if (!mask && image->mask) mask = decoded_copy(ctx, image->mask, false);
            paint_white(ctx, pixels, ctm, area);
            if (mask) make_opaque(mask, ctm, area);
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
    return result;
}

// Whether `area` lies within a gap box whose page-space bounds are `bounds` and whose frame
// `back` undoes.
bool within(const GapBox& box, const fz_rect& bounds, const fz_matrix& back, const fz_quad& area)
{
    constexpr float slack = 0.05f;
    const fz_rect a = fz_rect_from_quad(area);
    if (a.x0 < bounds.x0 - slack || a.x1 > bounds.x1 + slack || a.y0 < bounds.y0 - slack || a.y1 > bounds.y1 + slack)
        return false;
    for (fz_point p : {area.ll, area.lr, area.ur, area.ul}) {
        p = fz_transform_point(p, back);
        if (p.x < box.rect.x0 - slack || p.x > box.rect.x1 + slack || p.y < box.rect.y0 - slack ||
            p.y > box.rect.y1 + slack)
            return false;
    }
    return true;
}

bool same_quad(const fz_quad& a, const fz_quad& b)
{
    constexpr float close = 0.01f;
    const fz_point pa[] = {a.ll, a.lr, a.ur, a.ul}, pb[] = {b.ll, b.lr, b.ur, b.ul};
    for (int i = 0; i < 4; ++i)
        if (std::fabs(pa[i].x - pb[i].x) > close || std::fabs(pa[i].y - pb[i].y) > close) return false;
    return true;
}

// What is blacked out: one box per gap in the text, and each area that no gap box covers (a
// picture, a shape, an area drawn over nothing or over many lines). A gap box that is its area
// to a hundredth of a point is written as the area.
std::vector<fz_quad> box_quads(const RedactedAreas& areas, const std::vector<GapBox>& gaps)
{
    std::vector<fz_quad> out;
    std::vector<char> covered(areas.quads.size(), 0);
    // The areas by their lowest y, so each box meets only those near it.
    std::vector<std::pair<float, std::size_t>> by_y;
    for (std::size_t i = 0; i < areas.quads.size(); ++i)
        by_y.emplace_back(fz_rect_from_quad(areas.quads[i]).y0, i);
    std::sort(by_y.begin(), by_y.end());
    for (const GapBox& g : gaps) {
        // Corners named as the page's own rectangles name them: lower left first, y up.
        const fz_rect& r = g.rect;
        fz_quad q = fz_transform_quad({{r.x0, r.y1}, {r.x1, r.y1}, {r.x0, r.y0}, {r.x1, r.y0}}, g.frame);
        const fz_rect bounds = fz_rect_from_quad(q);
        const fz_matrix back = fz_invert_matrix(g.frame);
        auto it = std::lower_bound(by_y.begin(), by_y.end(), std::make_pair(bounds.y0 - 1, std::size_t(0)));
        for (; it != by_y.end() && it->first <= bounds.y1 + 1; ++it) {
            const std::size_t i = it->second;
            if (!within(g, bounds, back, areas.quads[i])) continue;
            covered[i] = 1;
            if (same_quad(q, areas.quads[i])) q = areas.quads[i];
        }
        out.push_back(q);
    }
    for (std::size_t i = 0; i < areas.quads.size(); ++i)
        if (!covered[i]) out.push_back(areas.quads[i]);
    return out;
}

// Puts the boxes in the order a reader meets them on the page as shown (`page_ctm`): line by
// line from the top, left to right within a line. Their order in the content then says nothing
// of which boxes hide the same text.
void in_reading_order(std::vector<fz_quad>& quads, fz_matrix page_ctm)
{
    struct Placed {
        fz_rect r;
        fz_quad q;
    };
    std::vector<Placed> placed;
    for (const fz_quad& q : quads)
        placed.push_back({fz_rect_from_quad(fz_transform_quad(q, page_ctm)), q});
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.r.y0 + a.r.y1 < b.r.y0 + b.r.y1; });
    // Boxes of one line share most of their height; each line is then read left to right.
    for (std::size_t begin = 0; begin < placed.size();) {
        std::size_t end = begin + 1;
        float bottom = placed[begin].r.y1;
        while (end < placed.size()) {
            const fz_rect& r = placed[end].r;
            const float overlap = std::min(bottom, r.y1) - r.y0;
            const float height = std::min(r.y1 - r.y0, placed[begin].r.y1 - placed[begin].r.y0);
            if (overlap < height / 2) break;
            bottom = std::max(bottom, r.y1);
            ++end;
        }
        std::stable_sort(placed.begin() + std::ptrdiff_t(begin), placed.begin() + std::ptrdiff_t(end),
                         [](const Placed& a, const Placed& b) { return a.r.x0 < b.r.x0; });
        begin = end;
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
        quads[i] = placed[i].q;
}

// The black boxes, after everything else the page draws.
std::string boxes(const std::vector<fz_quad>& quads)
{
    std::string out = "0 g\n";
    for (const fz_quad& q : quads) {
        for (fz_point p : {q.ll, q.lr, q.ur, q.ul}) {
            out += number_text(p.x) + " " + number_text(p.y);
            out += p.x == q.ll.x && p.y == q.ll.y ? " m\n" : " l\n";
        }
        out += "f\n";
    }
    return out;
}

// Puts the rewritten content in place of the page's, removes the redaction annotations that
// were applied with it, and marks the document as redacted (it can no longer be saved as an
// update of the original).
void replace_content(fz_context* ctx, pdf_page* page, const std::string& content)
{
    pdf_document* doc = page->doc;
    mupdf::BufferPtr buffer(ctx, mupdf::call(ctx, [&] {
                                return fz_new_buffer_from_copied_data(
                                    ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
                            }));
    fz_buffer* b = buffer.get();
    mupdf::call(ctx, [&] {
        pdf_obj* ref = pdf_add_stream(ctx, doc, b, nullptr, 0);
        pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Contents), ref);
        for (pdf_annot* annot = pdf_first_annot(ctx, page); annot;) {
            if (pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Subtype)) == PDF_NAME(Redact)) {
                pdf_delete_annot(ctx, page, annot);
                annot = pdf_first_annot(ctx, page);
            } else {
                annot = pdf_next_annot(ctx, annot);
            }
        }
        doc->redacted = 1;
    });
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

std::vector<PageRect> marked_redaction_rects(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    if (!pp) return {};
    fz_matrix page_ctm;
    mupdf::call(ctx, [&] { pdf_page_transform(ctx, pp, nullptr, &page_ctm); });
    std::vector<PageRect> rects;
    for (const fz_quad& q : marked_areas(ctx, pp)) {
        const fz_rect r = fz_rect_from_quad(fz_transform_quad(q, page_ctm));
        rects.push_back({r.x0, r.y0, r.x1, r.y1});
    }
    return rects;
}

RedactedContent redact_page_content(mupdf::Page& page, const std::vector<PageRect>& rects,
                                    const std::vector<std::string>& reasons)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    if (!pp) return {};
    fz_matrix page_ctm;
    mupdf::call(ctx, [&] { pdf_page_transform(ctx, pp, nullptr, &page_ctm); });
    const fz_matrix to_pdf = fz_invert_matrix(page_ctm);

    RedactedAreas areas;
    areas.quads = marked_areas(ctx, pp);
    for (const PageRect& r : rects)
        areas.quads.push_back(fz_transform_quad(fz_quad_from_rect(fz_make_rect(r.x0, r.y0, r.x1, r.y1)), to_pdf));
    std::vector<fz_rect> bounds;
    for (const fz_quad& q : areas.quads)
        bounds.push_back(fz_rect_from_quad(q));
    areas.index = RectIndex(bounds);
    try {
        const RewrittenContent rewritten = rewrite_page_content(ctx, pp, areas, blank_image);
        std::vector<fz_quad> quads = box_quads(areas, rewritten.gap_boxes);
        in_reading_order(quads, page_ctm);
        RedactedContent result;
        result.labels = lay_out_reasons(ctx, rects, reasons);
        replace_content(ctx, pp,
                        rewritten.content + boxes(quads) + reason_instructions(ctx, pp, page_ctm, result.labels));
        for (const fz_quad& q : quads) {
            const fz_rect r = fz_rect_from_quad(fz_transform_quad(q, page_ctm));
            result.boxes.push_back({r.x0, r.y0, r.x1, r.y1});
        }
        for (const fz_rect& picture : rewritten.blanked_pictures) {
            const fz_rect r = fz_transform_rect(picture, page_ctm);
            result.boxes.push_back({r.x0, r.y0, r.x1, r.y1});
        }
        return result;
    } catch (const PdfError& e) {
        if (e.code() == FZ_ERROR_MEMORY) throw;
        throw mupdf::page_failure(page, "could not be rewritten without what lies under its redactions", e);
    }
}

} // namespace umbraveil
