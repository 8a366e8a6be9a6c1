// The steps a run takes on one page: reading its text (by OCR on a scan), finding what is to be
// blacked out, and applying it; and the step on the whole document before it is saved.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DrawnText.h"
#include "MuPdf.h"
#include "UnexplainedInk.h"
#include "umbraveil/PageRect.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

struct ImagePresence {
    bool image_found = false;
    double coverage = 0.0; // share of the page area covered by images, 0..1
};

// A rectangle that MuPDF's text search returned, or that is to be blacked out.
using HitRect = PageRect;
using RectKey = std::array<double, 4>;

// The four coordinates rounded to hundredths of a point (halves to even): two rectangles with
// the same key are the same area, redacted and counted once.
RectKey rect_key(const HitRect& rect);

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

    bool read_by_ocr() const { return used_ocr || ink_text_page != nullptr; }

    mupdf::TextPage& search_page() const { return ocr_text_page ? *ocr_text_page : *native_text_page; }
};

// Texts redacted somewhere: each with the category that matched it and whether it was matched
// case-sensitively (custom words only).
struct RedactedTexts {
    struct Entry {
        std::string text;
        std::string category;
        bool case_sensitive = false;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;

    void add(std::string text, std::string category, bool sensitive)
    {
        entries.push_back({std::move(text), std::move(category), sensitive});
    }
    bool empty() const { return entries.empty(); }
};

// What one page has been found to hold: the keys of the rectangles already taken (so an area is
// blacked out and counted once, by the first category that reaches it) and the matches in order,
// each with only the rectangles it was the first to reach.
struct PageMarks {
    std::set<RectKey> keys;
    std::vector<Match> matches;
};

// The page's text: its own, or what OCR reads on a scan. Throws OCRUnavailableError, after its
// log line, when a scan cannot be read.
PageText extract_page_text(mupdf::Page& page, const LogCallback& log_callback, bool keep_glyphs = true);
bool page_needs_ocr(mupdf::Page& page, const std::string& native_text);
ImagePresence page_image_presence(mupdf::Page& page);

// Adds to `marks` a match for every occurrence of the pattern's distinct texts on the page that
// reaches a rectangle no earlier match reached. The pattern looks at `text_page` as a reader
// sees it; `page_text`, its plain text, plays no part. With `covered_is_known`, an occurrence lying
// wholly inside rectangles taken already is the same item found again (by a looser pattern, or
// a surname inside the whole name), not a match of its own.
void add_pattern_redactions(const std::string& page_text, mupdf::TextPage& text_page, const Pattern& pattern,
                            Category category, PageMarks& marks, bool case_sensitive = false,
                            bool covered_is_known = false);
// The same for texts found otherwise, each matched with its letter case.
void add_text_redactions(const std::vector<std::string>& texts, mupdf::TextPage& text_page, Category category,
                         PageMarks& marks, bool covered_is_known);

// Removes what lies under `rects` (page space) from the page for good: characters, image pixels,
// line art they touch and annotations they meet; leaves a black box over each. `drawn`, when
// given, is what the page as it stands drew while its text was read, and is taken as the glyphs
// before instead of running the page once more.
struct AppliedPage {
    // The glyphs the page drew before (when asked for), for the check after applying; without
    // those of annotations that went whole, which are reported instead.
    DrawnText before;
    // Annotations under the boxes that could not be drawn into the page and went whole.
    int annotations_removed_whole = 0;
};
AppliedPage apply_page_redactions(mupdf::Page& page, const std::vector<HitRect>& rects, bool record = true,
                                  DrawnText* drawn = nullptr);

// The characters of the text page that lie inside `rect`.
std::string text_in_rect(const mupdf::TextPage& text_page, const HitRect& rect);

// Runs the page again after its redactions were applied; throws std::runtime_error naming the
// page when any character is still drawn inside a redacted rectangle, or when a glyph of `before`
// that lay clear of every rectangle is no longer drawn with the same character, at the same
// place and in the same way.
// With `known`, what the page reads for the check of the saved file is kept there, where that
// check can tell the saved page is the page read here.
struct KnownPageTexts;
void verify_page_redacted(mupdf::Page& page, const std::vector<HitRect>& rects, const DrawnText& before,
                          KnownPageTexts* known = nullptr);

// Empties the document information, removes embedded files, metadata and attached files.
void scrub_metadata(mupdf::Document& document);

} // namespace umbraveil
