// Applying a page's boxes so that what lies under them leaves the file, and proving it did.
#pragma once

#include <vector>

#include "mupdf/MuPdf.h"
#include "rewrite/DrawnText.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// Removes what lies under `rects` (page space) from the page for good: characters, image pixels,
// line art they touch and annotations they meet; leaves a black box over each. `drawn`, when
// given, is what the page as it stands drew while its text was read, and is taken as the glyphs
// before instead of running the page once more.
struct AppliedPage {
    // The glyphs the page drew before (when asked for), for the check after applying; without
    // those of annotations that went whole, which are reported instead.
    DrawnText before;
    // Annotations under the boxes that could not be drawn into the page and went whole.
    int annotations_removed_whole = 0;
};
AppliedPage apply_page_redactions(mupdf::Page& page, const std::vector<PageRect>& rects, bool record = true,
                                  DrawnText* drawn = nullptr);

// Runs the page again after its redactions were applied; throws std::runtime_error naming the
// page when any character is still drawn inside a redacted rectangle, when a shape (a glyph drawn
// as an outline) still lies under one, or when a glyph of `before` that lay clear of every
// rectangle is no longer drawn with the same character, at the same place and in the same way.
// With `known`, what the page reads for the check of the saved file is kept there, where that
// check can tell the saved page is the page read here.
struct KnownPageTexts;
void verify_page_redacted(mupdf::Page& page, const std::vector<PageRect>& rects, const DrawnText& before,
                          KnownPageTexts* known = nullptr);

} // namespace umbraveil
