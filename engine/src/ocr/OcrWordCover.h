// On a page read by OCR, what MuPDF's search returns covers the matched characters only, placed
// where OCR put their symbol boxes. On a skewed or noisy scan those boxes can stop short of the
// ink: the last letter of a name, the part of an address before a space OCR inserted. A hit is
// therefore widened to every word it touches as Tesseract boxed it, plus a small margin that
// stops short of the neighbouring words.
#pragma once

#include <vector>

#include "mupdf/MuPdf.h"
#include "umbraveil/PageRect.h"

namespace umbraveil {

// The margin added around the covered words, in pixels of the 300-dpi picture that OCR read. On a
// noisy scan Tesseract's box can miss the edge of a word's last letter by a point or two; eight
// pixels (two thirds of a millimetre) take it in, and stop short of a neighbour anyway.
inline constexpr float kOcrWordMarginPixels = 8;

// Widens each rectangle found on `ocr_page` to cover the whole of every word it touches, with the
// margin, in place. Rectangles keep their order; which hits exist and how they are counted does
// not change.
void cover_whole_ocr_words(const mupdf::TextPage& ocr_page, std::vector<PageRect>& rects);

} // namespace umbraveil
