#include "ocr/UnexplainedInk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace umbraveil {
namespace {

// A picture narrower or lower than this holds no line of text worth reading: an icon, a bullet, a
// rule drawn as an image. At the OCR resolution this is about 125 by 30 pixels, an SSN in 6-point
// type.
constexpr float kPictureMinWidth = 30;
constexpr float kPictureMinHeight = 7;
// A filled shape lower than this is a rule or a hairline, not a glyph.
constexpr float kOutlineMinHeight = 3;
// Pixels around every area, so that OCR sees the paper around the ink it reads.
constexpr int kMarginPixels = 8;
// Pixels around a trustworthy glyph that are painted out with it: its antialiased rim.
constexpr int kGlyphRimPixels = 2;
// Pixels along a picture's edge that are not read: they blend the picture into the paper.
constexpr int kPictureEdgePixels = 2;
// An area whose grey levels stay this close together shows nothing to read.
constexpr int kMinContrast = 64;
// A filled shape taller than this is no glyph of the type an item is written in: a pie, a panel,
// a map. Reading it would cost OCR over a chart's whole area for nothing it could turn into an
// item.
constexpr float kOutlineMaxHeight = 72;
// Glyphs are drawn so that the smallest in an area is about this many pixels high, which
// Tesseract reads as well as any more; never coarser than kMinInkDpi, never finer than the scan
// resolution. Type of up to about 14 points stays at 300 dpi.
constexpr float kReadGlyphPixels = 60;
constexpr int kMinInkDpi = 100;
// The largest side of a drawn tile, and the pixels it reads beyond it on every side: a tile is at
// most a letter page at 300 dpi with its overlap, whatever the page's size.
constexpr int kTilePixels = 2048;
constexpr int kTileOverlapPixels = 256;

// Growable arrays of rectangles for the C-style device callbacks: MuPDF's allocator, freed when
// the device is dropped.
struct RectList {
    fz_rect* items;
    std::size_t count, capacity;
};

void push(fz_context* ctx, RectList& list, fz_rect r)
{
    if (list.count == list.capacity) {
        const std::size_t capacity = list.capacity ? list.capacity * 2 : 16;
        list.items = fz_realloc_array(ctx, list.items, capacity, fz_rect);
        list.capacity = capacity;
    }
    list.items[list.count++] = r;
}

std::vector<fz_rect> to_vector(const RectList& list)
{
    return std::vector<fz_rect>(list.items, list.items + list.count);
}

struct SurveyDevice {
    fz_device super;
    RectList pictures, outlines, unmapped;
    int invisible;
};

bool trustworthy(int ucs)
{
    if (ucs == -1) return true; // a further glyph of one character, judged with the first
    if (ucs < 0x20 || (ucs >= 0x7F && ucs <= 0x9F)) return false;
    if (ucs == 0xFFFD) return false;
    if (ucs >= 0xE000 && ucs <= 0xF8FF) return false;
    return ucs < 0xF0000;
}

fz_matrix glyph_matrix(const fz_text_span* span, const fz_text_item& item, fz_matrix ctm)
{
    fz_matrix trm = span->trm;
    trm.e = item.x;
    trm.f = item.y;
    return fz_concat(trm, ctm);
}

float width(const fz_rect& r)
{
    return r.x1 - r.x0;
}
float height(const fz_rect& r)
{
    return r.y1 - r.y0;
}

void survey_image(fz_context* ctx, fz_device* dev, fz_matrix ctm)
{
    auto* d = reinterpret_cast<SurveyDevice*>(dev);
    const fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
    if (width(box) >= kPictureMinWidth && height(box) >= kPictureMinHeight) push(ctx, d->pictures, box);
}

void survey_fill_image(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, float alpha, fz_color_params)
{
    if (alpha > 0) survey_image(ctx, dev, ctm);
}

void survey_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*, const float*,
                            float alpha, fz_color_params)
{
    if (alpha > 0) survey_image(ctx, dev, ctm);
}

// Walks a path and gathers its subpaths that are something other than an axis-aligned rectangle:
// a rectangle is a table cell, a rule or a background; a curve or a slanted edge is what glyph
// outlines are made of. A shaped subpath taller than any glyph (a pie's wedge, a chart's area) is
// left out, so that a chart drawn as one path with its labels does not make its whole area read.
struct ShapeWalk {
    fz_matrix ctm;
    fz_point start, last;
    fz_rect subpath; // in the path's own space
    int lines;
    int slanted;
    int curved;
    fz_rect shaped; // the union of the kept subpaths, in page space
};

