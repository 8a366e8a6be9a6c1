// Applying a page's redactions: its content is rewritten through MuPDF's content filter without
// what lies under the redacted rectangles, and a black box is drawn over each.
//
// MuPDF's own redaction runs the same filter, but tests every glyph against every quad of every
// redaction annotation, reading each quad back from the annotation's dictionary as it goes; on a
// page dense with hits that was half of a whole run. Here the rectangles are plain data, sorted
// by their top edge, and each glyph is tested only against those near it. What is removed is decided exactly as MuPDF
// 1.21 decides it:
// - a glyph goes when its box (advance by ascender and descender, through the text and drawing
//   matrices), shrunk by a tenth on each side, meets a rectangle;
// - an image inside a rectangle goes; one that a rectangle meets has the pixels under it painted
//   white (its soft mask opaque there), decoded and stored anew;
// - forms are rewritten as copies for this page; patterns, soft masks and Type3 glyphs are not
//   followed (the check after applying catches text that stays in them);
// - the boxes are drawn last, in the order of the rectangles.
#pragma once

#include <vector>

#include "MuPdf.h"
#include "PageSteps.h"

namespace umbraveil {

// Rewrites the page's content without what lies under `rects` (page space) and draws the boxes.
// Redaction annotations already on the page are applied with them and removed, as MuPDF applies
// every redaction annotation of a page. Throws PdfError naming the page when the content cannot
// be rewritten.
void redact_page_content(mupdf::Page& page, const std::vector<HitRect>& rects);

// Where the redaction annotations already on the page lie, in page space: they are applied with
// the page's own rectangles, so the annotations over them go too.
std::vector<HitRect> marked_redaction_rects(mupdf::Page& page);

} // namespace umbraveil
