// Why a box is withheld: the exemption a records office cites for it ("(b)(6)", "s.40"), given
// per category, per custom word and for areas marked by hand, with one for everything else. It is
// written white inside its box where the box can hold it, and counted in the report.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "umbraveil/Category.h"

namespace umbraveil {

// A reason is short, a code and not prose: longer ones are refused rather than cut.
inline constexpr std::size_t MAX_REASON_CHARACTERS = 40;

struct RedactionReasons {
    std::map<Category, std::string> categories; // ManualAreas for areas marked by hand
    std::map<std::string, std::string> words;   // custom word, as given -> its own reason
    std::string fallback;                       // for every box that has none of its own; empty for plain black

    // The reason for a box of `category`, or of the custom word `word`.
    const std::string& of(Category category, const std::string& word = {}) const;
    bool empty() const { return categories.empty() && words.empty() && fallback.empty(); }
    bool operator==(const RedactionReasons&) const = default;
};

// What is wrong with `reason` as a reason, for the person who typed it; empty when nothing is.
// Refused: an empty text, a line break or other control character, more than
// MAX_REASON_CHARACTERS characters, a text that is not UTF-8.
std::string reason_problem(const std::string& reason);

// What is wrong with using `reason` beside `custom_words`: a reason that holds a word to redact
// would put that word back on the page; empty when nothing is. Letter case is ignored.
std::string reason_conflict(const std::string& reason, const std::vector<std::string>& custom_words);

} // namespace umbraveil