void reach(ShapeWalk* w, float x, float y)
{
    w->subpath = fz_include_point_in_rect(w->subpath, fz_make_point(x, y));
}

void end_subpath(ShapeWalk* w)
{
    if (w->slanted || w->curved || w->lines > 5) {
        const fz_rect box = fz_transform_rect(w->subpath, w->ctm);
        if (height(box) <= kOutlineMaxHeight) w->shaped = fz_union_rect(w->shaped, box);
    }
    w->lines = 0;
    w->slanted = 0;
    w->curved = 0;
    w->subpath = fz_empty_rect;
}

void begin_subpath(ShapeWalk* w, float x, float y)
{
    end_subpath(w);
    w->start = w->last = fz_make_point(x, y);
    reach(w, x, y);
}

void walk_moveto(fz_context*, void* arg, float x, float y)
{
    begin_subpath(static_cast<ShapeWalk*>(arg), x, y);
}

void walk_lineto(fz_context*, void* arg, float x, float y)
{
    auto* w = static_cast<ShapeWalk*>(arg);
    if (x != w->last.x && y != w->last.y) w->slanted = 1;
    ++w->lines;
    w->last = fz_make_point(x, y);
    reach(w, x, y);
}

void walk_curveto(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3)
{
    auto* w = static_cast<ShapeWalk*>(arg);
    w->curved = 1;
    w->last = fz_make_point(x3, y3);
    reach(w, x1, y1);
    reach(w, x2, y2);
    reach(w, x3, y3);
}

void walk_closepath(fz_context*, void* arg)
{
    auto* w = static_cast<ShapeWalk*>(arg);
    if (w->start.x != w->last.x && w->start.y != w->last.y) w->slanted = 1;
    w->last = w->start;
}

void walk_quadto(fz_context*, void* arg, float x1, float y1, float x2, float y2)
{
    auto* w = static_cast<ShapeWalk*>(arg);
    w->curved = 1;
    w->last = fz_make_point(x2, y2);
    reach(w, x1, y1);
    reach(w, x2, y2);
}

void walk_curvetov(fz_context* ctx, void* arg, float x2, float y2, float x3, float y3)
{
    walk_quadto(ctx, arg, x2, y2, x3, y3);
}

void walk_rectto(fz_context*, void* arg, float x0, float y0, float x1, float y1)
{
    auto* w = static_cast<ShapeWalk*>(arg);
    begin_subpath(w, x0, y0);
    reach(w, x1, y1);
}

// The page-space box of the path's glyph-like subpaths; empty when it has none.
fz_rect shaped_part(fz_context* ctx, const fz_path* path, fz_matrix ctm)
{
    static const fz_path_walker walker = {walk_moveto, walk_lineto,   walk_curveto,  walk_closepath,
                                          walk_quadto, walk_curvetov, walk_curvetov, walk_rectto};
    ShapeWalk w{};
    w.ctm = ctm;
    w.subpath = fz_empty_rect;
    w.shaped = fz_empty_rect;
    fz_walk_path(ctx, path, &walker, &w);
    end_subpath(&w);
    return w.shaped;
}

void survey_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                      const float*, float alpha, fz_color_params)
{
    auto* d = reinterpret_cast<SurveyDevice*>(dev);
    if (alpha <= 0) return;
    const fz_rect box = shaped_part(ctx, path, ctm);
    if (fz_is_empty_rect(box) || height(box) < kOutlineMinHeight || width(box) <= 0) return;
    push(ctx, d->outlines, box);
}

void survey_text(fz_context* ctx, SurveyDevice* d, const fz_text* text, fz_matrix ctm)
{
    for (const fz_text_span* span = text->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid < 0 || trustworthy(item.ucs)) continue;
            push(ctx, d->unmapped, fz_bound_glyph(ctx, span->font, item.gid, glyph_matrix(span, item, ctm)));
        }
}

void survey_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                      float alpha, fz_color_params)
{
    if (alpha > 0) survey_text(ctx, reinterpret_cast<SurveyDevice*>(dev), text, ctm);
}

void survey_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                        fz_colorspace*, const float*, float alpha, fz_color_params)
{
    if (alpha > 0) survey_text(ctx, reinterpret_cast<SurveyDevice*>(dev), text, ctm);
}

void survey_ignore_text(fz_context*, fz_device* dev, const fz_text*, fz_matrix)
{
    reinterpret_cast<SurveyDevice*>(dev)->invisible = 1;
}

void drop_survey(fz_context* ctx, fz_device* dev)
{
    auto* d = reinterpret_cast<SurveyDevice*>(dev);
    fz_free(ctx, d->pictures.items);
    fz_free(ctx, d->outlines.items);
    fz_free(ctx, d->unmapped.items);
}

