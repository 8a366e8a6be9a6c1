// Clearing what a document says about itself, step by step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "MuPdf.h"

namespace umbraveil {

struct ScrubStep {
    void (*action)(fz_context*, pdf_document*); // C style: runs inside a guarded MuPDF call
    const char* what;                           // what it clears, for the failure message
};

// Runs the steps in order. A step that fails throws PdfError naming what it could not clear:
// the run then fails instead of reporting the document as cleared.
void run_scrub_steps(mupdf::Document& document, const ScrubStep* steps, std::size_t count);

// Drops the comments and application segments (EXIF, XMP, ICC profiles, ...) from every JPEG
// picture of the document, without decoding it. Throws PdfError when MuPDF fails.
void strip_jpeg_metadata(mupdf::Document& document);

// The comments and application segments still in the JPEG picture of stream `num`, as views
// into `storage`; empty when the stream holds no JPEG picture or none is left.
std::vector<std::string_view> jpeg_metadata_of(fz_context* ctx, pdf_document* doc, int num, std::string& storage);

} // namespace umbraveil
