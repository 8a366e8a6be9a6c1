// What a run does for the categories a user turns on: it looks for them on each page after the
// built-in ones and the custom words, and, when names are among them, reads every page before
// finding anything, so that a name met on a later page is known on the first.
#pragma once

#include <optional>
#include <vector>

#include "OcrReadAhead.h"
#include "PageSteps.h"
#include "PersonNames.h"

namespace umbraveil {

// The pages' texts in order, as OcrReadAhead gives them. With `names_first`, every page is read
// (and OCR run) when this is made, and kept until it is asked for.
class DocumentTexts {
public:
    DocumentTexts(mupdf::Document& document, const LogCallback& log_callback, int workers, bool names_first);

    // The text of `page`; pages are asked for one after another from the first.
    PageText text_of(mupdf::Page& page);

    // The names found on any page; none unless read with `names_first`.
    const KnownNames& names() const { return names_; }

private:
    OcrReadAhead reader_;
    std::vector<std::optional<PageText>> read_;
    KnownNames names_;
};

// Adds the matches of each optional category in `categories` (others are passed over) to
// `marks`, in table order; names are those of `names`.
void add_optional_redactions(const PageText& text, const std::vector<Category>& categories, const KnownNames& names,
                             PageMarks& marks);

} // namespace umbraveil
