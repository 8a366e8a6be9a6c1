// Applying a page's boxes so that what lies under them leaves the file, and proving it did.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "mupdf/MuPdf.h"
#include "rewrite/DrawnText.h"
#include "rewrite/ReasonLabels.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// Removes what lies under `rects` (page space) from the page for good: characters, image pixels,
// line art they touch and annotations they meet; leaves a black box over each. `drawn`, when
// given, is what the page as it stands drew while its text was read, and is taken as the glyphs
// before instead of running the page once more.
//
// The page's new content is held deflated; with `pack_aside`, it is deflated on another core
// while the caller goes on (reading the page back), and put in place by put_packed_content.
struct ContentPacking;
// The page drawn in grey at a low resolution without its text, annotations and widgets included.
struct PagePicture {
    int width = 0, height = 0;
    float scale = 0; // pixels per point
    std::vector<unsigned char> pixels;
};
struct AppliedPage {
    // The glyphs the page drew before (when asked for), for the check after applying; without
    // those of annotations that went whole, which are reported instead.
    DrawnText before;
    // Annotations under the boxes that could not be drawn into the page and went whole.
    int annotations_removed_whole = 0;
    // What the page drew before (when asked for), where annotations that went whole and the
    // black boxes and the pictures blanked under them lie (their own pixels outside the boxes
    // are copied as they were), for the check of everything drawn outside the boxes.
    PagePicture picture;
    std::vector<PageRect> gone_whole;
    std::vector<PageRect> boxes;
    // The new content on its way through another core; none once in place.
    std::shared_ptr<ContentPacking> packing;
    // The reasons written inside the boxes, which the check after applying reads as ours.
    std::vector<ReasonLabel> labels;
};
// `reasons[i]`, when given and not empty, is written inside `rects[i]` where it fits.
AppliedPage apply_page_redactions(mupdf::Page& page, const std::vector<PageRect>& rects, bool record = true,
                                  DrawnText* drawn = nullptr, bool pack_aside = false,
                                  const std::vector<std::string>& reasons = {});

// Puts the page's new content, deflated aside, in place of what is held in full. The page must
// not have been changed since it was applied.
void put_packed_content(mupdf::Page& page, AppliedPage& applied);

// Runs the page again after its redactions were applied; throws std::runtime_error naming the
// page when any character is still drawn inside a redacted rectangle, when a shape (a glyph drawn
// as an outline) still lies under one, or when a glyph of `before` that lay clear of every
// rectangle is no longer drawn with the same character, at the same place and in the same way.
// With `known`, what the page reads for the check of the saved file is kept there, where that
// check can tell the saved page is the page read here. The characters of `labels` are the
// reasons written on the boxes: each must read exactly as its reason, inside its own slot, and
// anything else there fails the page as page text would.
struct KnownPageTexts;
// `settle` is called once the page has been run, before anything of it is kept (its content's
// final bytes count for what is kept).
void verify_page_redacted(mupdf::Page& page, const std::vector<PageRect>& rects, const DrawnText& before,
                          KnownPageTexts* known = nullptr, const std::function<void()>& settle = {},
                          const std::vector<ReasonLabel>& labels = {});

// Draws the page as it now stands and throws std::runtime_error naming the page when anything
// drawn outside the redacted rectangles, the black boxes and the annotations removed whole
// (grown by a small margin) is no longer drawn as it was in `applied.picture`: a background, a
// picture, a line, the look of an annotation or a widget. Does nothing when no picture was taken:
// a page whose resources hold only fonts and that has no annotations is left to the glyph and
// shape checks.
void verify_page_drawing(mupdf::Page& page, const std::vector<PageRect>& rects, const AppliedPage& applied);

} // namespace umbraveil
