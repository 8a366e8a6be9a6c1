// Clearing what a document says about itself, step by step.
#pragma once

#include <cstddef>

#include "mupdf/MuPdf.h"

namespace umbraveil {

struct ScrubStep {
    void (*action)(fz_context*, pdf_document*); // C style: runs inside a guarded MuPDF call
    const char* what;                           // what it clears, for the failure message
};

// Runs the steps in order. A step that fails throws PdfError naming what it could not clear:
// the run then fails instead of reporting the document as cleared.
void run_scrub_steps(mupdf::Document& document, const ScrubStep* steps, std::size_t count);

// Empties the document information, removes embedded files, metadata and attached files.
void scrub_metadata(mupdf::Document& document);

} // namespace umbraveil
