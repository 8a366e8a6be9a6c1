#include "ocr/OcrWordCover.h"

#include <algorithm>

#include "ocr/OcrTextPage.h"

namespace umbraveil {
namespace {

struct Word {
    fz_rect box = fz_empty_rect;
    std::vector<fz_point> centres; // of its characters
};

// The words of an OCR text page: the runs of characters between the spaces that the page
// builder puts between Tesseract's words. Each character reaches the next one and spans its
// line's height, so a word's box is Tesseract's word box widened into the gaps around it.
std::vector<Word> words_of(const mupdf::TextPage& page)
{
    std::vector<Word> words;
    for (const fz_stext_block* b = page.get()->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (const fz_stext_line* line = b->u.t.first_line; line; line = line->next) {
            bool in_word = false;
            for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                if (ch->c == ' ') {
                    in_word = false;
                    continue;
                }
                if (!in_word) words.emplace_back();
                in_word = true;
                const fz_rect box = fz_rect_from_quad(ch->quad);
                words.back().box = fz_union_rect(words.back().box, box);
                words.back().centres.push_back({(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2});
            }
        }
    }
    return words;
}

bool touches(const PageRect& r, const Word& word)
{
    return std::any_of(word.centres.begin(), word.centres.end(),
                       [&](fz_point c) { return c.x > r.x0 && c.x < r.x1 && c.y > r.y0 && c.y < r.y1; });
}

bool overlap(const fz_rect& a, const fz_rect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Whether `a` stands on a line below `b`: they share less than half the height of the lower.
bool below(const fz_rect& a, const fz_rect& b)
{
    return a.y0 > b.y0 && b.y1 - a.y0 < (a.y1 - a.y0) / 2;
}

} // namespace

void cover_whole_ocr_words(const mupdf::TextPage& ocr_page, std::vector<PageRect>& rects)
{
    const std::vector<Word> words = words_of(ocr_page);
    const float margin = kOcrWordMarginPixels * 72.0f / kOcrDpi;
    std::vector<bool> covered(words.size());
    for (PageRect& r : rects) {
        fz_rect core = fz_make_rect(r.x0, r.y0, r.x1, r.y1);
        for (std::size_t i = 0; i < words.size(); ++i) {
            covered[i] = touches(r, words[i]);
            if (covered[i]) core = fz_union_rect(core, words[i].box);
        }
        // The margin takes at most half the room to a word that is not covered, on whichever side
        // that word stands, and none towards a word that the covered ones already overlap (the
        // next line, when a skewed line's box is tall).
        fz_rect wide = fz_make_rect(core.x0 - margin, core.y0 - margin, core.x1 + margin, core.y1 + margin);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const fz_rect& other = words[i].box;
            if (covered[i] || !overlap(wide, other)) continue;
            if (other.x1 <= core.x0)
                wide.x0 = std::max(wide.x0, (other.x1 + core.x0) / 2);
            else if (other.x0 >= core.x1)
                wide.x1 = std::min(wide.x1, (other.x0 + core.x1) / 2);
            else if (other.y1 <= core.y0)
                wide.y0 = std::max(wide.y0, (other.y1 + core.y0) / 2);
            else if (other.y0 >= core.y1)
                wide.y1 = std::min(wide.y1, (other.y0 + core.y1) / 2);
            else if (below(other, core))
                wide.y1 = core.y1;
            else if (below(core, other))
                wide.y0 = core.y0;
            else if (other.x0 + other.x1 > core.x0 + core.x1)
                wide.x1 = core.x1;
            else
                wide.x0 = core.x0;
        }
        r = {wide.x0, wide.y0, wide.x1, wide.y1};
    }
}

} // namespace umbraveil
