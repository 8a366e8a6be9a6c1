// Patterns for text that OCR read off a scan. OCR turns the separators inside numbers into stray
// dots, tildes or doubled marks, splits a digit group with a space, reads a digit as a look-alike
// letter and puts spaces around the dots and the at sign of an address; the built-in patterns,
// made for born-digital text, then reject the item although a person reads it at once. These
// patterns accept what OCR does to each category and are used on OCR text only, beside the
// built-in ones, whose results stay as they are.
#pragma once

#include <string>
#include <vector>

#include "umbraveil/Pattern.h"

namespace umbraveil {

// The OCR-tolerant patterns of a built-in category ("SSN", "Phone", "Email", "Credit Cards"); none
// for any other key. Compiled once, read-only afterwards.
const std::vector<Pattern>& ocr_tolerant_patterns(const std::string& category);

} // namespace umbraveil
