// A structured-text page read the way a person reads it, for matching. The text layer need not
// say what the page shows: a number may be drawn second half first, a bold word may be each
// glyph drawn twice, a comb field or letter-spaced heading puts spaces between the characters of
// one word, an accent may be a glyph of its own beside its letter, and the characters may be
// look-alikes of the plain ones. Here every row is read in the order it is seen, each character
// once, spread-out words as one, accents on their letters, and every character folded to its
// plain form; and every folded character remembers the glyphs it came from, so that a match
// maps back to the page as it stands and its boxes cover every glyph of it.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <string>
#include <vector>

namespace umbraveil {

class ReadingText {
public:
    // Reads the page; only plain data is kept, so the page may go first.
    explicit ReadingText(const fz_stext_page* page);

    struct Glyph {
        fz_quad quad; // grown over any copy of it drawn on top of it
        float size;
        fz_point dir;    // of its row
        char32_t c;      // as the text layer has it
        int spread = -1; // the letter-spaced word it belongs to, or -1
    };

    // One folded character: the glyphs [first, end) it stands for; none for a row's end.
    struct Char {
        std::size_t offset; // of its bytes in text()
        int first, end;
    };

    // The folded characters in UTF-8, rows in the page's own order, a line feed after each row
    // and after each block.
    const std::string& text() const { return text_; }
    const std::vector<Char>& chars() const { return chars_; }
    const std::vector<Glyph>& glyphs() const { return glyphs_; }

    // The same text with its blocks in reading order: top to bottom, then left to right. With
    // `marks_apart`, a letter that a combining accent after it composed is written as the page
    // has it, the letter and then the accent: a word typed without the accent ends there.
    std::string reading_order(bool marks_apart = false) const;

    // A letter composed with a combining accent that followed it on the page.
    struct Composed {
        std::size_t offset; // of the composed letter's bytes in text()
        char32_t base, mark;
    };
    const std::vector<Composed>& composed() const { return composed_; }

    // The first character whose bytes start at or after `offset`.
    std::size_t char_from(std::size_t offset) const;

    // The page's own characters behind bytes [begin, end) of text(), a row's end read as a
    // space; with `joined`, as nothing after a hyphen or an at sign, where a number or an
    // address was broken over two lines.
    std::string source(std::size_t begin, std::size_t end, bool joined) const;

private:
    struct Block {
        std::size_t begin, end; // bytes of text()
        fz_rect bbox;
    };

    std::string text_;
    std::vector<Char> chars_;
    std::vector<Glyph> glyphs_;
    std::vector<Block> blocks_;
    std::vector<Composed> composed_;          // in text order
    std::string source_;                      // every glyph's own character, in glyph order
    std::vector<std::size_t> source_offsets_; // where each glyph's bytes start in it, and the end
};

} // namespace umbraveil
