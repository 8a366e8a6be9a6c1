// Objects of the file that MuPDF cannot load, dealt with before anything is changed.
#pragma once

#include "mupdf/MuPdf.h"

namespace umbraveil {

// Loads every object of the file once, before the run changes anything.
//
// The first object that MuPDF cannot parse makes it rebuild the cross-reference table from the
// file, and with it drop every object held in memory: were that to happen after the pages were
// redacted, the original pages would be saved. Loading everything first lets the rebuild happen
// while nothing can be lost.
//
// An object that still cannot be loaded (MuPDF cannot, for one, take a null out of an object
// stream) is removed: every reader, MuPDF included, reads a reference to it as null, and MuPDF's
// save, which loads every object of every object stream, would stop at it.
//
// Returns whether the document now differs from a plain opening of its file: an object was
// removed, or MuPDF rebuilt the file's table of objects on the way.
bool settle_damaged_objects(mupdf::Document& document);

} // namespace umbraveil
