// Boxing the names a document is known to hold on one of its pages. A name is looked for as
// whole words with its letter case: "Lee" is a name in "Mr Lee" and nothing in "Leeds".
#pragma once

#include "mupdf/MuPdf.h"
#include "text/PageMarks.h"
#include "text/PersonNames.h"

namespace umbraveil {

// Adds a names match for every whole-word occurrence of a known name's forms on the page that
// reaches a rectangle no earlier match reached; an occurrence inside rectangles taken already
// (the surname inside the whole name) is the same item, not one of its own.
void add_name_redactions(mupdf::TextPage& text_page, const KnownNames& names, PageMarks& marks);

} // namespace umbraveil
