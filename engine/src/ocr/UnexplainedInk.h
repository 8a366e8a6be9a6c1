// Ink on a text page that its text layer does not explain: pictures large enough to hold a line of
// text (a pasted screenshot, a scanned attachment), text drawn as outlines, and glyphs whose
// Unicode says nothing (private use, U+FFFD, a control character, none at all). A reader sees
// digits there while the text layer holds nothing usable, so that ink is read by OCR.
//
// The page is surveyed while its text is read, in the same run; only a page where the survey found
// such ink is drawn again and recognised, with the glyphs whose Unicode is trustworthy painted
// out, so that OCR reads only what the text layer does not already say.
#pragma once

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

// The surveyed areas of the page drawn at the OCR resolution, cropped to them, with everything
// else and the ink of trustworthy visible glyphs painted out. Empty samples when the areas hold
// no ink worth reading (a plain placeholder, a flat colour).
OcrImage render_unexplained_ink(mupdf::Page& page, const InkSurvey& survey);

} // namespace umbraveil
