// The patterns of the categories a user turns on that a pattern and a check can find: phone
// numbers in international form, IBANs, dates of birth and IP addresses. Names need the whole
// document and have their own unit.
#pragma once

#include <string_view>

#include "umbraveil/Category.h"
#include "umbraveil/Pattern.h"

namespace umbraveil {

// Throws std::invalid_argument for a category that has no such pattern. Compiled once,
// read-only afterwards.
const Pattern& optional_pattern(Category category);

// The country's length and the mod-97 check of ISO 13616; spaces are ignored.
bool is_valid_iban(std::string_view text);

} // namespace umbraveil
