// Annotations, form fields, links and bookmarks that would keep redacted data in the file.
#pragma once

#include <vector>

#include "copies/RedactedFinder.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// Removes from the page every annotation and widget whose area meets a redacted rectangle, with
// its pop-up. What such an annotation shows is first drawn into the page's content, where the
// redaction then takes only what lies under the boxes. A widget leaves only its own page and its
// field, whose value and other widgets stay (a widget that is its own field takes the field).
// Returns the areas (page space) of those that could not be drawn so and went whole (a link,
// which shows nothing, is not among them).
std::vector<PageRect> remove_annotations_under(mupdf::Page& page, const std::vector<PageRect>& rects);

// Annotations, links and widgets anywhere in the document that hold a redacted text in their
// own entries, their actions or any of their appearances are removed whole, but for a note, a
// highlight or any other annotation that is no widget whose text to read (its /Contents and rich
// text, and its pop-up's) alone held it: that text goes, and its look stays. A form field that
// holds one (its value, inherited by its kids, its default or rich-text value, its choices or
// hint) leaves the form, and is removed from the calculation order; its widgets that pages still
// show are first drawn into those pages, so what a reader sees stays as it was.
void remove_redacted_text_elsewhere(mupdf::Document& document, const RedactedFinder& finder);

} // namespace umbraveil
