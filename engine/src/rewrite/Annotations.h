// Annotations, form fields, links and bookmarks that would keep redacted data in the file.
#pragma once

#include <vector>

#include "copies/RedactedFinder.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// Removes from the page every annotation and widget whose area meets a redacted rectangle, with
// its pop-up; a widget takes its form field (and the field's value) with it. What such an
// annotation shows is first drawn into the page's content, where the redaction then takes only
// what lies under the boxes; returns the areas (page space) of those that could not be drawn so
// and went whole (a link, which shows nothing, is not among them).
std::vector<PageRect> remove_annotations_under(mupdf::Page& page, const std::vector<PageRect>& rects);

// Annotations, links and form fields anywhere in the document that hold a redacted text, in
// their own entries, their actions, the value they show or any of their appearances, are
// removed, widgets with their fields.
void remove_redacted_text_elsewhere(mupdf::Document& document, const RedactedFinder& finder);

} // namespace umbraveil
