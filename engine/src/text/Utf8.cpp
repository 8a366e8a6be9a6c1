/*
 * Turns UTF-8 bytes into code points and back, with U+FFFD in place of whatever is not valid.
 * decode reads a single code point, and sanitize, code_points and trim step through a text with
 * it; append writes one. A broken sequence advances by one byte, so a scan resumes at the very
 * next byte and cannot stall. No state is kept between calls.
 */
#include "text/Utf8.h"

namespace umbraveil::utf8 {

std::size_t decode(std::string_view text, std::size_t i, char32_t& cp)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Read without a range check, so i must be below text.size().
    const unsigned char c = s[i];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len = 0;
    char32_t v = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        v = c & 0x07;
    }
    // A byte that fits none of the forms above, such as a stray continuation byte, leaves len at
    // 0. A sequence cut off by the end of the text fails here, before its missing bytes would be
    // read.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            ok = false;
        else
            v = (v << 6) | (s[i + k] & 0x3F);
    }
    if (ok) {
        // The smallest value that needs each length, indexed by len: C0 AF decodes to 0x2F, below
        // 0x80, and is refused as overlong.
        static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = v >= min_for_len[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    }
    if (!ok) {
        cp = 0xFFFD;
        return 1;
    }
    cp = v;
    return len;
}

void append(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string sanitize(std::string_view text)
{
    // Page text is nearly always valid already: runs of it are copied whole, and only a byte
    // that begins no valid sequence is replaced.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = decode(text, i, cp);
        // The length tells a broken byte from a U+FFFD that the text itself holds: that one takes
        // three bytes and stays in the run being copied.
        if (cp == 0xFFFD && len == 1) {
            out.append(text.substr(copied, i - copied));
            append(out, cp);
            copied = i + 1;
        }
        i += len;
    }
    out.append(text.substr(copied));
    return out;
}

std::vector<char32_t> code_points(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    char32_t cp;
    for (std::size_t i = 0; i < text.size(); i += decode(text, i, cp)) {
        decode(text, i, cp);
        out.push_back(cp);
    }
    return out;
}

bool is_space(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (c >= 0x2000 && c <= 0x200A) || (c >= 0x1C && c <= 0x1F);
    }
}

std::string trim(std::string_view text)
{
    const std::string s = sanitize(text);
    std::size_t begin = 0, end = s.size();
    char32_t cp;
    while (begin < end) {
        const std::size_t len = decode(s, begin, cp);
        if (!is_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        // Steps back over continuation bytes to the lead byte of the last character. This relies
        // on the text having been sanitized, so that every continuation byte belongs to a valid
        // sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        decode(s, start, cp);
        if (!is_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

} // namespace umbraveil::utf8
