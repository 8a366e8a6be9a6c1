// The steps of redacting a page that the document run uses besides the engine's own operations.
#pragma once

#include <string>
#include <vector>

#include "MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

// Every occurrence of `needle` on the text page (case ignored), one rectangle per line it spans.
std::vector<HitRect> search_page(const mupdf::TextPage& text_page, const std::string& needle);

// The characters of the text page that lie inside `rect`.
std::string text_in_rect(const mupdf::TextPage& text_page, const HitRect& rect);

// Removes from the page every annotation and widget whose area meets a redacted rectangle, with
// its pop-up; a widget takes its form field (and the field's value) with it.
void remove_annotations_under(mupdf::Page& page, const std::vector<HitRect>& rects);

// Runs the page again after its redactions were applied; throws std::runtime_error naming the
// page when any character is still drawn inside a redacted rectangle.
void verify_page_redacted(mupdf::Page& page, const std::vector<HitRect>& rects);

// Annotations, links and form fields anywhere in the document whose text, target or value holds
// a redacted text are removed; outline titles lose that text.
void remove_redacted_text_elsewhere(mupdf::Document& document, const RedactedTexts& redacted);

} // namespace umbraveil
