// Reading structured text pages: the plain text in reading order and the words on a page.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "run/PageSteps.h"

namespace umbraveil {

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
