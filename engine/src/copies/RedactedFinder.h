// Finds texts that were redacted in a document wherever else they may stand: in strings and
// streams of the file, and in the text of the saved pages. A text counts as found where the
// engine's own matching would find it again: a number of a built-in category also in another
// layout (123-45-6789 stored as 123456789), an e-mail address or a custom word with its letter
// case ignored unless it was matched case-sensitively, and a phrase broken over two lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "umbraveil/Pattern.h"

namespace umbraveil {

// Texts redacted somewhere: each with the category that matched it and whether it was matched
// case-sensitively (custom words only). Held end to end in one string: a long file redacts tens
// of thousands of texts, and a string object and a category name for each took several times
// what the texts themselves take.
class RedactedTexts {
public:
    void add(std::string_view text, std::string_view category, bool sensitive);
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    std::string_view text(std::size_t i) const
    {
        return std::string_view(bytes_).substr(items_[i].offset, items_[i].length);
    }
    std::string_view category(std::size_t i) const { return categories_[items_[i].category]; }
    bool case_sensitive(std::size_t i) const { return items_[i].case_sensitive; }
    // Room for `count` texts of `bytes` bytes in all, so a list of known length is made at once.
    void reserve(std::size_t count, std::size_t bytes);

private:
    struct Item {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint16_t category; // in categories_
        bool case_sensitive;
    };
    std::string bytes_;
    std::vector<Item> items_;
    std::vector<std::string> categories_; // each once
};

class RedactedFinder {
public:
    explicit RedactedFinder(const RedactedTexts& redacted);

    bool empty() const { return empty_; }

    enum class Layout {
        AsWritten,    // only the text as it stands
        AnySeparators // also numbers written with other separators, or none
    };

    // True when `text` holds a redacted text. Numbers are compared in other layouts only in
    // short texts: in a long run of figures (drawing instructions, tables) digits of different
    // numbers would join up by chance.
    bool holds(std::string_view text, Layout layout = Layout::AnySeparators) const;

    // `text` without the redacted texts it holds; empty when one cannot be cut out (a number
    // stored without its separators).
    std::string without(std::string_view text) const;

private:
    struct Finder {
        const Pattern* pattern;
        enum Key { Digits, Folded, Any } key; // how a match is compared with what was redacted
    };
    // The matches of `text` that stand for a redacted text, as byte spans.
    std::vector<std::pair<std::size_t, std::size_t>> redacted_spans(const std::string& text) const;
    bool is_redacted(const Finder& f, std::string_view match) const;

    bool empty_ = true;
    std::vector<Finder> finders_;
    std::vector<Pattern> custom_; // the custom words redacted, in chunks the compiler takes
    // Short texts held end to end in one string and found by binary search: a long file redacts
    // tens of thousands of numbers, and a hash set of them took several times their size.
    class TextSet {
    public:
        void add(std::string_view text);
        // Room for `count` texts of about `bytes` bytes in all: a long file's texts are made
        // without copying them over and over as they grow, at a time the run holds a lot.
        void reserve(std::size_t count, std::size_t bytes);
        void seal(); // sorts and drops repeats; call once, after the last add
        bool contains(std::string_view text) const;
        bool empty() const { return spans_.empty(); }

    private:
        std::string_view at(std::pair<std::uint32_t, std::uint32_t> span) const
        {
            return std::string_view(bytes_).substr(span.first, span.second);
        }
        std::string bytes_;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_; // offset and length in bytes_
    };

    TextSet digits_;
    TextSet folded_;
};

// The digits of a number, without its separators: the form a number is compared in.
std::string digits_of(std::string_view text);

// Letters folded to lower case, for comparing texts whose case is ignored.
std::string fold_case(std::string_view text);

// Digits separated by short runs of separators ("123-45-6789", "(555) 123") joined up, so that a
// number stored in another layout is compared as the same number.
std::string join_digit_groups(std::string_view text);

} // namespace umbraveil
