// Applying a page's redactions: its content is rewritten without what lies under the redacted
// rectangles (ContentRewrite), and a black box is drawn over each.
//
// The rectangles are plain data, sorted by their top edge, so each glyph is tested only against
// those near it. What is removed:
// - a glyph whose centre lies in a rectangle, or whose ink (trimmed at its edges) reaches under
//   one; glyphs of neighbouring lines, whose boxes overlap the rectangle but whose ink does not,
//   stay;
// - an image inside a rectangle goes; one that a rectangle meets has the pixels under it painted
//   white (its soft mask opaque there), decoded and stored anew, and is drawn by name even when
//   it was inline;
// - a subpath whose ink lies under a rectangle (a glyph drawn as an outline, a shape of the item)
//   leaves the path that paints or clips with it; rules and backgrounds that reach beyond the
//   rectangle stay, and the box covers them;
// - forms that hold something under a rectangle are drawn from a rewritten copy for this drawing;
//   patterns, soft masks and Type3 glyphs are not followed (the check after applying catches text
//   and shapes that stay in them);
// - the boxes are drawn last, in reading order: one per gap in the text, from the kept glyph
//   before it to the kept glyph after it, and each rectangle that no such box covers;
// - a rectangle's reason, when it has one that it can hold, is written white inside it after all
//   the boxes (ReasonLabels).
#pragma once

#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "rewrite/ReasonLabels.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// What rewriting a page's content drew by design: in page space, the black boxes' bounds and those
// of the pictures drawn from a copy blanked under them, and the reasons written inside the boxes.
struct RedactedContent {
    std::vector<PageRect> boxes;
    std::vector<ReasonLabel> labels;
};

// Rewrites the page's content without what lies under `rects` (page space) and draws the boxes,
// with `reasons[i]` (empty for none) written inside `rects[i]`.
// Redaction annotations already on the page are applied with them and removed, as MuPDF applies
// every redaction annotation of a page. Throws PdfError naming the page when the content cannot
// be rewritten.
RedactedContent redact_page_content(mupdf::Page& page, const std::vector<PageRect>& rects,
                                    const std::vector<std::string>& reasons = {});

// Where the redaction annotations already on the page lie, in page space: they are applied with
// the page's own rectangles, so the annotations over them go too.
std::vector<PageRect> marked_redaction_rects(mupdf::Page& page);

} // namespace umbraveil
