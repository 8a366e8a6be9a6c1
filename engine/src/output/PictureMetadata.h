// The metadata that JPEG pictures carry inside a PDF, in image streams and in inline images among
// the drawing instructions: cameras, scanners and editors leave serials, places, names and free
// text there, which no page shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mupdf/MuPdf.h"

namespace umbraveil {

// Drops the comments and application segments (EXIF, XMP, ICC profiles, ...) from every JPEG
// picture of the document, image streams and inline images alike, without decoding it. Throws
// PdfError when MuPDF fails.
void strip_jpeg_metadata(mupdf::Document& document);

// The comments and application segments left in the JPEG picture of stream `num`, with whatever
// follows its end; empty when the stream holds no JPEG picture.
std::vector<std::string> jpeg_metadata_of(fz_context* ctx, pdf_document* doc, int num);

// The same for every inline JPEG picture among the decoded drawing instructions `content`.
std::vector<std::string> inline_jpeg_metadata(fz_context* ctx, pdf_document* doc, std::string_view content);

} // namespace umbraveil
