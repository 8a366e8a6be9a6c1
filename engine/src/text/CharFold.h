// What one character of a page's text stands for when it is matched. Word processors and PDF
// writers put look-alikes into the text layer by themselves: a no-break hyphen or a thin space
// in a phone number, a full-width digit, a ligature, a zero-width space where a line may break.
// A reader sees the plain character, so matching folds each one to it; the patterns never
// learn about the look-alikes.
#pragma once

#include <string>
#include <string_view>

namespace umbraveil::fold {

struct Folded {
    enum Kind {
        Plain,   // stands for `chars`
        Nothing, // draws nothing (a format character): left out of the text matched
        Mark,    // a combining accent, `mark`, that belongs on a neighbouring letter
        Accent   // a spacing accent drawn as a glyph of its own; `mark` is its combining form
    };
    Kind kind = Plain;
    int count = 1;          // of `chars`, for Plain
    char32_t chars[4] = {}; // the plain characters, in order
    char32_t mark = 0;
};

// The character's plain form: typographic dashes as '-', spaces as ' ', compatibility forms
// (full-width, ligatures, presentation forms) as what they decompose to. Superscripts,
// subscripts, fractions and circled forms stay as they are: "6789²" is a number and a
// footnote mark, not a longer number.
Folded fold(char32_t c);

// The letter that `base` with the combining `mark` composes to, or 0 when there is none.
char32_t compose(char32_t base, char32_t mark);

// The other way: the letter and the combining accent that `c` is composed of, or false when it
// is no such letter.
bool split(char32_t c, char32_t& base, char32_t& mark);

// A whole text (UTF-8) folded character by character, accents composed with the letter they
// follow, or precede when they are spacing accents; for comparing texts kept elsewhere in a file.
std::string plain_text(std::string_view text);

} // namespace umbraveil::fold
