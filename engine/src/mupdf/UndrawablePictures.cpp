#include "mupdf/UndrawablePictures.h"

#include <cstdio>

namespace umbraveil::mupdf {
namespace {

struct Undrawable {
    fz_image super;
    char reason[160];
};

// A stencil that lets nothing through: the picture is drawn as nothing, as viewers show it.
fz_pixmap* no_pixels(fz_context* ctx, fz_image*, fz_irect* subarea, int, int, int* l2factor)
{
    if (subarea) *subarea = {0, 0, 1, 1};
    if (l2factor) *l2factor = 0;
    // Without a colorspace and with alpha, the pixmap is one coverage byte; cleared to 0 it paints
    // nothing.
    fz_pixmap* stencil = fz_new_pixmap(ctx, nullptr, 1, 1, nullptr, 1);
    fz_clear_pixmap(ctx, stencil);
    return stencil;
}

size_t stand_in_size(fz_context*, fz_image*)
{
    return sizeof(Undrawable);
}

void drop_nothing(fz_context*, fz_image*) {} // the stand-in holds nothing of its own

// Forms are followed this deep; a picture in a deeper form that cannot be loaded still stops the
// page, as it did before.
constexpr int kMaxFormDepth = 16;

struct Walk {
    pdf_document* doc;
    unsigned char* seen; // one byte per object number
    int count;
};

bool first_visit(fz_context* ctx, Walk& walk, pdf_obj* obj)
{
    const int num = pdf_to_num(ctx, obj);
    // The range check also keeps the index inside `seen`: with a count of 10, object 12 is let
    // through unmarked.
    if (num <= 0 || num >= walk.count) return true; // a direct object cannot be reached twice
    if (walk.seen[num]) return false;
    walk.seen[num] = 1;
    return true;
}

void stand_in_for(fz_context* ctx, pdf_document* doc, pdf_obj* picture)
{
    fz_image* image = static_cast<fz_image*>(pdf_find_item(ctx, fz_drop_image_imp, picture));
    if (image) {
        fz_drop_image(ctx, image);
        return;
    }
    char reason[sizeof Undrawable::reason] = "";
    fz_var(image);
    fz_try(ctx)
    {
        image = pdf_load_image(ctx, doc, picture);
    }
    fz_catch(ctx)
    {
        const int code = fz_caught(ctx);
        // These errors say nothing about the picture itself, so they end the walk.
        if (code == FZ_ERROR_MEMORY || code == FZ_ERROR_ABORT || code == FZ_ERROR_TRYLATER) fz_rethrow(ctx);
        // Copied at once, as later MuPDF calls may overwrite the message; cut to 159 bytes.
        std::snprintf(reason, sizeof reason, "%s", fz_caught_message(ctx));
    }
    if (image) {
        fz_drop_image(ctx, image); // the store keeps it for the run that follows
        return;
    }
    auto* stand_in = fz_new_derived_image(ctx, 1, 1, 1, nullptr, 72, 72, 0, 1, nullptr, nullptr, nullptr, Undrawable,
                                          no_pixels, stand_in_size, drop_nothing);
    std::snprintf(stand_in->reason, sizeof stand_in->reason, "%s", reason);
    fz_try(ctx)
    {
        pdf_store_item(ctx, picture, stand_in, sizeof(Undrawable));
    }
    fz_always(ctx)
    {
        // The store keeps its own reference, so ours goes whether or not storing succeeded.
        fz_drop_image(ctx, &stand_in->super);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

void walk_resources(fz_context* ctx, Walk& walk, pdf_obj* resources, int depth);

void walk_form(fz_context* ctx, Walk& walk, pdf_obj* form, int depth)
{
    // Depth is tested before marking, so a form refused as too deep can still be followed from a
    // shallower place.
    if (!pdf_is_stream(ctx, form) || depth > kMaxFormDepth || !first_visit(ctx, walk, form)) return;
    walk_resources(ctx, walk, pdf_dict_get(ctx, form, PDF_NAME(Resources)), depth + 1);
}

void walk_resources(fz_context* ctx, Walk& walk, pdf_obj* resources, int depth)
{
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
            if (pdf_is_stream(ctx, x) && first_visit(ctx, walk, x)) stand_in_for(ctx, walk.doc, x);
        } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
            walk_form(ctx, walk, x, depth);
        }
    }
}

void walk_page(fz_context* ctx, Walk& walk, pdf_page* page)
{
    walk_resources(ctx, walk, pdf_page_resources(ctx, page), 0);
    pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
        pdf_obj* normal = pdf_dict_getp(ctx, pdf_array_get(ctx, annots, i), "AP/N");
        // A normal appearance is either one stream or a dictionary of states, each of which is
        // walked.
        if (pdf_is_stream(ctx, normal)) {
            walk_form(ctx, walk, normal, 0);
            continue;
        }
        for (int k = 0, states = pdf_dict_len(ctx, normal); k < states; ++k)
            walk_form(ctx, walk, pdf_dict_get_val(ctx, normal, k), 0);
    }
}

} // namespace

void stand_in_for_undrawable_pictures(fz_context* ctx, pdf_page* page)
{
    if (!page) return;
    Walk walk{page->doc, nullptr, pdf_xref_len(ctx, page->doc)};
    walk.seen = static_cast<unsigned char*>(fz_calloc(ctx, std::size_t(walk.count) + 1, 1));
    fz_try(ctx)
    {
        walk_page(ctx, walk, page);
    }
    fz_always(ctx)
    {
        fz_free(ctx, walk.seen);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

bool is_undrawable(const fz_image* image)
{
    return image && image->get_pixmap == no_pixels;
}

const char* undrawable_reason(const fz_image* image)
{
    // Valid only when is_undrawable() is true; the text lives as long as the image.
    return reinterpret_cast<const Undrawable*>(image)->reason;
}

} // namespace umbraveil::mupdf
