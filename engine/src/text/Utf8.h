// UTF-8 as the engine reads it: one lenient decoder for text from any source (page text, OCR,
// PDF strings, user input), where a broken sequence stands for U+FFFD instead of failing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace umbraveil::utf8 {

// Decodes the code point that starts at byte `i`; returns the bytes it took (at least 1). A
// broken, overlong or surrogate sequence gives U+FFFD and takes one byte.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp);

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void append(std::string& out, char32_t cp);

// The text with every broken sequence replaced by U+FFFD; valid text comes back unchanged.
std::string sanitize(std::string_view text);

// All code points of the text, broken sequences as U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// True for the code points that count as white space when text is trimmed or split.
bool is_space(char32_t c);

// Removes white space from both ends; broken sequences become U+FFFD first.
std::string trim(std::string_view text);

} // namespace umbraveil::utf8
