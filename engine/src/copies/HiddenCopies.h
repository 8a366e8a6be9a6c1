// Copies of redacted texts that a PDF keeps where no page shows them: the structure tree of a
// tagged PDF, marked-content property lists, named destinations and other name trees, page
// labels, scripts and actions, associated and embedded files, form data.
#pragma once

#include "copies/RedactedFinder.h"
#include "mupdf/MuPdf.h"

namespace umbraveil {

// Removes every copy of a redacted text outside the pages' drawn text and the annotations:
// - an action (a script, a link target, an action run on opening the document or a page, a
//   step of an action chain) that holds one is taken out where it is referred to;
// - a name-tree entry whose name or value holds one goes, and so does such a key of a
//   dictionary (the old /Dests);
// - a page-label prefix or other title loses the text; a layer (optional-content group) named
//   with one is named after its place instead ("Layer 2");
// - any other entry whose string or stream holds one is removed from its dictionary (structure
//   elements' /T, /Alt, /ActualText and /E; property lists; XFA packets), so the structure
//   itself stays;
// - property lists inside content streams lose their entries that hold one.
// Files attached to objects (/AF) and embedded file streams (/EF) go whatever they hold. Throws
// PdfError when MuPDF fails.
void remove_hidden_copies(mupdf::Document& document, const RedactedFinder& finder);

} // namespace umbraveil
