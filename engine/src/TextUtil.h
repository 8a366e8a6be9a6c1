// Small text helpers shared by the engine's units.
#pragma once

#include <string>
#include <string_view>

namespace umbraveil {

// Removes Unicode white space from both ends; invalid UTF-8 becomes U+FFFD first.
std::string trim_unicode(std::string_view text);

// True for the code points that count as white space when text is trimmed or split.
bool is_unicode_space(char32_t c);

// Decodes the code point of valid UTF-8 that starts at byte `i`; returns its length in bytes.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);

// Appends the UTF-8 form of a code point (invalid ones become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

} // namespace umbraveil
