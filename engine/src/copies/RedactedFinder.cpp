/*
 * Turns a list of redacted texts into search patterns and sorted sets of normalized texts, then
 * tells whether another text holds one of them, or cuts them out. The constructor prepares
 * everything once: numbers are stored by their digits, e-mail addresses in lower case, and other
 * words become patterns. A query sanitizes its input, lets the patterns propose candidates and
 * keeps those whose normalized form is in the matching set; custom words need no lookup. Both
 * sides must go through the same digits_of or fold_case, or equal texts would stop comparing
 * equal.
 */
#include "copies/RedactedFinder.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <stdexcept>

#include "text/CharFold.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil {
namespace {

// Custom words redacted in one document can run into thousands; one alternation of them all is
// more than the pattern compiler takes.
constexpr std::size_t kChunk = 200;

// A category added here also needs its own any_digits slot in the constructor, where whatever is
// neither SSN nor Phone counts as Credit Cards.
bool is_digit_category(std::string_view category)
{
    return category == "SSN" || category == "Phone" || category == "Credit Cards";
}

// Shared by digits_of and join_digit_groups. The plus sign is left out on purpose of the list:
// digits_of drops it separately, while join_digit_groups does not join "1+2".
bool is_separator(char32_t c)
{
    return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')' || c == '/' || c == 0xA0;
}

bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Removes separators, plus signs and white space and keeps everything else, letters included: "+1
// (555) 123-4567" gives "15551234567".
std::string digits_of(std::string_view text)
{
    // A number redacted as the page wrote it (a no-break hyphen, a thin space, full-width digits)
    // is the same number wherever else the file keeps it in plain characters.
    std::string out;
    // Plain ASCII folds to itself.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char byte : text) {
            const char32_t c = static_cast<unsigned char>(byte);
            if (!is_separator(c) && c != '+' && !utf8::is_space(c)) out += byte;
        }
        return out;
    }
    for (char32_t c : utf8::code_points(text)) {
        const fold::Folded f = fold::fold(c);
        for (int i = 0; i < f.count; ++i) {
            // Folding comes before the separator test, since is_separator knows hardly any forms
            // beyond the ASCII ones.
            const char32_t plain = f.kind == fold::Folded::Plain ? f.chars[i] : c;
            if (!is_separator(plain) && plain != '+' && !utf8::is_space(plain)) utf8::append(out, plain);
        }
    }
    return out;
}

std::string fold_case(std::string_view text)
{
    std::string out;
    // Addresses are nearly always plain ASCII, whose lower case needs no table.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    out.reserve(text.size());
    // Maps code point by code point, so a letter whose lower case would need several characters is
    // not expanded.
    for (char32_t c : utf8::code_points(text))
        utf8::append(out, static_cast<char32_t>(fz_tolower(static_cast<int>(c))));
    return out;
}

// Looks at the original neighbours, not at what was already written out: "123-45-6789" gives
// "123456789", and "(555) 123" gives "(555123", since the opening bracket has no digit before it.
std::string join_digit_groups(std::string_view text)
{
    const std::vector<char32_t> cps = utf8::code_points(text);
    std::string out;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (is_separator(cps[i]) && !out.empty() && i > 0) {
            // Counting stops at three, which is enough to know the run is too long. In "12 - 34"
            // the first space sees three separators and stays; the hyphen and the second space
            // then have no digit before them, so they stay too.
            std::size_t j = i;
            while (j < cps.size() && j - i < 3 && is_separator(cps[j]))
                ++j;
            // One or two separators between two digits go; anything else stays.
            if (j - i <= 2 && j < cps.size() && is_ascii_digit(cps[j]) && is_ascii_digit(cps[i - 1])) {
                // The loop's own increment moves on to the digit at j.
                i = j - 1;
                continue;
            }
        }
        utf8::append(out, cps[i]);
    }
    return out;
}

void RedactedFinder::TextSet::add(std::string_view text)
{
    // Offsets and lengths are kept in 32 bits, so the total is checked before anything is stored.
    if (bytes_.size() + text.size() > UINT32_MAX) throw std::length_error("too many redacted texts");
    spans_.emplace_back(static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size()));
    bytes_.append(text);
}

void RedactedFinder::TextSet::reserve(std::size_t count, std::size_t bytes)
{
    spans_.reserve(count);
    bytes_.reserve(bytes);
}

