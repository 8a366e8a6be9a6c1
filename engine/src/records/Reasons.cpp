/*
 * Finds the reason to cite for a redaction and checks the text of reasons. The lookup and the
 * conflict check fold text through the same helper, so both treat the same spellings as equal.
 * Both checks answer with a string: empty means no problem, anything else is the message.
 */
#include "umbraveil/Reasons.h"

#include <algorithm>

#include "text/CharFold.h"
#include "text/Utf8.h"

namespace umbraveil {
namespace {

// Compared as a reader would: plain forms, ASCII letters in one case.
std::string comparable(std::string_view text)
{
    std::string out = fold::plain_text(text);
    // Only A to Z are lowered, by hand, so the result does not hang on the locale.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

} // namespace

const std::string& RedactionReasons::of(Category category, const std::string& word) const
{
    // A custom word matches in other letter cases too: its reason goes with it.
    if (!word.empty() && !words.empty()) {
        const std::string found = comparable(utf8::trim(word));
        // The first equal word with a non-empty reason wins. An equal word without a reason does
        // not end the search; the category's reason and then the fallback still get their turn.
        for (const auto& [w, reason] : words)
            if (!reason.empty() && comparable(utf8::trim(w)) == found) return reason;
    }
    if (const auto own = categories.find(category); own != categories.end() && !own->second.empty()) return own->second;
    return fallback;
}

std::string reason_problem(const std::string& reason)
{
    if (utf8::trim(reason).empty()) return "a reason must not be empty";
    if (utf8::sanitize(reason) != reason) return "a reason must be valid UTF-8";
    // The limit counts code points, not bytes, so a two-byte letter uses up one character.
    const std::vector<char32_t> cps = utf8::code_points(reason);
    if (cps.size() > MAX_REASON_CHARACTERS)
        return "a reason may hold at most " + std::to_string(MAX_REASON_CHARACTERS) + " characters";
    for (char32_t c : cps)
        if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029)
            return "a reason must be one line without control characters";
    return {};
}

std::string reason_conflict(const std::string& reason, const std::vector<std::string>& custom_words)
{
    const std::string r = comparable(reason);
    for (const std::string& word : custom_words) {
        const std::string w = comparable(utf8::trim(word));
        // An empty word must be skipped, because find would report it at position 0 of every
        // reason. The match is by substring: the word "ann" rules out the reason "Planning".
        if (!w.empty() && r.find(w) != std::string::npos)
            return "a reason must not hold a word that is redacted, or the box would show it again";
    }
    return {};
}

} // namespace umbraveil
