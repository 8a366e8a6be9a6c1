// Pictures that MuPDF cannot load, kept out of the way of reading the rest of their page.
//
// A picture whose dictionary MuPDF refuses (no width, a width of zero, a soft mask that is not a
// stream, data that is no image at all) stops MuPDF's interpreter, so one such picture would
// leave its whole page unreadable, although a viewer shows everything else on it. A stand-in
// takes its place in MuPDF's resource store: it is placed and measured like any picture, so the
// page's text is read and what covers the picture is known, but asking for its pixels fails. A
// redaction that reaches into it therefore fails its page with the reason, and one that does not
// leaves the picture in the file as it was.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace umbraveil::mupdf {

enum class StandIn {
    Refused,       // asking for its pixels fails: for everything that reads or rewrites the page
    DrawnAsNothing // for a picture of the page to look at, and nothing else
};

// Puts a stand-in of `kind` in the store for every picture that the page, its forms and its annotations'
// appearances draw by name and that cannot be loaded. C-style: to be called under MuPDF's error
// handling; it throws only when memory runs out or the work is cancelled.
// A document's store must only ever hold one kind.
void stand_in_for_undrawable_pictures(fz_context* ctx, pdf_page* page, StandIn kind = StandIn::Refused);

// Whether `image` is such a stand-in.
bool is_undrawable(const fz_image* image);

} // namespace umbraveil::mupdf
