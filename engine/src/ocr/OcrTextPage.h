// Reads a page with Tesseract and turns what it recognised into a MuPDF structured-text page in
// page coordinates, so that MuPDF's search and text-in-rectangle work on it as on native text.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mupdf/MuPdf.h"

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

// The same in three steps, so that recognition can run on another thread: only the middle one
// uses Tesseract, and it touches no MuPDF object.

// A page drawn for OCR, as plain pixels that belong to no MuPDF context.
struct OcrImage {
    std::vector<unsigned char> samples; // empty when nothing can be drawn on the page
    int width = 0, height = 0, components = 0, stride = 0;
    int x = 0, y = 0; // the pixmap's origin in pixels
    fz_rect bounds{}; // the page's bounds in points
    int dpi = kOcrDpi;
    // Only the words centred here, in page points, are taken: a tile's neighbours read the rest.
    fz_rect keep = fz_infinite_rect;
    // A whole scanned page may lie in the feeder or the phone any way round; a piece of a typed
    // page is read as it stands.
    bool any_orientation = false;
};
// Renders the page at 300 dpi. Throws PdfError naming the page when it cannot be drawn.
OcrImage render_for_ocr(mupdf::Page& page);

// What Tesseract recognised on a page, as plain data.
struct RecognisedPage;
struct RecognisedPageDeleter {
    void operator()(RecognisedPage* page) const;
};
using RecognisedPagePtr = std::unique_ptr<RecognisedPage, RecognisedPageDeleter>;

// What a page with nothing drawn on it holds: nothing, known without asking Tesseract.
RecognisedPagePtr nothing_recognised();

// One Tesseract instance with its language data loaded once, for one thread at a time.
class OcrReader {
public:
    // Throws OcrEngineError when the language data cannot be loaded.
    OcrReader(const std::string& languages, const std::string& tessdata_dir);
    ~OcrReader();
    OcrReader(const OcrReader&) = delete;
    OcrReader& operator=(const OcrReader&) = delete;
    RecognisedPagePtr read(const OcrImage& image);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The text page, in page points, of what was recognised on `image`.
mupdf::TextPage ocr_text_page(fz_context* ctx, const OcrImage& image, const RecognisedPage& recognised);

// One text page of what was recognised on several pieces of one page (`pieces[i]` drawn as
// `drawn[i]`, at any resolution), each piece's words where their tiles own them.
mupdf::TextPage pieces_text_page(fz_context* ctx, fz_rect bounds, const std::vector<OcrImage>& drawn,
                                 const std::vector<const RecognisedPage*>& pieces);

} // namespace umbraveil
