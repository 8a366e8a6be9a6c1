// Pattern matching over code points with Unicode classes, and the built-in category patterns.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "TextUtil.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

// Owns the PCRE2 code and frees it with the last shared_ptr to it. pcre2_code_free accepts null,
// so an object whose compilation failed is destroyed without harm.
struct Pattern::Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
};

// Compiles once, so that matching only reads the result. An expression PCRE2 rejects throws
// std::invalid_argument with the offset, counted in bytes, at which compilation stopped.
Pattern::Pattern(std::string_view expression, Case mode) : expression_(expression), mode_(mode)
{
    // UCP makes \d, \w and \b Unicode-aware; UTF makes the subject a sequence of code points.
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (mode == Case::Insensitive) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression_.data()), expression_.size(), options,
                                   &error, &offset, nullptr);
    if (!compiled->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("pattern does not compile at " + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    // JIT is an optimisation only; where it is unavailable the interpreter gives the same matches.
    pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
    compiled_ = std::move(compiled);
}

// The pieces are copied from the sanitised subject, so where the input held invalid UTF-8 they
// carry U+FFFD instead of the original bytes. An empty match adds an empty string.
std::vector<std::string> Pattern::find_all(std::string_view raw_subject) const
{
    std::vector<std::string> matches;
    for_each_match(raw_subject, [&](const std::string& subject, std::size_t begin, std::size_t end) {
        matches.emplace_back(subject.substr(begin, end - begin));
    });
    return matches;
}

// Copies the stretch before each match, then the replacement, and finally the tail. The
// replacement goes in literally, with no group references: \d+ replaced by "#" turns "a12b3" into
// "a#b#".
std::string Pattern::replace_all(std::string_view raw_subject, std::string_view replacement) const
{
    // Sanitising is idempotent, so the offsets reported below index this same text.
    const std::string subject = sanitize_utf8(raw_subject);
    std::string out;
    std::size_t copied = 0;
    for_each_match(subject, [&](const std::string&, std::size_t begin, std::size_t end) {
        out.append(subject, copied, begin - copied);
        out.append(replacement);
        copied = end;
    });
    out.append(subject, copied, std::string::npos);
    return out;
}

// Calls visit for each match from left to right, without overlaps. The offsets are bytes into the
// sanitised string handed to visit, not into raw_subject, and that string lives only until this
// call returns.
void Pattern::for_each_match(std::string_view raw_subject,
                             const std::function<void(const std::string&, std::size_t, std::size_t)>& visit) const
{
    const std::string subject = sanitize_utf8(raw_subject);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
    if (!data) throw std::bad_alloc();
    struct Free {
        pcre2_match_data* d;
        ~Free() { pcre2_match_data_free(d); }
    } guard{data};

    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    PCRE2_SIZE start = 0;
    // The end itself is a valid start, so that an empty subject, or an empty match after the last
    // character, is still tried.
    while (start <= subject.size()) {
        // The whole subject is passed with a start offset, not a shortened string, so lookbehinds
        // still see the characters before start. Skipping the UTF check is allowed only because
        // the subject was sanitised above.
        int rc = pcre2_match(compiled_->code, text, subject.size(), start, PCRE2_NO_UTF_CHECK, data, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        // Other negative codes, such as a match limit being reached, are errors; treating them as
        // no match would silently drop the rest of the text.
        if (rc < 0) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(rc, message, sizeof message);
            throw std::runtime_error(std::string("matching failed: ") + reinterpret_cast<const char*>(message));
        }
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        PCRE2_SIZE begin = ovector[0], end = ovector[1];
        visit(subject, begin, end);
        if (end > begin) {
            start = end;
        } else {
            // An empty match: step over one whole code point so the next search cannot repeat it.
            start = end + 1;
            // Continuation bytes have the form 10xxxxxx. After an empty match before a two-byte
            // character at offset 0, start goes to 1 and then to 2, never into the middle of the
            // character.
            while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
                ++start;
        }
    }
}

std::string escape_literal(std::string_view text)
{
    // In UTF mode only ASCII letters and digits gain a meaning after a backslash, so escaping
    // every other ASCII character makes each one literal; non-ASCII characters are literal as is.
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (u < 0x80 && !alnum) {
            if (u == 0) {
                out += "\\x{0}";
                continue;
            }
            out += '\\';
        }
        out += c;
    }
    return out;
}

