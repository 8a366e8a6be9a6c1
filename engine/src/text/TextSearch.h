// Finds text on a structured-text page exactly as MuPDF's own search does, but from the page's
// text built once. MuPDF's search rebuilds and upper-cases the whole page for every string it is
// asked for, which made finding a page's hits cost a third of a whole run; here the page is read
// once, as a reader sees it (see ReadingText), and each string is then matched in that copy.
//
// What counts as a hit and how its characters are grouped into rectangles follow MuPDF 1.21's
// search wherever the page needs no reading beyond MuPDF's: letter case ignored (full-width
// ASCII counts as ASCII), runs of white space and line ends match one space, a new rectangle at
// the start of every hit, and within a hit a glyph joins the previous rectangle while it lies
// close enough along and across the line. A letter-spaced word is one rectangle.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ReadingText.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

struct JoinedText;

class TextSearch {
public:
    // Reads the page; only plain data is kept, so the page may go before the search.
    explicit TextSearch(const fz_stext_page* page);
    ~TextSearch();

    struct Hit {
        std::vector<PageRect> rects;
        std::string line;   // the line of text the hit stands in; the lines joined by a space when it spans several
        std::string text;   // the hit as the page's text layer has it
        std::string folded; // and as it was matched, letter case kept, a line end as a space
        std::size_t begin = 0, end = 0; // its bytes in reading_text(), to look at its neighbours
    };

    // Every occurrence of `needle`, in page order.
    std::vector<Hit> hits(std::string_view needle) const;

    // The same, each occurrence only as its rectangles.
    std::vector<std::vector<PageRect>> find(std::string_view needle) const;

    // The page's folded text in reading order, for the patterns to look at.
    const std::string& reading_text() const { return reading_text_; }
    // And with its lines joined (see join_lines), as every pattern looks at it: made once.
    const JoinedText& joined_text() const { return *joined_; }

private:
    // Where the next match at or after `from` starts; its end goes to `end`. False when none.
    bool next_match(std::size_t from, const std::vector<int>& needle, std::size_t& begin, std::size_t& end) const;
    bool match_at(std::size_t at, const std::vector<int>& needle, std::size_t& end) const;
    static unsigned char first_byte(int c) { return c >= 0 && c < 0xFF ? static_cast<unsigned char>(c) : 0xFF; }
    // The lines of text that the bytes [begin, end) stand in.
    std::string lines_around(std::size_t begin, std::size_t end) const;
    // Sorts every offset of the text by the pair of characters that starts there (see pair_at_).
    void index_pairs() const;
    static std::size_t pair_bucket(unsigned char first, unsigned char second)
    {
        return (std::size_t{first} * 31 + second) % kPairBuckets;
    }

    ReadingText reading_;
    std::string reading_text_;
    std::unique_ptr<const JoinedText> joined_;
    std::vector<int> folded_;        // for each byte offset of its text, the code point that starts there, upper case
    std::vector<unsigned char> len_; // and how many bytes it takes
    std::string first_bytes_;        // each folded code point below 255 as a byte, any other as 255
    std::size_t limit_;              // the search never looks past the first NUL byte
    // Letters composed with a combining accent that followed them, by offset, as their bare
    // letter in search form: a word typed without the accent matches them too.
    std::vector<std::pair<std::size_t, int>> bare_;
    // The lines around hits, by their bytes in the text: a line holds several hits, and each
    // hit reports it.
    mutable std::map<std::pair<std::size_t, std::size_t>, std::string> lines_;
    // A page is asked for many strings (every candidate a pattern found): from the third on, the
    // places where a string can start come from the offsets of the text sorted by the first two
    // characters there (as bytes, see first_byte, hashed into a bucket), instead of from a
    // reading of the whole text for each string. Bucket b holds pair_at_[pair_start_[b] ..
    // pair_start_[b + 1]), in text order.
    static constexpr std::size_t kPairBuckets = 256;
    mutable std::size_t searches_ = 0;
    mutable std::vector<std::uint32_t> pair_start_;
    mutable std::vector<std::uint32_t> pair_at_;
};

} // namespace umbraveil
