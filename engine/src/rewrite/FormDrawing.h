// A guard against pages whose form XObjects would make redaction run without end.
#pragma once

#include "mupdf/MuPdf.h"

namespace umbraveil::mupdf {

// Throws PdfError when applying redactions to the page would not end: MuPDF 1.21's redaction
// filter follows a form XObject that draws itself until memory runs out, and forms that draw
// forms several times each multiply its work beyond any bound.
void check_form_drawing(Page& page);

} // namespace umbraveil::mupdf