// Replaces each byte that does not begin a valid sequence with U+FFFD and moves on by one byte. A
// three-byte sequence cut short after E2 82 therefore gives two replacements. The output is always
// valid UTF-8, which for_each_match and trim_unicode depend on.
std::string sanitize_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok) {
            // The smallest code point that needs each length, indexed by that length. It rejects
            // overlong forms: C0 80 decodes to 0, below the 0x80 required of two bytes. Surrogates
            // and values above 0x10FFFF are refused as well.
            static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min_for_len[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += replacement;
            ++i;
        }
    }
    return out;
}

namespace {

const RedactionEngine::PatternTable& builtin_patterns()
{
    // The digit guards keep a pattern from taking part of a longer run: "123456789" matches SSN,
    // but nothing inside "1234567890" does. Separators are optional throughout. The card pattern
    // takes sixteen digits in fours, or fifteen grouped 4-6-5 that begin with 34 or 37.
    static const RedactionEngine::PatternTable table{
        {"SSN", Pattern(R"((?<!\d)\d{3}[- ]?\d{2}[- ]?\d{4}(?!\d))")},
        {"Phone", Pattern(R"((?<!\d)(?:\+?\d{1,3}[ .-]?)?\(?\d{3}\)?[ .-]?\d{3}[ .-]?\d{4}(?!\d))")},
        {"Email", Pattern(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)")},
        {"Credit Cards", Pattern(R"((?<!\d)(?:\d{4}[- ]?){3}\d{4}(?!\d)|(?<!\d)3[47]\d{2}[- ]?\d{6}[- ]?\d{5}(?!\d))")},
    };
    return table;
}

} // namespace

// U+200B, the zero-width space, lies just outside the range below and counts as text, while the
// control characters 0x1C to 0x1F count as space.
bool is_unicode_space(char32_t c)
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

void append_utf8(std::string& out, char32_t cp)
{
    // Surrogates and values beyond Unicode become U+FFFD, so that appending never makes the string
    // invalid.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Four, six and six bits go into the three bytes: U+20AC becomes E2 82 AC.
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

// Returns the number of bytes read. Needs i below s.size() and at the start of a character in
// valid UTF-8, since continuation bytes are not checked. A sequence running past the end is read
// as one byte, with that byte's value as cp.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp)
{
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (i + len > s.size()) len = 1;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Binding to a function-local static builds the table during this initialisation at the latest,
// whatever order other files' statics are set up in.
const RedactionEngine::PatternTable& RedactionEngine::REGEX_PATTERNS = builtin_patterns();

std::string trim_unicode(std::string_view text)
{
    // Sanitised first because decode_utf8 does not validate; the result can thus differ from the
    // input in more than its ends.
    const std::string s = sanitize_utf8(text);
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        char32_t cp;
        std::size_t len = decode_utf8(s, begin, cp);
        if (!is_unicode_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        // Walks back over continuation bytes to the lead byte, since decoding must start there.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        char32_t cp;
        decode_utf8(s, start, cp);
        if (!is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

RedactionStats RedactionEngine::_new_stats()
{
    return RedactionStats{};
}

// Joins the trimmed words into one guarded alternation: "Ann" and "C++" give
// (?<!\w)(?:Ann|C\+\+)(?!\w). Without the group, the guards would apply only to the first and last
// word.
std::optional<Pattern> RedactionEngine::_custom_pattern(const std::vector<std::string>& custom_words,
                                                        bool case_sensitive)
{
    std::string alternation;
    bool any = false;
    for (const auto& word : custom_words) {
        std::string trimmed = trim_unicode(word);
        if (trimmed.empty()) continue;
        if (any) alternation += '|';
        alternation += escape_literal(trimmed);
        any = true;
    }
    // An empty alternation would match the empty string wherever no word character touches, so
    // having no words means having no pattern.
    if (!any) return std::nullopt;
    // Guards rather than \b: a word that starts or ends with punctuation must still match
    // where spaces surround it, and never where a word character touches it.
    return Pattern("(?<!\\w)(?:" + alternation + ")(?!\\w)",
                   case_sensitive ? Pattern::Case::Sensitive : Pattern::Case::Insensitive);
}

// Spaces do not separate, so phrases survive: "Ann Lee, Bob;;" gives "Ann Lee" and "Bob". The
// separators are ASCII, so going byte by byte cannot split a multi-byte character, and trimming
// removes the carriage return of a Windows line end.
std::vector<std::string> split_custom_words(const std::string& text)
{
    std::vector<std::string> words;
    std::string piece;
    auto flush = [&] {
        std::string t = trim_unicode(piece);
        if (!t.empty()) words.push_back(std::move(t));
        piece.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n')
            flush();
        else
            piece += c;
    }
    // The last piece has no separator after it and would otherwise be lost.
    flush();
    return words;
}

} // namespace umbraveil