// Adding "42", "17", "42" leaves the bytes "1742" with the spans (0,2) and (2,2). A later add
// would break the order that contains relies on.
void RedactedFinder::TextSet::seal()
{
    std::sort(spans_.begin(), spans_.end(), [&](auto a, auto b) { return at(a) < at(b); });
    spans_.erase(std::unique(spans_.begin(), spans_.end(), [&](auto a, auto b) { return at(a) == at(b); }),
                 spans_.end());
    // Each text once, in order, with no room to spare.
    std::string bytes;
    bytes.reserve([&] {
        std::size_t size = 0;
        for (const auto& span : spans_)
            size += span.second;
        return size;
    }());
    for (auto& span : spans_) {
        // The text is read through the old offset before that offset is overwritten, and bytes_
        // must stay the old string until the loop ends, because at() reads from it.
        const std::string_view text = at(span);
        span.first = static_cast<std::uint32_t>(bytes.size());
        bytes.append(text);
    }
    bytes_.swap(bytes);
    spans_.shrink_to_fit();
}

bool RedactedFinder::TextSet::contains(std::string_view text) const
{
    // Finds the first stored text not less than the one sought, which may be a different one or
    // none, hence the test after it.
    const auto it = std::lower_bound(spans_.begin(), spans_.end(), text,
                                     [&](auto span, std::string_view t) { return at(span) < t; });
    return it != spans_.end() && at(*it) == text;
}

// Items refer to their category by index, so each name is stored once; the linear search suits a
// short list of categories.
void RedactedTexts::add(std::string_view text, std::string_view category, bool sensitive)
{
    if (bytes_.size() + text.size() > UINT32_MAX) throw std::length_error("too many redacted texts");
    std::size_t kind = 0;
    while (kind < categories_.size() && categories_[kind] != category)
        ++kind;
    if (kind == categories_.size()) {
        if (kind > UINT16_MAX) throw std::length_error("too many categories of redacted texts");
        categories_.emplace_back(category);
    }
    // The offset is the length before appending, so the item has to be made first.
    items_.push_back({static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size()),
                      static_cast<std::uint16_t>(kind), sensitive});
    bytes_.append(text);
}

void RedactedTexts::reserve(std::size_t count, std::size_t bytes)
{
    items_.reserve(count);
    bytes_.reserve(bytes);
}

RedactedFinder::RedactedFinder(const RedactedTexts& redacted)
{
    bool any_email = false, any_digits[3] = {false, false, false};
    std::vector<std::string> custom[2]; // [case sensitive]
    std::size_t numbers = 0, number_bytes = 0, addresses = 0, address_bytes = 0;
    for (std::size_t i = 0; i < redacted.size(); ++i) {
        const std::string_view category = redacted.category(i);
        if (is_digit_category(category)) {
            ++numbers;
            number_bytes += redacted.text(i).size();
        } else if (category == "Email") {
            // Each address is stored twice, as written and in plain characters.
            addresses += 2;
            address_bytes += 2 * redacted.text(i).size();
        }
    }
    digits_.reserve(numbers, number_bytes);
    folded_.reserve(addresses, address_bytes);
    for (std::size_t i = 0; i < redacted.size(); ++i) {
        const std::string_view text = redacted.text(i);
        const std::string_view category = redacted.category(i);
        // One text of any category is enough; while this stays true, holds answers false without
        // searching.
        empty_ = false;
        if (is_digit_category(category)) {
            digits_.add(digits_of(text));
            any_digits[category == "SSN" ? 0 : category == "Phone" ? 1 : 2] = true;
        } else if (category == "Email") {
            folded_.add(fold_case(text));
            // is_redacted folds only the case of a match, not look-alike characters, so the plain
            // form has to be in the set itself.
            folded_.add(fold_case(fold::plain_text(text)));
            any_email = true;
        } else {
            custom[redacted.case_sensitive(i) ? 1 : 0].emplace_back(text);
        }
    }
    digits_.seal();
    folded_.seal();
    // A word the page wrote in look-alike characters is kept elsewhere in plain ones as well.
    for (std::vector<std::string>& words : custom) {
        // The count is fixed before the loop because plain forms are appended to the same vector
        // and must not be visited again.
        const std::size_t written = words.size();
        for (std::size_t i = 0; i < written; ++i) {
            std::string plain = fold::plain_text(words[i]);
            if (plain != words[i]) words.push_back(std::move(plain));
        }
    }
    // Every built-in pattern whose category redacted something finds the candidates; a number
    // is compared by its digits, so each one also finds what the others redacted.
    for (const auto& [key, pattern] : RedactionEngine::REGEX_PATTERNS) {
        if ((key == "SSN" && any_digits[0]) || (key == "Phone" && any_digits[1]) ||
            (key == "Credit Cards" && any_digits[2]))
            finders_.push_back({&pattern, Finder::Digits});
        if (key == "Email" && any_email) finders_.push_back({&pattern, Finder::Folded});
    }
    // Custom words: the redacted texts themselves, guarded as the custom-word pattern is. White
    // space inside a phrase matches any white space, so a phrase broken over lines is found.
    for (int sensitive = 0; sensitive < 2; ++sensitive) {
        // 450 words make three patterns, of 200, 200 and 50. Case applies to a whole pattern, so
        // the two kinds of words are never mixed.
        for (std::size_t first = 0; first < custom[sensitive].size(); first += kChunk) {
            std::string alternation;
            for (std::size_t i = first; i < std::min(first + kChunk, custom[sensitive].size()); ++i) {
                if (!alternation.empty()) alternation += '|';
                std::string word;
                bool in_space = false;
                for (char32_t c : utf8::code_points(custom[sensitive][i])) {
                    if (utf8::is_space(c)) {
                        // The word is escaped on its own, so the \s+ after it keeps its meaning. A
                        // run of several spaces adds just one \s+.
                        if (!in_space) alternation += escape_literal(word) + "\\s+";
                        word.clear();
                        in_space = true;
                        continue;
                    }
                    in_space = false;
                    utf8::append(word, c);
                }
                alternation += escape_literal(word);
            }
            // The guards enclose the whole group and so hold for every alternative: "art" is not
            // found inside "party".
            custom_.emplace_back("(?<!\\w)(?:" + alternation + ")(?!\\w)",
                                 sensitive ? Pattern::Case::Sensitive : Pattern::Case::Insensitive);
        }
    }
    // Pointers are taken only once custom_ is complete, since growing the vector could move its
    // patterns.
    for (const Pattern& p : custom_)
        finders_.push_back({&p, Finder::Any});
}

