// Pictures that MuPDF cannot load, kept out of the way of reading the rest of their page.
//
// A picture whose dictionary MuPDF refuses (no width, a width of zero, a soft mask that is not a
// stream, data that is no image at all) stops MuPDF's interpreter, so one such picture would
// leave its whole page unreadable, although a viewer shows everything else on it. A stand-in
// takes its place in MuPDF's resource store: it is placed like any picture and drawn as nothing,
// as viewers show it, so the rest of the page is read, drawn and checked. Its pixels cannot be
// painted over, so a redaction that reaches into it fails its page with the reason (the redaction
// filter asks is_undrawable()); one that does not leaves the picture in the file as it was.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace umbraveil::mupdf {

// Puts a stand-in in the store for every picture that the page, its forms and its annotations'
// appearances draw by name and that cannot be loaded. C-style: to be called under MuPDF's error
// handling; it throws only when memory runs out or the work is cancelled.
void stand_in_for_undrawable_pictures(fz_context* ctx, pdf_page* page);

// Whether `image` is such a stand-in, and why the picture could not be loaded.
bool is_undrawable(const fz_image* image);
const char* undrawable_reason(const fz_image* image);

} // namespace umbraveil::mupdf
