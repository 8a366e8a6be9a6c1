// Pieces of JSON text, written the same under every locale: a desktop running in German writes
// "0,5" through printf and streams, which no JSON reader takes for a number.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace umbraveil {

// A JSON string literal, quotes included. UTF-8 is kept as it is; control characters, quote and
// backslash are escaped, and so are U+2028 and U+2029, which end a line in some readers. A broken
// UTF-8 sequence is written as U+FFFD, so the result is always valid JSON.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

template <std::integral T> void append_json_number(std::string& out, T value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The shortest decimal form that reads back as exactly `value`. Throws std::invalid_argument for
// infinity and NaN, which JSON has no numbers for.
void append_json_number(std::string& out, float value);
void append_json_number(std::string& out, double value);

} // namespace umbraveil
