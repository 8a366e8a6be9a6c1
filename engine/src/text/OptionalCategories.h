// What a run does for the categories a user turns on: it looks for them on each page after the
// built-in ones and the custom words. Names and dates of birth are known by what stands around
// them (a title, a cue), which other pages need not repeat; when the run looks for either, it
// reads every page before finding anything, so that what one page shows to be a name or a date
// of birth is blacked out on every page, and the saved file's check finds it nowhere.
#pragma once

#include <optional>
#include <vector>

#include "ocr/OcrReadAhead.h"
#include "text/PageMarks.h"
#include "text/PageText.h"
#include "text/PersonNames.h"

namespace umbraveil {

// What the whole document showed to be names and dates of birth.
struct KnownItems {
    KnownNames names;
    std::vector<Pattern> dates_of_birth; // each date found after a cue, matched whole anywhere
};

// The pages' texts in order, as OcrReadAhead gives them. When `categories` hold names or dates
// of birth, every page is read (and OCR run) when this is made, and only what it names is kept:
// a page's text is read again when it is asked for, which costs less than holding a thousand
// pages' texts at once. A page OCR read is kept whole, as reading it again would run OCR again.
class DocumentTexts {
public:
    // `own_names`: names the user listed, known whatever the pages show.
    DocumentTexts(mupdf::Document& document, const LogCallback& log_callback, int workers,
                  const std::vector<Category>& categories, bool keep_glyphs,
                  const std::vector<std::string>& own_names = {});

    // The text of `page`; pages are asked for one after another from the first.
    PageText text_of(mupdf::Page& page);

    // What any page showed; nothing unless every page was read first.
    const KnownItems& known() const { return known_; }

private:
    OcrReadAhead reader_;
    const bool keep_glyphs_;
    bool read_again_ = false;
    std::vector<std::optional<PageText>> read_;
    KnownItems known_;
};

// Adds the matches of each optional category in `categories` (others are passed over) found in
// `search_page` (a page's text, or what OCR read of its pictures) to `marks`; names and dates of
// birth also where `known` has them.
void add_optional_redactions(mupdf::TextPage& search_page, const std::vector<Category>& categories,
                             const KnownItems& known, PageMarks& marks);

} // namespace umbraveil
