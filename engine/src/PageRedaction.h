// Locating hits on a page and checking the page after its redactions were applied.
#pragma once

#include <string>
#include <vector>

#include "MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

// The characters of the text page that lie inside `rect`.
std::string text_in_rect(const mupdf::TextPage& text_page, const HitRect& rect);

// Runs the page again after its redactions were applied; throws std::runtime_error naming the
// page when any character is still drawn inside a redacted rectangle.
void verify_page_redacted(mupdf::Page& page, const std::vector<HitRect>& rects);

} // namespace umbraveil
