// A page's text as the run holds it (its own, or what OCR read), and how it is read: the plain
// text in reading order, the words, and whether the page is a scan.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "ocr/UnexplainedInk.h"
#include "rewrite/DrawnText.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

struct ImagePresence {
    bool image_found = false;
    double coverage = 0.0; // share of the page area covered by images, 0..1
};

// The text of one page and the structured-text page that hits are located in.
struct PageText {
    PageText();
    PageText(PageText&&) noexcept;
    PageText& operator=(PageText&&) noexcept;
    ~PageText();

    std::string text;
    std::unique_ptr<mupdf::TextPage> ocr_text_page; // set only when the text came from OCR
    bool used_ocr = false;
    // The page's own text with annotations and widgets; searched when there is no OCR page.
    std::unique_ptr<mupdf::TextPage> native_text_page;
    // Whether the page draws pictures: a scan with a text layer is read by its text.
    bool has_images = false;
    // On a page read by its own text: the ink that the text does not explain, and what OCR read
    // there (no page when there was nothing to read).
    InkSurvey ink;
    std::unique_ptr<mupdf::TextPage> ink_text_page;
    std::string ink_text;
    // The glyphs the page drew in the run that read its text, so that applying need not run the
    // page again to know what it drew before; none where they were not kept.
    std::optional<DrawnText> drawn;

    mupdf::TextPage& search_page() const { return ocr_text_page ? *ocr_text_page : *native_text_page; }
};

// The page's text: its own, or what OCR reads on a scan. Throws OCRUnavailableError, after its
// log line, when a scan cannot be read.
PageText extract_page_text(mupdf::Page& page, const LogCallback& log_callback, bool keep_glyphs = true);
bool page_needs_ocr(mupdf::Page& page, const std::string& native_text);
ImagePresence page_image_presence(mupdf::Page& page);

// Blocks top to bottom, then left to right; a line feed after each line and after each block.
std::string plain_text(const mupdf::TextPage& page);

int word_count(const mupdf::TextPage& page);

// Page text with its lines joined up, so that a phrase or a number broken over two lines reads
// as it would on one: a line break becomes a space, or nothing after a hyphen or an at sign,
// where a number or an address was broken at its separator. MuPDF's search sees a space at
// every line end, so `tight` (offsets into `text`) says where a space must be put back into
// what is searched for.
struct JoinedText {
    std::string text;
    std::vector<std::size_t> tight;
};
JoinedText join_lines(const std::string& page_text);

// The decision whether a page is a scan; `words` is asked only when the rule needs the count
// and may throw, in which case the text's white-space pieces are counted instead.
bool scanned_page_rule(const ImagePresence& presence, const std::string& native_text,
                       const std::function<int()>& words);

// A page's text is read in up to three steps, so that OCR can run apart from the rest:
// the page's own text, run once; `scanned` says whether the page is to be read by OCR instead.
// With `keep_glyphs`, the same run records the glyphs the page draws, for a run that applies.
PageText read_own_text(mupdf::Page& page, bool& scanned, bool keep_glyphs = true);

// For a scanned page, or one with ink its text does not explain: where OCR finds its languages.
// Logs that OCR runs, and why; throws OCRUnavailableError when it cannot.
struct OcrLanguages {
    std::string languages;
    std::string directory;
};
enum class OcrReason { ScannedPage, UnexplainedInk };
OcrLanguages prepare_ocr(const LogCallback& log_callback, OcrReason reason = OcrReason::ScannedPage);

// Makes the OCR text page that `read` builds the page's text; its failures become
// OCRUnavailableError.
void take_ocr_text(PageText& text, const std::string& languages, const std::function<mupdf::TextPage()>& read);
// The same for what OCR reads of the ink that the page's own text does not explain, which is
// kept beside that text.
void take_ink_text(PageText& text, const std::string& languages, const std::function<mupdf::TextPage()>& read);

} // namespace umbraveil
