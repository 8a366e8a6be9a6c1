// The characters a page draws, with where and how each is drawn, so that applying redactions can
// be shown to have left every character outside the boxes as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// How a glyph is drawn: filled, stroked, used as a clip (with or without a stroke) or invisible
// (render mode 3). A glyph in render mode 2 is drawn twice, filled and stroked.
enum class GlyphUse : std::uint8_t { Fill, Stroke, Clip, StrokeClip, Invisible };

struct DrawnGlyph {
    int c;       // Unicode, or -1 when the font maps none
    float x, y;  // origin, page space
    fz_rect box; // advance by ascender and descender, page space
    GlyphUse use;
};

using DrawnText = std::vector<DrawnGlyph>;

// A device that records every glyph drawn through it and passes the text on to `target` (which
// may be null). C-style: made and used under a guarded call; the glyphs are read with
// `recorded_glyphs` before the device is dropped.
fz_device* new_glyph_recorder(fz_context* ctx, fz_device* target);
DrawnText recorded_glyphs(fz_device* recorder);

// Everything the page draws (contents, annotations and widgets), as glyphs.
DrawnText drawn_text(mupdf::Page& page);

// Empty when every glyph of `before` whose box is clear of all `rects` (page space) is in `after`
// with the same Unicode, the same use and an origin within half a point; otherwise says how many
// are not and where the first was, naming no character.
std::string moved_outside(const DrawnText& before, const DrawnText& after, const std::vector<PageRect>& rects);

} // namespace umbraveil
