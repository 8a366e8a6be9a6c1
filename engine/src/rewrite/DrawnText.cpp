#include "rewrite/DrawnText.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "mupdf/RectIndex.h"

namespace umbraveil {
namespace {

// How many glyph advances a recorder remembers. A page draws the same few glyphs of the same few
// fonts thousands of times, and asking the font costs more than the rest of recording a glyph.
constexpr std::size_t kAdvanceSlots = 256;

struct Advance {
    fz_font* font; // held, so that its address cannot come back as another font's while cached
    int gid;
    float advance;
};

// Runs inside MuPDF's device calls: plain data, glyphs kept in memory from MuPDF's allocator.
struct Recorder {
    fz_device super;
    fz_device* target;
    DrawnGlyph* glyphs;
    std::size_t count, capacity;
    Advance advances[kAdvanceSlots];
};

float advance_of(fz_context* ctx, Recorder* r, fz_font* font, int gid)
{
    const auto slot_of = [](const fz_font* f, int g) {
        return (static_cast<std::size_t>(g) ^ (reinterpret_cast<std::uintptr_t>(f) >> 6)) % kAdvanceSlots;
    };
    Advance& slot = r->advances[slot_of(font, gid)];
    if (slot.font == font && slot.gid == gid) return slot.advance;
    const float advance = fz_advance_glyph(ctx, font, gid, 0);
    if (slot.font != font) {
        fz_drop_font(ctx, slot.font);
        slot.font = fz_keep_font(ctx, font);
    }
    slot.gid = gid;
    slot.advance = advance;
    return advance;
}

// `box` through `m`, to the float what fz_transform_rect gives, without its call and its four
// corners: each edge is the sum of the smaller (or larger) products, and rounding keeps that
// order. Near-axis-aligned matrices are taken as MuPDF takes them, corner to corner.
fz_rect transformed(fz_rect box, const fz_matrix& m)
{
    if (!(box.x0 <= box.x1 && box.y0 <= box.y1)) return fz_transform_rect(box, m);
    if (std::fabs(m.b) < FLT_EPSILON && std::fabs(m.c) < FLT_EPSILON) {
        if (m.a < 0) std::swap(box.x0, box.x1);
        if (m.d < 0) std::swap(box.y0, box.y1);
        return {box.x0 * m.a + box.y0 * m.c + m.e, box.x0 * m.b + box.y0 * m.d + m.f, box.x1 * m.a + box.y1 * m.c + m.e,
                box.x1 * m.b + box.y1 * m.d + m.f};
    }
    const float ax0 = box.x0 * m.a, ax1 = box.x1 * m.a, bx0 = box.x0 * m.b, bx1 = box.x1 * m.b;
    const float cy0 = box.y0 * m.c, cy1 = box.y1 * m.c, dy0 = box.y0 * m.d, dy1 = box.y1 * m.d;
    return {std::min(ax0, ax1) + std::min(cy0, cy1) + m.e, std::min(bx0, bx1) + std::min(dy0, dy1) + m.f,
            std::max(ax0, ax1) + std::max(cy0, cy1) + m.e, std::max(bx0, bx1) + std::max(dy0, dy1) + m.f};
}

void reserve(fz_context* ctx, Recorder* r, std::size_t more)
{
    if (r->capacity - r->count >= more) return;
    std::size_t capacity = r->capacity ? r->capacity : 2048;
    while (capacity - r->count < more)
        capacity *= 2;
    r->glyphs = fz_realloc_array(ctx, r->glyphs, capacity, DrawnGlyph);
    r->capacity = capacity;
}

void record(fz_context* ctx, Recorder* r, const fz_text* text, fz_matrix ctm, GlyphUse use)
{
    for (const fz_text_span* span = text->head; span; span = span->next) {
        if (span->len <= 0) continue;
        reserve(ctx, r, static_cast<std::size_t>(span->len));
        const float asc = fz_font_ascender(ctx, span->font), desc = fz_font_descender(ctx, span->font);
        // Every glyph of a span has the span's matrix with its own origin: the part that turns
        // and scales is made once, as fz_concat makes it, and only the origin per glyph.
        const fz_matrix& t = span->trm;
        fz_matrix trm{t.a * ctm.a + t.b * ctm.c,
                      t.a * ctm.b + t.b * ctm.d,
                      t.c * ctm.a + t.d * ctm.c,
                      t.c * ctm.b + t.d * ctm.d,
                      0,
                      0};
        DrawnGlyph* out = r->glyphs + r->count;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            trm.e = item.x * ctm.a + item.y * ctm.c + ctm.e;
            trm.f = item.x * ctm.b + item.y * ctm.d + ctm.f;
            float adv = 0;
            if (item.gid >= 0)
                adv = span->wmode ? fz_advance_glyph(ctx, span->font, item.gid, 1)
                                  : advance_of(ctx, r, span->font, item.gid);
            const fz_rect box = span->wmode ? fz_make_rect(-0.5f, -adv, 0.5f, 0) : fz_make_rect(0, desc, adv, asc);
            *out++ = DrawnGlyph{item.ucs, trm.e, trm.f, transformed(box, trm), use};
        }
        r->count += static_cast<std::size_t>(span->len);
    }
}

Recorder* as_recorder(fz_device* dev)
{
    return reinterpret_cast<Recorder*>(dev);
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params params)
{
    Recorder* r = as_recorder(dev);
    record(ctx, r, text, ctm, GlyphUse::Fill);
    if (r->target) fz_fill_text(ctx, r->target, text, ctm, cs, color, alpha, params);
}

void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    Recorder* r = as_recorder(dev);
    record(ctx, r, text, ctm, GlyphUse::Stroke);
    if (r->target) fz_stroke_text(ctx, r->target, text, stroke, ctm, cs, color, alpha, params);
}

