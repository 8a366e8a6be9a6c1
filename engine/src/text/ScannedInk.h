// Scans that carry an invisible text layer, as OCR software writes them: the text is found in
// the invisible layer, but the boxes of its glyphs need not cover the glyphs of the scanned
// picture, which are what a reader sees.
#pragma once

#include <vector>

#include "mupdf/MuPdf.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// Grows every rectangle that covers invisible text until it takes in the ink of the picture that
// touches it: a glyph of the scan that reaches past the invisible glyph's box, up to a glyph's
// height further. Rectangles over visible text stay as they are.
void cover_scanned_glyphs(mupdf::Page& page, std::vector<PageRect>& rects);

} // namespace umbraveil
