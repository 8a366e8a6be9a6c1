// A compiled regular expression over Unicode code points (PCRE2 in UTF and UCP mode).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace umbraveil {

class Pattern {
public:
    enum class Case { Sensitive, Insensitive };
    // Judges a match where an expression cannot (a check digit, a number's range, a name list):
    // gives how much of it stands, in bytes from its start; 0 rejects it, and the search goes on
    // from the code point after the match's start.
    using Check = std::function<std::size_t(std::string_view match)>;

    // Throws std::invalid_argument when the expression does not compile.
    explicit Pattern(std::string_view expression, Case mode = Case::Sensitive, Check check = {});

    // Every non-overlapping match, leftmost first, as UTF-8 text. The subject must be UTF-8;
    // invalid sequences are matched as U+FFFD would be rather than failing the page.
    std::vector<std::string> find_all(std::string_view subject) const;

    // Where each match lies, as byte offsets into the subject (with invalid UTF-8 replaced by
    // U+FFFD, which leaves valid text unchanged).
    std::vector<std::pair<std::size_t, std::size_t>> spans(std::string_view subject) const;

    // The subject with every match replaced by `replacement`.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

    const std::string& expression() const { return expression_; }
    bool case_sensitive() const { return mode_ == Case::Sensitive; }

private:
    void for_each_match(std::string_view subject,
                        const std::function<void(const std::string&, std::size_t, std::size_t)>& visit) const;
    struct Compiled;
    std::string expression_;
    Case mode_;
    Check check_;
    std::shared_ptr<const Compiled> compiled_; // immutable once built, so copies may share it
};

// Escapes every character that has a meaning in pattern syntax, so the result matches only `text`.
std::string escape_literal(std::string_view text);

} // namespace umbraveil
