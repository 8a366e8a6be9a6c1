// Ink on a text page that its text layer does not explain: pictures large enough to hold a line of
// text (a pasted screenshot, a scanned attachment), text drawn as outlines, and glyphs whose
// Unicode says nothing (private use, U+FFFD, a control character, none at all). A reader sees
// digits there while the text layer holds nothing usable, so that ink is read by OCR.
//
// The page is surveyed while its text is read, in the same run; only a page where the survey found
// such ink is drawn again and recognised, with the glyphs whose Unicode is trustworthy painted
// out, so that OCR reads only what the text layer does not already say.
#pragma once

#include <memory>
#include <vector>

#include "mupdf/MuPdf.h"
#include "ocr/OcrTextPage.h"

namespace umbraveil {

// Where a page draws ink that its text layer does not explain, in page space.
struct InkSurvey {
    std::vector<fz_rect> pictures; // large enough to hold text
    // Filled shapes other than rectangles, and glyphs without a trustworthy Unicode value; each
    // only beside another of its kind or wide enough for two characters.
    std::vector<fz_rect> outlines;
    std::vector<fz_rect> unmapped;
    bool invisible_text = false; // text in render mode 3, as a scanner's OCR layer writes it

    bool empty() const { return pictures.empty() && outlines.empty() && unmapped.empty(); }
    // A picture under invisible text: the text layer is OCR output and has OCR's errors.
    bool ocr_layer() const { return invisible_text && !pictures.empty(); }
};

// A device that surveys what is drawn into it; run the page into it, close it, then take the
// survey. Made, fed and dropped under mupdf::call.
fz_device* new_ink_survey_device(fz_context* ctx);
InkSurvey take_ink_survey(fz_device* device);

// A piece of the page to read: an area that may hold text, at the resolution its type needs, cut
// to a tile that bounds the memory one drawing and one recognition take. Words read in the
// tile's overlap with its neighbours belong to the tile that owns their centre.
struct InkTile {
    fz_rect area;                    // drawn and read, in page space
    fz_rect keep = fz_infinite_rect; // words centred elsewhere are left to a neighbour
    int dpi = kOcrDpi;
};

// Where the surveyed ink is read: each picture, and each group of glyphs and shapes that stand
// together, apart from the rest of the page, so that a large page with a few labels on it is not
// drawn whole.
std::vector<InkTile> plan_ink_tiles(const InkSurvey& survey, fz_rect page_bounds);

// The surveyed ink of a page drawn tile by tile, so that a page holds one tile's pixels at a time.
// Made, used and dropped on the page's thread.
class InkPieces {
public:
    InkPieces(mupdf::Page& page, const InkSurvey& survey);
    ~InkPieces();
    InkPieces(const InkPieces&) = delete;
    InkPieces& operator=(const InkPieces&) = delete;

    std::size_t size() const { return tiles_.size(); }
    // Tile `i` of the areas drawn with everything else and the ink of trustworthy visible glyphs
    // painted out. Empty samples when it holds no ink worth reading (a plain placeholder, a flat
    // colour).
    OcrImage draw(std::size_t i);

private:
    struct Drawing;
    void prepare();

    mupdf::Page& page_;
    const InkSurvey& survey_;
    std::vector<InkTile> tiles_;
    std::unique_ptr<Drawing> drawing_; // the page run once, and its trustworthy glyphs
};

} // namespace umbraveil
