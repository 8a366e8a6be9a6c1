// The last word before an output gets its name: the saved file, opened again as a new document,
// must hold no redacted text anywhere, however it was redacted.
#pragma once

#include <string>

#include "copies/RedactedFinder.h"

namespace umbraveil {

// Searches the PDF at `path` for every text the finder knows: the text of every page with its
// annotations and widgets, every string and name in the file, the strings inside drawing
// instructions (property lists included), and the decoded data of every other stream apart from
// pictures, font programs, colour profiles, functions and shadings, whose bytes are no text; of
// a JPEG picture, its comments and metadata segments; of a character map, what it maps to.
// Throws std::runtime_error naming the first place where one is found.
void check_saved_file(const std::string& path, const RedactedFinder& finder);

} // namespace umbraveil
