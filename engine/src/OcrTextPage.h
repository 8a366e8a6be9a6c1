// Reads a page with Tesseract and turns what it recognised into a MuPDF structured-text page in
// page coordinates, so that MuPDF's search and text-in-rectangle work on it as on native text.
#pragma once

#include <stdexcept>
#include <string>

#include "MuPdf.h"

namespace umbraveil {

// The resolution at which a page is rendered for Tesseract; its pixels are the unit in which OCR
// boxes are measured.
inline constexpr int kOcrDpi = 300;

// True when this build can read pages with Tesseract.
bool ocr_compiled_in();

// Tesseract could not load its language data or read the picture of a page.
class OcrEngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Renders the whole page at 300 dpi, recognises it with `languages` (e.g. "eng+deu") using the
// language data in `tessdata_dir`, and returns the text page. Throws OcrEngineError with
// Tesseract's reason when recognition cannot run, and PdfError naming the page when the page
// cannot be drawn.
mupdf::TextPage build_ocr_text_page(mupdf::Page& page, const std::string& languages, const std::string& tessdata_dir);

} // namespace umbraveil