// The ink boxes of the glyphs whose Unicode can be trusted and which are drawn visibly within an
// area: what the text layer already says there.
struct TrustedGlyphs {
    fz_device super;
    fz_rect area;
    RectList boxes;
};

void trusted_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    auto* d = reinterpret_cast<TrustedGlyphs*>(dev);
    for (const fz_text_span* span = text->head; span; span = span->next)
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            if (item.gid < 0 || !trustworthy(item.ucs)) continue;
            const fz_rect box = fz_bound_glyph(ctx, span->font, item.gid, glyph_matrix(span, item, ctm));
            if (!fz_is_empty_rect(fz_intersect_rect(box, d->area))) push(ctx, d->boxes, box);
        }
}

void trusted_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*,
                       const float*, float, fz_color_params)
{
    trusted_text(ctx, dev, text, ctm);
}

void trusted_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                         fz_colorspace*, const float*, float, fz_color_params)
{
    trusted_text(ctx, dev, text, ctm);
}

void drop_trusted(fz_context* ctx, fz_device* dev)
{
    fz_free(ctx, reinterpret_cast<TrustedGlyphs*>(dev)->boxes.items);
}

// Draws what the list holds over `area` (pixels at `dpi`) into a grey pixmap. C-style.
fz_pixmap* draw_area(fz_context* ctx, fz_display_list* list, fz_irect area, int dpi)
{
    fz_pixmap* pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), area, nullptr, 0);
    fz_device* dev = nullptr;
    fz_var(dev);
    fz_try(ctx)
    {
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_display_list(ctx, list, dev, fz_scale(float(dpi) / 72, float(dpi) / 72), fz_rect_from_irect(area),
                            nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        fz_rethrow(ctx);
    }
    return pix;
}

fz_irect to_pixels(const fz_rect& r, int grow, int dpi)
{
    const fz_irect p = fz_round_rect(fz_transform_rect(r, fz_scale(float(dpi) / 72, float(dpi) / 72)));
    return {p.x0 - grow, p.y0 - grow, p.x1 + grow, p.y1 + grow};
}

// The glyphs or shapes that stand beside another one on their line, and the shapes wide enough
// to hold more than one character themselves (one glyph is one character). OCR reads only this
// ink, so a lone glyph (a bullet or a check mark from a symbol font, a round bullet or an icon
// drawn as a shape) could only ever be read as one character, which no item is; reading it would
// cost OCR on most pages that word processors write.
std::vector<fz_rect> in_runs(const std::vector<fz_rect>& glyphs, bool shapes)
{
    std::vector<fz_rect> kept;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const fz_rect& a = glyphs[i];
        if (shapes && width(a) > 1.5f * height(a)) {
            kept.push_back(a);
            continue;
        }
        const float reach = std::max(height(a), width(a));
        for (std::size_t j = 0; j < glyphs.size(); ++j) {
            const fz_rect& b = glyphs[j];
            const bool same_line = std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 0.5f * std::min(height(a), height(b));
            const bool near = b.x0 - a.x1 < reach && a.x0 - b.x1 < reach;
            if (i != j && same_line && near) {
                kept.push_back(a);
                break;
            }
        }
    }
    return kept;
}

} // namespace

fz_device* new_ink_survey_device(fz_context* ctx)
{
    auto* d = fz_new_derived_device(ctx, SurveyDevice);
    d->super.fill_image = survey_fill_image;
    d->super.fill_image_mask = survey_fill_image_mask;
    d->super.fill_path = survey_fill_path;
    d->super.fill_text = survey_fill_text;
    d->super.stroke_text = survey_stroke_text;
    d->super.ignore_text = survey_ignore_text;
    d->super.drop_device = drop_survey;
    return &d->super;
}

InkSurvey take_ink_survey(fz_device* device)
{
    const auto* d = reinterpret_cast<const SurveyDevice*>(device);
    InkSurvey survey;
    survey.pictures = to_vector(d->pictures);
    survey.outlines = in_runs(to_vector(d->outlines), true);
    survey.unmapped = in_runs(to_vector(d->unmapped), false);
    survey.invisible_text = d->invisible != 0;
    return survey;
}

