/*
 * Reports which of the given texts occur in a document, however its writer escaped them. The
 * document is turned into three lowercased copies (as it stands, JSON escapes resolved, HTML
 * references resolved), and each text is lowercased and searched for in them as a plain substring.
 * Both decoders run on every document, whatever its format.
 */
#include "ReportPrivacy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "text/Utf8.h"

namespace fixtures {

namespace {

std::string lower_ascii(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // UTF-8 bytes can have where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// JSON's escapes resolved wherever they stand: \uXXXX (surrogate pairs joined) and the short ones.
std::string without_json_escapes(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        // Consuming the escaped character here keeps an escaped backslash followed by n from being
        // read as a newline.
        const char c = text[++i];
        if (c == 'u' && i + 4 < text.size()) {
            auto cp = static_cast<char32_t>(std::strtoul(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16));
            i += 4;
            if (cp >= 0xD800 && cp < 0xDC00 && text.substr(i + 1, 2) == "\\u" && i + 6 < text.size()) {
                const auto low =
                    static_cast<char32_t>(std::strtoul(std::string(text.substr(i + 3, 4)).c_str(), nullptr, 16));
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            umbraveil::utf8::append(out, cp);
        } else {
            const std::string_view from = "nrtbf", to = "\n\r\t\b\f";
            const std::size_t k = from.find(c);
            out += k == std::string_view::npos ? c : to[k];
        }
    }
    return out;
}

// HTML's character references resolved: the five a writer escapes with, and numeric ones.
std::string without_html_references(std::string_view text)
{
    static const std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        bool resolved = false;
        for (const auto& [name, c] : kNamed)
            if (text.substr(i, name.size()) == name) {
                out += c;
                // Stops on the semicolon, which the loop then steps past, so output is not decoded
                // again: &amp;lt; becomes &lt;.
                i += name.size() - 1;
                resolved = true;
                break;
            }
        const std::size_t end = text.find(';', i);
        // The length limit keeps a bare &# from swallowing text up to a distant semicolon; in
        // &#x1F600; the distance is 8.
        if (!resolved && text.substr(i, 2) == "&#" && end != std::string_view::npos && end - i < 12) {
            const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
            const std::string digits(text.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2)));
            umbraveil::utf8::append(out, static_cast<char32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
            i = end;
            resolved = true;
        }
        if (!resolved) out += '&';
    }
    return out;
}

} // namespace

std::vector<std::string> secrets_in(std::string_view document, const std::vector<std::string>& secrets)
{
    const std::string forms[] = {lower_ascii(document), lower_ascii(without_json_escapes(document)),
                                 lower_ascii(without_html_references(document))};
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
        const std::string wanted = lower_ascii(secret);
        // An empty text would match every document, since find returns 0 for it.
        if (wanted.empty()) continue;
        if (std::any_of(std::begin(forms), std::end(forms),
                        [&](const std::string& form) { return form.find(wanted) != std::string::npos; }))
            found.push_back(secret);
    }
    return found;
}

} // namespace fixtures
