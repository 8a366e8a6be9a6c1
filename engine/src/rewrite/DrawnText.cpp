#include "rewrite/DrawnText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "mupdf/RectIndex.h"

namespace umbraveil {
namespace {

// Runs inside MuPDF's device calls: plain data, glyphs kept in memory from MuPDF's allocator.
struct Recorder {
    fz_device super;
    fz_device* target;
    DrawnGlyph* glyphs;
    std::size_t count, capacity;
};

void record(fz_context* ctx, Recorder* r, const fz_text* text, fz_matrix ctm, GlyphUse use)
{
    for (const fz_text_span* span = text->head; span; span = span->next) {
        const float asc = fz_font_ascender(ctx, span->font), desc = fz_font_descender(ctx, span->font);
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            fz_matrix trm = span->trm;
            trm.e = item.x;
            trm.f = item.y;
            trm = fz_concat(trm, ctm);
            const float adv = item.gid >= 0 ? fz_advance_glyph(ctx, span->font, item.gid, span->wmode) : 0;
            const fz_rect box = span->wmode ? fz_make_rect(-0.5f, -adv, 0.5f, 0) : fz_make_rect(0, desc, adv, asc);
            if (r->count == r->capacity) {
                const std::size_t capacity = r->capacity ? r->capacity * 2 : 256;
                r->glyphs = fz_realloc_array(ctx, r->glyphs, capacity, DrawnGlyph);
                r->capacity = capacity;
            }
            r->glyphs[r->count++] = DrawnGlyph{item.ucs, trm.e, trm.f, fz_transform_rect(box, trm), use};
        }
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
    for (const PageRect& r : rects)
        areas.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
    const RectIndex index(areas);
    auto touches = [&](const fz_rect& box) {
        return index.any(box.y0, box.y1, [&](const fz_rect& r) {
            return box.x0 <= r.x1 && box.x1 >= r.x0 && box.y0 <= r.y1 && box.y1 >= r.y0;
        });
    };
    // Sorted by character, use and height, so each glyph looks only at those that could match.
    auto key = [](const DrawnGlyph& g) { return std::make_tuple(g.c, g.use, g.y); };
    std::vector<DrawnGlyph> pool(after);
    std::sort(pool.begin(), pool.end(), [&](const DrawnGlyph& a, const DrawnGlyph& b) { return key(a) < key(b); });
    std::vector<bool> taken(pool.size(), false);
    std::size_t missing = 0;
    const DrawnGlyph* first = nullptr;
    for (const DrawnGlyph& g : before) {
        if (touches(g.box)) continue;
        auto it = std::lower_bound(pool.begin(), pool.end(), std::make_tuple(g.c, g.use, g.y - 0.5f),
                                   [&](const DrawnGlyph& a, const auto& k) { return key(a) < k; });
        bool found = false;
        for (; it != pool.end() && it->c == g.c && it->use == g.use && it->y <= g.y + 0.5f; ++it) {
            const std::size_t i = std::size_t(it - pool.begin());
            if (!taken[i] && std::fabs(it->x - g.x) <= 0.5f) {
                taken[i] = found = true;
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