// A built-in pattern also matches numbers and addresses that were never redacted; the sets reject
// those. A custom pattern is made of redacted texts, so its match needs no comparison.
bool RedactedFinder::is_redacted(const Finder& f, std::string_view match) const
{
    switch (f.key) {
    case Finder::Digits:
        return digits_.contains(digits_of(utf8::trim(match)));
    case Finder::Folded:
        return folded_.contains(fold_case(utf8::trim(match)));
    case Finder::Any:
        return true;
    }
    return false;
}

// The spans come finder by finder, so they may overlap and are not in order of position. They are
// offsets into exactly the string passed in.
std::vector<std::pair<std::size_t, std::size_t>> RedactedFinder::redacted_spans(const std::string& text) const
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Finder& f : finders_)
        for (const auto& [begin, end] : f.pattern->spans(text))
            if (is_redacted(f, std::string_view(text).substr(begin, end - begin))) out.emplace_back(begin, end);
    return out;
}

bool RedactedFinder::holds(std::string_view raw, Layout layout) const
{
    if (empty_ || raw.empty()) return false;
    const std::string text = utf8::sanitize(raw);
    if (!redacted_spans(text).empty()) return true;
    // The second pass is for numbers alone: "123 45-6789" is tried again as "123456789", which a
    // pattern can accept where it refused the mixed separators.
    if (digits_.empty() || layout == Layout::AsWritten) return false;
    const std::string joined = join_digit_groups(text);
    if (joined == text) return false;
    for (const Finder& f : finders_)
        if (f.key == Finder::Digits)
            for (const std::string& m : f.pattern->find_all(joined))
                if (is_redacted(f, m)) return true;
    return false;
}

// Works on the sanitized text, so even a text with nothing to cut can come back different from
// `raw`.
std::string RedactedFinder::without(std::string_view raw) const
{
    std::string text = utf8::sanitize(raw);
    auto spans = redacted_spans(text);
    // Sorting by start lets one forward pass copy the gaps between spans.
    std::sort(spans.begin(), spans.end());
    std::string out;
    std::size_t copied = 0;
    for (const auto& [begin, end] : spans) {
        if (begin < copied) continue; // overlaps a span already cut
        out.append(text, copied, begin - copied);
        copied = end;
    }
    out.append(text, copied, std::string::npos);
    // The result is searched once more, in other layouts too: a number seen only after joining has
    // no span to cut, and a cut can bring its two sides together into a new match.
    return holds(out) ? std::string() : out;
}

} // namespace umbraveil
