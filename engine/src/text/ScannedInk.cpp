/*
 * Widens the rectangles that lie over invisible text until they cover the ink the page really
 * shows there, since a scan's text layer need not sit exactly on the picture of its glyphs. A
 * first run of the page through a small device collects the bounds of its invisible text.
 * Rectangles that meet none of these bounds stay as they are; if none is left, the page is not
 * rendered. Otherwise it is rendered once, and each remaining rectangle is grown pixel by pixel in
 * that picture and mapped back to page units.
 */
#include "text/ScannedInk.h"

#include <algorithm>
#include <cmath>

namespace umbraveil {
namespace {

constexpr float kDpi = 150;
constexpr int kInk = 200; // grey levels below this are ink, the faint rim of a glyph included

// Records where the page draws invisible text (text rendering mode 3).
struct InvisibleText {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
    // whole struct.
    fz_device super;
    fz_rect* boxes;
    std::size_t count, capacity;
};

void note_invisible(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    auto* d = reinterpret_cast<InvisibleText*>(dev);
    if (d->count == d->capacity) {
        // Room doubles from 64 to 128, 256 and so on. The capacity is stored only after the
        // reallocation has succeeded, so it never exceeds what is allocated.
        const std::size_t capacity = d->capacity ? d->capacity * 2 : 64;
        d->boxes = fz_realloc_array(ctx, d->boxes, capacity, fz_rect);
        d->capacity = capacity;
    }
    d->boxes[d->count++] = fz_bound_text(ctx, text, nullptr, ctm);
}

void drop_invisible(fz_context* ctx, fz_device* dev)
{
    fz_free(ctx, reinterpret_cast<InvisibleText*>(dev)->boxes);
}

std::vector<fz_rect> invisible_text(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    auto* dev = mupdf::call(ctx, [&] { return fz_new_derived_device(ctx, InvisibleText); });
    mupdf::DevicePtr owner(ctx, &dev->super);
    dev->super.ignore_text = note_invisible;
    dev->super.drop_device = drop_invisible;
    mupdf::call(ctx, [&] {
        mupdf::run_everything(ctx, p, &dev->super);
        fz_close_device(ctx, &dev->super);
    });
    // Copied out while the device still lives, because dropping it frees the boxes.
    return std::vector<fz_rect>(dev->boxes, dev->boxes + dev->count);
}

bool meets(const PageRect& r, const fz_rect& b)
{
    // Strict comparisons: boxes that merely share an edge do not meet.
    return r.x0 < b.x1 && b.x0 < r.x1 && r.y0 < b.y1 && b.y0 < r.y1;
}

// Grows the box [x0, x1) x [y0, y1) of the picture while ink touches one of its sides, but not
// past the window.
void grow(const fz_pixmap* pix, int& x0, int& y0, int& x1, int& y1, int wx0, int wy0, int wx1, int wy1)
{
    // Coordinates count from the picture's own corner, one byte to a pixel.
    auto ink = [&](int x, int y) { return pix->samples[y * pix->stride + x] < kInk; };
    auto row_has_ink = [&](int y) {
        for (int x = x0; x < x1; ++x)
            if (ink(x, y)) return true;
        return false;
    };
    auto column_has_ink = [&](int x) {
        for (int y = y0; y < y1; ++y)
            if (ink(x, y)) return true;
        return false;
    };
    // Growing one side lengthens the rows or columns tested for the others, so passes repeat until
    // none finds new ink or the window is filled.
    for (bool changed = true; changed;) {
        changed = false;
        if (y0 > wy0 && row_has_ink(y0 - 1)) --y0, changed = true;
        if (y1 < wy1 && row_has_ink(y1)) ++y1, changed = true;
        if (x0 > wx0 && column_has_ink(x0 - 1)) --x0, changed = true;
        if (x1 < wx1 && column_has_ink(x1)) ++x1, changed = true;
    }
}

} // namespace

void cover_scanned_glyphs(mupdf::Page& page, std::vector<PageRect>& rects)
{
    const std::vector<fz_rect> invisible = invisible_text(page);
    // These point into `rects`, which must not be resized while they are in use.
    std::vector<PageRect*> over_invisible;
    for (PageRect& r : rects)
        if (std::any_of(invisible.begin(), invisible.end(), [&](const fz_rect& b) { return meets(r, b); }))
            over_invisible.push_back(&r);
    if (over_invisible.empty()) return;

    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    const fz_matrix ctm = fz_scale(kDpi / 72, kDpi / 72);
    mupdf::PixmapPtr owner(ctx, mupdf::call(ctx, [&] { return mupdf::render_everything(ctx, p, ctm); }));
    const fz_pixmap* pix = owner.get();
    const float scale = kDpi / 72;
    for (PageRect* r : over_invisible) {
        const float reach = r->y1 - r->y0; // at most a glyph's height further on each side
        auto px = [&](float v, int origin, int size) {
            return std::clamp(static_cast<int>(std::floor(v * scale)) - origin, 0, size);
        };
        // Ends are exclusive, hence the added pixel. With the picture's origin at 0, y from 100 to
        // 112 gives rows 208 to 234, and a window from 183 to 258.
        int x0 = px(r->x0, pix->x, pix->w), x1 = px(r->x1, pix->x, pix->w) + 1;
        int y0 = px(r->y0, pix->y, pix->h), y1 = px(r->y1, pix->y, pix->h) + 1;
        x1 = std::min(x1, pix->w);
        y1 = std::min(y1, pix->h);
        // A box starting at or beyond the right or bottom edge is clamped to nothing and keeps its
        // size.
        if (x0 >= x1 || y0 >= y1) continue;
        grow(pix, x0, y0, x1, y1, px(r->x0 - reach, pix->x, pix->w), px(r->y0 - reach, pix->y, pix->h),
             px(r->x1 + reach, pix->x, pix->w), px(r->y1 + reach, pix->y, pix->h));
        // One pixel more on each side, for the antialiased rim the threshold left out.
        r->x0 = std::min(r->x0, static_cast<float>(pix->x + x0 - 1) / scale);
        // Taking the outer of old and new edge means a rectangle never shrinks.
        r->y0 = std::min(r->y0, static_cast<float>(pix->y + y0 - 1) / scale);
        r->x1 = std::max(r->x1, static_cast<float>(pix->x + x1 + 1) / scale);
        r->y1 = std::max(r->y1, static_cast<float>(pix->y + y1 + 1) / scale);
    }
}

} // namespace umbraveil
