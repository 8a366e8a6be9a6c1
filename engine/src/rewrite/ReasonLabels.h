// The reason a box is withheld for, written white inside it: laid out to fit the box's own area,
// drawn after the boxes with a font of its own, and known to the check after applying by where
// it stands and what it says, so that a reason never passes for page text left under a box.
#pragma once

#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// A reason as it is drawn: `slot` (page space) holds its glyphs and lies inside the area it
// labels; `text` is what a reader of the page reads there.
struct ReasonLabel {
    PageRect slot;
    std::string text;
};

// Below this size (in points) a reason is too small to read, and stays in the report alone.
inline constexpr float MIN_REASON_SIZE = 4.0f;

// Where the reasons of `areas` (page space, `reasons[i]` for `areas[i]`, empty for none) go: one
// per area that can hold its reason, in the order given. An area repeated, or whose label would
// overlap one placed before (two categories over one item), gets none; nor does a reason with a
// character the font cannot draw.
std::vector<ReasonLabel> lay_out_reasons(fz_context* ctx, const std::vector<PageRect>& areas,
                                         const std::vector<std::string>& reasons);

// Adds the font the reasons are drawn in to the page's resources and returns the instructions
// that draw `labels`, to follow the boxes. `page_ctm` maps the page's user space to page space.
// Empty when there is nothing to draw. Throws PdfError.
std::string reason_instructions(fz_context* ctx, pdf_page* page, fz_matrix page_ctm,
                                const std::vector<ReasonLabel>& labels);

// Whether the characters read inside `label`'s slot, in order and white space aside, are its
// reason and nothing else.
bool reads_as_label(const ReasonLabel& label, const std::u32string& read);

} // namespace umbraveil
