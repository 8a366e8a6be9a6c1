// Pictures given in place of a PDF (a fax TIFF, a phone's JPEG, a PNG): each image of the file
// becomes an image-only page of a PDF made in memory, at the picture's own resolution, so that
// the run reads it by OCR and redacts it as any scanned page. Only the pixels are carried over:
// none of the picture's EXIF, XMP, GPS position, ICC profile or comments reaches the PDF.
#pragma once

#include <string>

#include "mupdf/MuPdf.h"

namespace umbraveil {

// Whether the file at `path` is named as a picture (PNG, JPEG or TIFF) rather than a PDF.
bool is_picture_path(const std::string& path);

// The document a run reads at `path`: the PDF itself, or the PDF made of a picture. Whatever
// shows or redacts an input opens it through here, so that each sees the same pages.
mupdf::Document open_input_document(fz_context* ctx, const std::string& path);

// The resolution of a picture that states none, as scanners commonly write.
inline constexpr int kPictureDefaultDpi = 300;

// The PDF of the picture at `path`: one page per image, in the file's order (each page of a
// multi-page TIFF), each the image's size at its stated resolution, turned as its orientation
// says. Throws PdfError with MuPDF's reason when the file cannot be decoded as a picture.
mupdf::Document picture_document(fz_context* ctx, const std::string& path);

} // namespace umbraveil
