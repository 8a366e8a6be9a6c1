// Prepares a page so that MuPDF 1.21 can redact it without harming other pages or leaving text
// behind: the page gets content of its own, and form XObjects are drawn in a way its redaction
// filter transforms correctly.
#pragma once

#include "mupdf/MuPdf.h"

namespace umbraveil {

// Call on a page that is about to have its redactions applied. Throws PdfError on MuPDF failure.
void isolate_page_content(mupdf::Page& page);

} // namespace umbraveil
