// Pattern matching over code points with Unicode classes, and the built-in category patterns.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "text/CharFold.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {

namespace {

// A pattern as PCRE2 holds it.
struct Matchers {
    pcre2_code* code = nullptr;
    // The same expression compiled without UTF and UCP, for subjects that are ASCII only; null
    // where the expression itself is not ASCII or does not compile that way.
    pcre2_code* ascii = nullptr;
    // Whether JIT compiled each, which lets matching call it directly.
    bool code_jit = false, ascii_jit = false;
};

} // namespace

struct Pattern::Compiled : Matchers {
    ~Compiled()
    {
        pcre2_code_free(code);
        pcre2_code_free(ascii);
    }
};

namespace {

bool is_ascii(std::string_view text)
{
    // Eight bytes at a time: every subject is looked at before it is matched.
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080u) return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

// Holds the ovector of a match; only the whole match's bounds are read, so one pair is enough
// for any pattern (a match with more groups than pairs still matches, with rc 0). Kept per
// thread, as pages are matched many times over and allocating it each time showed. A check or a
// visitor may match another pattern on the same thread: the bounds are read out before either
// runs, so the one block serves both.
pcre2_match_data* match_data()
{
    struct Owned {
        pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
        ~Owned() { pcre2_match_data_free(data); }
    };
    thread_local Owned owned;
    if (!owned.data) throw std::bad_alloc();
    return owned.data;
}

} // namespace

Pattern::Pattern(std::string_view expression, Case mode, Check check)
    : expression_(expression), mode_(mode), check_(std::move(check))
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
    compiled->code_jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
    // Unicode-aware \d, \w and \b keep PCRE2 from skipping ahead to where a match can start: it
    // tries every position and looks up the character's properties there, several times slower
    // than with its ASCII tables. On a subject of ASCII alone, an ASCII expression means the same
    // without UTF and UCP: ASCII's digits, word characters, spaces, POSIX classes and letter
    // cases are the same in both, and the characters where Unicode differs (such as the Kelvin
    // sign that caseless "k" matches) cannot occur. Most pages are plain ASCII.
    if (is_ascii(expression_)) {
        compiled->ascii = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression_.data()), expression_.size(),
                                        options & ~(PCRE2_UTF | PCRE2_UCP), &error, &offset, nullptr);
        if (compiled->ascii) compiled->ascii_jit = pcre2_jit_compile(compiled->ascii, PCRE2_JIT_COMPLETE) == 0;
    }
    compiled_ = std::move(compiled);
}

namespace {

// Every match of `code` (or of `ascii`, its ASCII twin, on a subject that allows it) in turn,
// each as byte offsets into the subject, which is handed to `visit` as matched: the text itself
// when it is valid UTF-8, as nearly all is, otherwise a copy with U+FFFD for what is broken.
template <class Visit>
void each_match(const Matchers& compiled, const Pattern::Check& check, std::string_view raw_subject, Visit&& visit)
{
    const bool plain = is_ascii(raw_subject);
    std::string sanitized;
    if (!plain) sanitized = utf8::sanitize(raw_subject);
    const std::string_view subject = plain && raw_subject.data() ? raw_subject : std::string_view(sanitized);
    const bool twin = plain && compiled.ascii;
    const pcre2_code* code = twin ? compiled.ascii : compiled.code;
    // JIT's own entry skips the checks pcre2_match makes on every call, which showed with a
    // call per match; it gives the same results.
    const bool jit = twin ? compiled.ascii_jit : compiled.code_jit;
    pcre2_match_data* data = match_data();

    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    PCRE2_SIZE start = 0;
    while (start <= subject.size()) {
        int rc = jit ? pcre2_jit_match(code, text, subject.size(), start, 0, data, nullptr)
                     : pcre2_match(code, text, subject.size(), start, PCRE2_NO_UTF_CHECK, data, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(rc, message, sizeof message);
            throw std::runtime_error(std::string("matching failed: ") + reinterpret_cast<const char*>(message));
        }
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        PCRE2_SIZE begin = ovector[0], end = ovector[1];
        if (check && end > begin) {
            const std::size_t stands = std::min<std::size_t>(check(subject.substr(begin, end - begin)), end - begin);
            if (stands == 0) {
                char32_t cp;
                start = begin + utf8::decode(subject, begin, cp);
                continue;
            }
            end = begin + stands;
        }
        visit(subject, begin, end);
        if (end > begin) {
            start = end;
        } else {
            // An empty match: step over one whole code point so the next search cannot repeat it.
            char32_t cp;
            start = end < subject.size() ? end + utf8::decode(subject, end, cp) : end + 1;
        }
    }
}

} // namespace