std::vector<InkTile> plan_ink_tiles(const InkSurvey& survey, fz_rect page_bounds)
{
    // Areas: every picture on its own at the full resolution, as the size of the type it shows is
    // unknown; glyphs and shapes gathered with their neighbours on the line and the lines around
    // it, at the resolution their height needs.
    struct Area {
        fz_rect box;
        std::vector<float> heights; // of the glyphs and shapes in it; none for a picture
    };
    std::vector<Area> areas;
    for (const fz_rect& p : survey.pictures)
        areas.push_back({p, {}});
    for (const auto* shapes : {&survey.outlines, &survey.unmapped})
        for (const fz_rect& g : *shapes)
            areas.push_back({g, {height(g)}});
    const auto reach = [](const Area& a) {
        if (a.heights.empty()) return a.box;
        const float h = *std::max_element(a.heights.begin(), a.heights.end());
        return fz_make_rect(a.box.x0 - h, a.box.y0 - h / 2, a.box.x1 + h, a.box.y1 + h / 2);
    };
    const auto smallest = [](const Area& a) { return *std::min_element(a.heights.begin(), a.heights.end()); };
    // Glyphs of about one size, the one no more than twice the other, are one size of type.
    const auto alike = [&](const Area& a, const Area& b) {
        if (a.heights.empty() || b.heights.empty()) return false;
        const float x = smallest(a), y = smallest(b);
        return std::max(x, y) <= 2 * std::min(x, y);
    };
    // Overlapping areas become one, so that no ink is read twice; glyphs join the glyphs of their
    // size that they stand beside, so that a title is not drawn as finely as the small print
    // beside it. Few areas as a rule, so the plain pairwise merge is cheap enough.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < areas.size(); ++i)
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                const bool join = alike(areas[i], areas[j])
                                      ? !fz_is_empty_rect(fz_intersect_rect(reach(areas[i]), reach(areas[j])))
                                      : !fz_is_empty_rect(fz_intersect_rect(areas[i].box, areas[j].box));
                if (!join) continue;
                areas[i].box = fz_union_rect(areas[i].box, areas[j].box);
                // A picture keeps the full resolution for everything joined to it.
                if (areas[i].heights.empty() || areas[j].heights.empty())
                    areas[i].heights.clear();
                else
                    areas[i].heights.insert(areas[i].heights.end(), areas[j].heights.begin(), areas[j].heights.end());
                areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
                --j;
            }
    }

    std::vector<InkTile> tiles;
    for (Area& a : areas) {
        int dpi = kOcrDpi;
        if (!a.heights.empty()) {
            // The smallest type in the area decides, so that no item in it is read coarser than it
            // needs.
            dpi = std::clamp(static_cast<int>(kReadGlyphPixels * 72 / smallest(a)), kMinInkDpi, kOcrDpi);
        }
        const fz_rect area = fz_intersect_rect(a.box, page_bounds);
        if (fz_is_empty_rect(area)) continue;
        // Tiles of at most kTilePixels square, each read with an overlap around it so that a word
        // cut by the tile's edge is whole in the tile that owns its centre.
        const float side = float(kTilePixels) * 72 / float(dpi), overlap = float(kTileOverlapPixels) * 72 / float(dpi);
        const int across = std::max(1, static_cast<int>(std::ceil(width(area) / side)));
        const int down = std::max(1, static_cast<int>(std::ceil(height(area) / side)));
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x) {
                InkTile t;
                t.dpi = dpi;
                t.keep = fz_make_rect(area.x0 + float(x) * side, area.y0 + float(y) * side,
                                      std::min(area.x1, area.x0 + float(x + 1) * side),
                                      std::min(area.y1, area.y0 + float(y + 1) * side));
                t.area = across * down == 1
                             ? area
                             : fz_intersect_rect(area, fz_make_rect(t.keep.x0 - overlap, t.keep.y0 - overlap,
                                                                    t.keep.x1 + overlap, t.keep.y1 + overlap));
                // A lone tile owns all it reads.
                if (across * down == 1) t.keep = fz_infinite_rect;
                tiles.push_back(t);
            }
    }
    return tiles;
}

using DisplayListPtr = mupdf::Owner<fz_display_list, fz_drop_display_list>;

struct InkPieces::Drawing {
    DisplayListPtr list;
    std::vector<fz_rect> trusted;
};

InkPieces::InkPieces(mupdf::Page& page, const InkSurvey& survey)
    : page_(page), survey_(survey), tiles_(plan_ink_tiles(survey, page.bounds()))
{
}

InkPieces::~InkPieces() = default;

