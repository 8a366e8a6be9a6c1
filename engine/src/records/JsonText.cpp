/*
 * Appends strings and floating-point numbers to a text as JSON. Strings are decoded character by
 * character and encoded again, with escapes for quotes, backslashes, control characters and the
 * separators U+2028 and U+2029. Because line breaks are always escaped, a string never splits a
 * line in formats that hold one object per line.
 */
#include "umbraveil/JsonText.h"

#include <cmath>
#include <stdexcept>

#include "text/Utf8.h"

namespace umbraveil {

namespace {

// Kept generic so that a float is written with the fewest digits that restore a float: 0.1f comes
// out as 0.1, while widened to double first it would be 0.10000000149011612.
template <class F> void append_real(std::string& out, F value)
{
    if (!std::isfinite(value)) throw std::invalid_argument("JSON has no number for infinity or NaN");
    char digits[40];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_escape(std::string& out, char32_t cp)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0xF];
}

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8::decode(text, i, cp);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case 0x7F:
        case 0x2028:
        case 0x2029:
            append_escape(out, cp);
            break;
        default:
            if (cp < 0x20)
                append_escape(out, cp);
            else
                utf8::append(out, cp);
        }
        i += len;
    }
    out += '"';
}

std::string json_string(std::string_view text)
{
    std::string out;
    // Room for the text and its two quotes; escapes may make it grow further.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

void append_json_number(std::string& out, float value)
{
    append_real(out, value);
}

void append_json_number(std::string& out, double value)
{
    append_real(out, value);
}

} // namespace umbraveil
