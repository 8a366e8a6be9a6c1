// Rewriting a page's drawing instructions without what lies under its redaction areas, and
// byte for byte as they were everywhere else.
//
// MuPDF 1.21's content filter re-emits the whole stream from its own model of the graphics
// state, and that model loses things: a text object that is removed whole leaves its offset
// pending into the next `BT`, text state set outside `BT` before a form is drawn is dropped, and
// the gap kept for removed glyphs ignores character and word spacing. Here only the instructions
// that change are touched: a text-showing operator that loses glyphs becomes a `TJ` whose numbers
// keep the removed advance (spacing, scaling and size included), a form that holds redacted
// content is drawn from a rewritten copy, a picture under an area is replaced or left out, and the
// subpaths of a path whose ink lies under an area (digits drawn as outlines) are taken out of it.
// State operators are never moved, merged or dropped. Positioning operators stay as they were
// except in a gap (a run of removed glyphs): what there only placed or showed removed glyphs is
// replaced by one move to where the next kept glyph starts, so that no pen stop, operand or
// number inside the gap tells the width of a removed letter or word; a line operator after such
// a move is restated from where the move left the line. A marked-content property list that gives
// a text in place of its glyphs (/ActualText, /Alt, /E) loses that text when any of them goes.
#pragma once

#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "mupdf/RectIndex.h"

namespace umbraveil {

// The redacted areas in the page's default user space (PDF coordinates).
struct RedactedAreas {
    std::vector<fz_quad> quads;
    RectIndex index; // the quads' bounding rectangles
};

// What a picture drawn with `ctm` becomes. C-style (runs under a guarded call): returns null
// when no area meets it, sets `*wholly` when an area covers all of it, and otherwise returns a
// new picture with the covered pixels blanked.
using ImageRedactor = fz_image* (*)(fz_context* ctx, const RedactedAreas& areas, fz_matrix ctm, fz_image* image,
                                    int* wholly);

// Whether a subpath whose ink spans `ink` lies under `area`, both in one space. The area is grown a
// little first: it was placed on what OCR or the text layer saw, and the outline of a glyph
// reaches a pixel or two beyond the ink that OCR bounds. A subpath that reaches further out, a rule
// or a background or an underline running past the item, is no part of it and stays under the box;
// so does one that lies only in the margin, clear of the area itself.
bool shape_lies_under(const fz_rect& ink, const fz_rect& area);
// How far beyond `area` such a subpath may reach.
float shape_slack(const fz_rect& area);

// How far the ink of a stroke of `line_width` reaches beyond its path under `ctm`.
float stroke_spread(float line_width, fz_matrix ctm);

// A device for the read-back after applying: it passes text on to `target` (which may be null)
// and counts the subpaths filled, stroked or clipped with whose ink lies under one of `areas`,
// rectangles that are exactly an area (the black boxes) and clips that are rectangles (a form's
// box, or what stands for a clip that was removed) aside. The subpaths that MuPDF hands a device are those of the
// page's content, its forms, the annotations drawn into it and the cells of its patterns. C-style: made and used under
// a guarded call, with `areas` kept until it is dropped; read with `shapes_under_areas`.
fz_device* new_shape_finder(fz_context* ctx, fz_device* target, const RectIndex& areas);
int shapes_under_areas(fz_device* finder);

// A number as a content stream writes it, whatever the locale.
std::string number_text(double value);

// The box over one gap in a line of text: `rect` in the coordinates of `frame`, which maps the
// line's text space (x along the line, the baseline at y 0) to the page's default user space.
struct GapBox {
    fz_matrix frame;
    fz_rect rect;
};

struct RewrittenContent {
    std::string content; // the page's instructions, with every q it opened closed again
    bool changed = false;
    std::vector<GapBox> gap_boxes; // in the order their gaps were met
    // Where pictures drawn from a copy blanked under the areas lie (PDF space): a copy drawn
    // at another size is sampled otherwise than the picture it was made from.
    std::vector<fz_rect> blanked_pictures;
};

// The page's content without what lies under `areas`, its graphics state restored at the end so
// that boxes can be drawn after it. New forms and pictures are added to the document and to the
// resources that name them. Throws PdfError.
RewrittenContent rewrite_page_content(fz_context* ctx, pdf_page* page, const RedactedAreas& areas,
                                      ImageRedactor redact_image);

} // namespace umbraveil
