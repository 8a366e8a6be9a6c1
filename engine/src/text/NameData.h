// The given names and surnames the names category knows, read at build time from the person
// data of Debian's python3-fake-factory (many languages; see the README). Only capitalised
// one-word names are kept.
#pragma once

#include <cstddef>
#include <string_view>

namespace umbraveil::name_data {

// Exactly as written: "Maria", not "maria" or "MARIA".
bool is_given_name(std::string_view word);
bool is_surname(std::string_view word);
std::size_t given_name_count();

} // namespace umbraveil::name_data