std::vector<std::string> Pattern::find_all(std::string_view raw_subject) const
{
    std::vector<std::string> matches;
    each_match(*compiled_, check_, raw_subject, [&](std::string_view subject, std::size_t begin, std::size_t end) {
        matches.emplace_back(subject.substr(begin, end - begin));
    });
    return matches;
}

std::vector<std::pair<std::size_t, std::size_t>> Pattern::spans(std::string_view subject) const
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    each_match(*compiled_, check_, subject,
               [&](std::string_view, std::size_t begin, std::size_t end) { out.emplace_back(begin, end); });
    return out;
}

std::string Pattern::replace_all(std::string_view raw_subject, std::string_view replacement) const
{
    // Sanitising is idempotent, so the offsets reported below index this same text.
    const std::string subject = utf8::sanitize(raw_subject);
    std::string out;
    std::size_t copied = 0;
    each_match(*compiled_, check_, subject, [&](std::string_view, std::size_t begin, std::size_t end) {
        out.append(subject, copied, begin - copied);
        out.append(replacement);
        copied = end;
    });
    out.append(subject, copied, std::string::npos);
    return out;
}

void Pattern::for_each_match(std::string_view raw_subject,
                             const std::function<void(const std::string&, std::size_t, std::size_t)>& visit) const
{
    const std::string subject = utf8::sanitize(raw_subject);
    each_match(*compiled_, check_, subject,
               [&](std::string_view, std::size_t begin, std::size_t end) { visit(subject, begin, end); });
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

namespace {

const RedactionEngine::PatternTable& builtin_patterns()
{
    static const RedactionEngine::PatternTable table{
        {"SSN", Pattern(R"((?<!\d)\d{3}[- ]?\d{2}[- ]?\d{4}(?!\d))")},
        {"Phone", Pattern(R"((?<!\d)(?:\+?\d{1,3}[ .-]?)?\(?\d{3}\)?[ .-]?\d{3}[ .-]?\d{4}(?!\d))")},
        // A top-level part may go on in hyphenated pieces ("xn--p1ai"), so that a match never ends
        // inside an address and leaves its end readable.
        {"Email", Pattern(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}(?:-+[A-Za-z0-9]+)*\b)")},
        {"Credit Cards", Pattern(R"((?<!\d)(?:\d{4}[- ]?){3}\d{4}(?!\d)|(?<!\d)3[47]\d{2}[- ]?\d{6}[- ]?\d{5}(?!\d))")},
    };
    return table;
}

} // namespace

const RedactionEngine::PatternTable& RedactionEngine::REGEX_PATTERNS = builtin_patterns();

const Pattern& RedactionEngine::pattern(Category built_in)
{
    // The table lists the built-in categories in their order, under their keys.
    const std::size_t index = static_cast<std::size_t>(built_in);
    if (!is_built_in(built_in) || REGEX_PATTERNS[index].first != category_key(built_in))
        throw std::invalid_argument("no fixed pattern for " + std::string(category_key(built_in)));
    return REGEX_PATTERNS[index].second;
}

RedactionStats RedactionEngine::_new_stats()
{
    return RedactionStats{};
}

std::optional<Pattern> RedactionEngine::_custom_pattern(const std::vector<std::string>& custom_words,
                                                        bool case_sensitive)
{
    std::string alternation;
    bool any = false;
    for (const auto& word : custom_words) {
        std::string trimmed = utf8::trim(word);
        if (trimmed.empty()) continue;
        if (any) alternation += '|';
        // An accented letter matches as one character or as its letter and a combining accent.
        const std::vector<char32_t> letters = utf8::code_points(trimmed);
        char32_t base = 0, mark = 0;
        if (std::none_of(letters.begin(), letters.end(), [&](char32_t c) { return fold::split(c, base, mark); })) {
            alternation += escape_literal(trimmed);
            any = true;
            continue;
        }
        for (char32_t c : letters) {
            std::string letter;
            utf8::append(letter, c);
            if (!fold::split(c, base, mark)) {
                alternation += escape_literal(letter);
                continue;
            }
            std::string apart;
            utf8::append(apart, base);
            utf8::append(apart, mark);
            alternation += "(?:" + escape_literal(letter) + "|" + escape_literal(apart) + ")";
        }
        any = true;
    }
    if (!any) return std::nullopt;
    // Guards rather than \b: a word that starts or ends with punctuation must still match
    // where spaces surround it, and never where a word character touches it.
    return Pattern("(?<!\\w)(?:" + alternation + ")(?!\\w)",
                   case_sensitive ? Pattern::Case::Sensitive : Pattern::Case::Insensitive);
}

std::vector<std::string> split_custom_words(const std::string& text)
{
    std::vector<std::string> words;
    std::string piece;
    auto flush = [&] {
        std::string t = utf8::trim(piece);
        if (!t.empty()) words.push_back(std::move(t));
        piece.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n')
            flush();
        else
            piece += c;
    }
    flush();
    return words;
}

} // namespace umbraveil