void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    Recorder* r = as_recorder(dev);
    record(ctx, r, text, ctm, GlyphUse::Clip);
    if (r->target) fz_clip_text(ctx, r->target, text, ctm, scissor);
}

void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor)
{
    Recorder* r = as_recorder(dev);
    record(ctx, r, text, ctm, GlyphUse::StrokeClip);
    if (r->target) fz_clip_stroke_text(ctx, r->target, text, stroke, ctm, scissor);
}

void ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    Recorder* r = as_recorder(dev);
    record(ctx, r, text, ctm, GlyphUse::Invisible);
    if (r->target) fz_ignore_text(ctx, r->target, text, ctm);
}

// The target sees only text, which is all a structured-text device reads; a clip pushed by text
// is popped by a call it does not see, and it keeps no stack of clips.
void drop_recorder(fz_context* ctx, fz_device* dev)
{
    Recorder* r = as_recorder(dev);
    fz_free(ctx, r->glyphs);
    r->glyphs = nullptr;
    for (Advance& slot : r->advances) {
        fz_drop_font(ctx, slot.font);
        slot.font = nullptr;
    }
}

std::string point_text(float x, float y)
{
    char buf[64];
    char* p = std::to_chars(buf, buf + 30, std::round(x * 10) / 10, std::chars_format::fixed).ptr;
    *p++ = ',';
    p = std::to_chars(p, buf + sizeof buf, std::round(y * 10) / 10, std::chars_format::fixed).ptr;
    return std::string(buf, p);
}

} // namespace

fz_device* new_glyph_recorder(fz_context* ctx, fz_device* target)
{
    Recorder* r = fz_new_derived_device(ctx, Recorder);
    r->super.fill_text = fill_text;
    r->super.stroke_text = stroke_text;
    r->super.clip_text = clip_text;
    r->super.clip_stroke_text = clip_stroke_text;
    r->super.ignore_text = ignore_text;
    r->super.drop_device = drop_recorder;
    r->target = target;
    return &r->super;
}

DrawnText recorded_glyphs(fz_device* recorder)
{
    const Recorder* r = as_recorder(recorder);
    return DrawnText(r->glyphs, r->glyphs + r->count);
}

