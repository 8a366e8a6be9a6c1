// Prepares a page so that MuPDF 1.21 can redact it without harming other pages or leaving text
// behind: the page gets content of its own, and form XObjects are drawn in a way its redaction
// filter transforms correctly.
#pragma once

#include "mupdf/MuPdf.h"

namespace umbraveil {

// The content stream that isolation gave a page: the object number, or 0 when it made none.
struct IsolatedContent {
    int num = 0;
};

// Call on a page that is about to have its redactions applied. Throws PdfError on MuPDF failure.
IsolatedContent isolate_page_content(mupdf::Page& page);

// Deletes the stream isolation gave the page once the page no longer draws it. Redaction puts
// content of its own in its place, and until the file is saved the stream would otherwise stay
// in memory uncompressed; nothing but the page refers to it. Throws PdfError on MuPDF failure.
void release_isolated_content(mupdf::Page& page, IsolatedContent content);

} // namespace umbraveil
