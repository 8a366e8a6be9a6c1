// What Tesseract recognised on a page, as plain data, and its layout as the characters of a
// text page. Neither Tesseract nor MuPDF is needed to lay a page out, so the layout can be
// tested on made-up symbols.
#pragma once

#include <string>
#include <vector>

#include "ocr/OcrTextPage.h"

namespace umbraveil {

// One recognised symbol, in pixels of the rendered page.
struct Symbol {
    int left, top, right, bottom;
    bool new_block, new_line, new_word;
    std::string text; // UTF-8, possibly several code points (ligatures)
};

struct LineInfo {
    int top, bottom;
    bool has_baseline;
    int bx1, by1, bx2, by2; // baseline through two points
};

// A word as Tesseract boxed it; its symbols' boxes are less exact than the word's own box.
struct WordInfo {
    int left, right;
};

// One finished character of the text page, in page points; plain data for the guarded builder.
// On a page that was read turned, the quad runs along the text, not along the page.
struct OcrChar {
    int c;
    bool new_block, new_line;
    fz_quad quad;
    fz_point origin;
    float size;
};

struct RecognisedPage {
    std::vector<Symbol> symbols;
    std::vector<LineInfo> lines; // one per symbol that starts a line, in order
    std::vector<WordInfo> words; // one per symbol that starts a word, in order
    // The picture was turned clockwise by this many quarter turns before it was read, so that its
    // text stood upright; the boxes above are in pixels of the turned picture, and `width` x
    // `height` is the picture as drawn, before turning.
    int quarter_turns = 0;
    int width = 0, height = 0;
};

// Lays the symbols out as characters in page points; `pix_x`, `pix_y` are the origin of the
// drawn page in pixels.
std::vector<OcrChar> lay_out(const RecognisedPage& rec, double pix_x, double pix_y);

// The same symbols measured in pixels `scale` times as large.
RecognisedPage scaled(const RecognisedPage& rec, double scale);

// What was read on one piece of a page: where the piece was drawn (its origin in pixels at
// `dpi`), which words it owns (those centred in `keep`, in page points), and the symbols.
struct RecognisedPiece {
    int x = 0, y = 0;
    int dpi = kOcrDpi;
    fz_rect keep = fz_infinite_rect;
    const RecognisedPage* page = nullptr;
};

// The pieces as one page, in pixels at the OCR resolution from the page's origin: each piece
// starts a block, and the words a piece does not own are left out whole.
RecognisedPage join_pieces(const std::vector<RecognisedPiece>& pieces);

} // namespace umbraveil