void InkPieces::prepare()
{
    if (drawing_) return;
    fz_context* ctx = page_.ctx();
    fz_page* p = page_.get();
    auto drawing = std::make_unique<Drawing>();
    fz_rect all = fz_empty_rect;
    for (const InkTile& t : tiles_)
        all = fz_union_rect(all, t.area);

    auto* finder = mupdf::call(ctx, [&] { return fz_new_derived_device(ctx, TrustedGlyphs); });
    mupdf::DevicePtr finder_owner(ctx, &finder->super);
    finder->super.fill_text = trusted_fill_text;
    finder->super.stroke_text = trusted_stroke_text;
    finder->super.drop_device = drop_trusted;
    finder->area = all;
    // The page is run once into a list that every tile is drawn from: a large page cut into many
    // tiles is not interpreted again for each.
    const fz_rect bounds = page_.bounds();
    drawing->list = DisplayListPtr(ctx, mupdf::call(ctx, [&] { return fz_new_display_list(ctx, bounds); }));
    fz_display_list* list = drawing->list.get();
    mupdf::DevicePtr recorder(ctx, mupdf::call(ctx, [&] { return fz_new_list_device(ctx, list); }));
    fz_device* rec = recorder.get();
    mupdf::call(ctx, [&] {
        mupdf::run_everything(ctx, p, rec);
        fz_close_device(ctx, rec);
        fz_run_display_list(ctx, list, &finder->super, fz_identity, all, nullptr);
        fz_close_device(ctx, &finder->super);
    });
    drawing->trusted = to_vector(finder->boxes);
    drawing_ = std::move(drawing);
}

OcrImage InkPieces::draw(std::size_t i)
{
    prepare();
    const InkTile& tile = tiles_.at(i);
    fz_context* ctx = page_.ctx();
    OcrImage image;
    image.bounds = page_.bounds();
    image.dpi = tile.dpi;
    image.keep = tile.keep;
    const fz_irect crop =
        fz_intersect_irect(to_pixels(tile.area, kMarginPixels, tile.dpi), to_pixels(image.bounds, 0, tile.dpi));
    if (fz_is_empty_irect(crop)) return image;

    fz_display_list* list = drawing_->list.get();
    mupdf::PixmapPtr owner(ctx, mupdf::call(ctx, [&] { return draw_area(ctx, list, crop, tile.dpi); }));
    const fz_pixmap* pix = owner.get();
    const int w = pix->w, h = pix->h;
    // A pixmap's sizes and stride are never negative.
    const auto width = static_cast<std::size_t>(w), height = static_cast<std::size_t>(h);
    const auto stride = static_cast<std::size_t>(pix->stride);

    // Which pixels are read: those of the areas, less the trustworthy glyphs.
    enum : unsigned char { Out, Read, Explained };
    std::vector<unsigned char> role(width * height, Out);
    const fz_irect inside{pix->x, pix->y, pix->x + w, pix->y + h};
    auto mark = [&](const fz_rect& r, int grow, unsigned char value) {
        const fz_irect q = fz_intersect_irect(to_pixels(r, grow, tile.dpi), inside);
        // Clipped to the pixmap, so the offsets from its origin are never negative.
        for (int y = q.y0; y < q.y1; ++y)
            for (int x = q.x0; x < q.x1; ++x) {
                unsigned char& cell =
                    role[static_cast<std::size_t>(y - pix->y) * width + static_cast<std::size_t>(x - pix->x)];
                if (value == Read || cell == Read) cell = value;
            }
    };
    // A picture's own edge against the paper is no ink to read; a glyph or shape is read with the
    // paper around it.
    for (const fz_rect& a : survey_.pictures)
        mark(a, -kPictureEdgePixels, Read);
    for (const auto* shapes : {&survey_.outlines, &survey_.unmapped})
        for (const fz_rect& a : *shapes)
            mark(a, kGlyphRimPixels, Read);
    for (const fz_rect& g : drawing_->trusted)
        mark(g, kGlyphRimPixels, Explained);

    std::array<int, 256> histogram{};
    int lo = 255, hi = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            if (role[y * width + x] != Read) continue;
            const unsigned char v = pix->samples[y * stride + x];
            ++histogram[v];
            lo = std::min<int>(lo, v);
            hi = std::max<int>(hi, v);
        }
    if (hi - lo < kMinContrast) return image;
    // Explained glyphs take the commonest grey of the areas, their background as a rule, so that
    // painting them out draws no edge for OCR to read.
    const auto background =
        static_cast<unsigned char>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());

    image.width = w;
    image.height = h;
    image.components = 1;
    image.stride = w;
    image.x = pix->x;
    image.y = pix->y;
    image.samples.resize(width * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t at = y * width + x;
            const unsigned char v = pix->samples[y * stride + x];
            image.samples[at] = role[at] == Read ? v : role[at] == Explained ? background : 255;
        }
    return image;
}

} // namespace umbraveil