DrawnText drawn_text(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    mupdf::DevicePtr device(ctx, mupdf::call(ctx, [&] { return new_glyph_recorder(ctx, nullptr); }));
    fz_device* dev = device.get();
    mupdf::call(ctx, [&] {
        mupdf::run_everything(ctx, p, dev);
        fz_close_device(ctx, dev);
    });
    return recorded_glyphs(dev);
}

std::string moved_outside(const DrawnText& before, const DrawnText& after, const std::vector<PageRect>& rects)
{
    std::vector<fz_rect> areas;
    areas.reserve(rects.size());
    for (const PageRect& r : rects)
        areas.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
    const RectIndex index(areas);
    // Glyphs under a box come in runs: the box the last one met is asked first.
    const fz_rect* last_met = nullptr;
    auto touches = [&](const fz_rect& box) {
        auto meets = [&](const fz_rect& r) {
            return box.x0 <= r.x1 && box.x1 >= r.x0 && box.y0 <= r.y1 && box.y1 >= r.y0;
        };
        if (last_met && meets(*last_met)) return true;
        return index.any(box.y0, box.y1, [&](const fz_rect& r) {
            if (!meets(r)) return false;
            last_met = &r;
            return true;
        });
    };
    auto same = [](const DrawnGlyph& was, const DrawnGlyph& is) {
        return is.c == was.c && is.use == was.use && is.y >= was.y - 0.5f && is.y <= was.y + 0.5f &&
               std::fabs(is.x - was.x) <= 0.5f;
    };

    // A rewrite draws what it keeps in the order it was drawn, so nearly every glyph is found by
    // walking both lists side by side. A glyph found there is one still drawn as before, whether
    // or not it touches a box, and the walk uses each glyph after once: it only has to be quick
    // where nothing moved. What it steps over or does not find is looked for among the rest.
    constexpr std::size_t kLookAhead = 8; // glyphs after that may stand between two kept ones
    std::vector<bool> used(after.size(), false);
    std::vector<std::size_t> left; // glyphs clear of the boxes that the walk did not find
    std::size_t j = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const DrawnGlyph& g = before[i];
        if (j < after.size() && same(g, after[j])) {
            used[j++] = true;
            continue;
        }
        if (touches(g.box)) continue;
        const std::size_t end = std::min(after.size(), j + 1 + kLookAhead);
        std::size_t k = j + 1;
        while (k < end && !same(g, after[k]))
            ++k;
        if (k < end) {
            used[k] = true;
            j = k + 1;
        } else {
            left.push_back(i);
        }
    }

    // The rest of the glyphs after, sorted by character, use and height, so each glyph left looks
    // only at those that could match. A height that is not a number matches nothing.
    auto key = [](const DrawnGlyph& g) { return std::make_tuple(g.c, g.use, g.y); };
    std::vector<DrawnGlyph> pool;
    std::size_t missing = 0;
    const DrawnGlyph* first = nullptr;
    bool pooled = false;
    for (std::size_t i : left) {
        const DrawnGlyph& g = before[i];
        if (!pooled) {
            for (std::size_t k = 0; k < after.size(); ++k)
                if (!used[k] && !std::isnan(after[k].y)) pool.push_back(after[k]);
            std::sort(pool.begin(), pool.end(),
                      [&](const DrawnGlyph& a, const DrawnGlyph& b) { return key(a) < key(b); });
            used.assign(pool.size(), false);
            pooled = true;
        }
        auto it = std::lower_bound(pool.begin(), pool.end(), std::make_tuple(g.c, g.use, g.y - 0.5f),
                                   [&](const DrawnGlyph& a, const auto& k) { return key(a) < k; });
        bool found = false;
        for (; it != pool.end() && it->c == g.c && it->use == g.use && it->y <= g.y + 0.5f; ++it) {
            const std::size_t k = std::size_t(it - pool.begin());
            if (!used[k] && std::fabs(it->x - g.x) <= 0.5f) {
                used[k] = found = true;
                break;
            }
        }
        if (!found) {
            if (!first) first = &g;
            ++missing;
        }
    }
    if (!missing) return {};
    return std::to_string(missing) + (missing == 1 ? " character" : " characters") +
           " no longer drawn as before, the first at " + point_text(first->x, first->y);
}

} // namespace umbraveil
