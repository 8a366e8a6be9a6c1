// The marks of one page: the areas its matches take, and how matches are added to them.
#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include "mupdf/MuPdf.h"
#include "umbraveil/Category.h"
#include "umbraveil/PageRect.h"
#include "umbraveil/Pattern.h"
#include "umbraveil/RedactionPlan.h"

namespace umbraveil {

using RectKey = std::array<double, 4>;

// The four coordinates rounded to hundredths of a point (halves to even): two rectangles with
// the same key are the same area, redacted and counted once.
RectKey rect_key(const PageRect& rect);

// What one page has been found to hold: the keys of the rectangles already taken (so an area is
// blacked out and counted once, by the first category that reaches it) and the matches in order,
// each with only the rectangles it was the first to reach.
struct PageMarks {
    std::set<RectKey> keys;
    std::vector<Match> matches;
};

// Adds to `marks` a match for every occurrence of the pattern's distinct texts on the page that
// reaches a rectangle no earlier match reached. The pattern looks at `text_page` as a reader
// sees it. With `covered_is_known`, an occurrence lying wholly inside rectangles taken already is
// the same item found again (by a looser pattern, or a surname inside the whole name), not a
// match of its own.
void add_pattern_redactions(mupdf::TextPage& text_page, const Pattern& pattern, Category category, PageMarks& marks,
                            bool case_sensitive = false, bool covered_is_known = false);
// The same for texts found otherwise, each matched with its letter case.
void add_text_redactions(const std::vector<std::string>& texts, mupdf::TextPage& text_page, Category category,
                         PageMarks& marks, bool covered_is_known);

// The same for a pattern whose every occurrence is kept with all its rectangles, taken already or
// not, so that join_overlapping_matches can make one item of it and what it overlaps.
void add_whole_pattern_redactions(mupdf::TextPage& text_page, const Pattern& pattern, Category category,
                                  PageMarks& marks);

// Makes one item of matches whose rectangles overlap, whatever their categories: one box over
// their union on each line, counted once, under the category of the longest text (an
// international number over the SSN-like digits inside it, an IBAN over a card-like group). A
// tie goes to a category the user turned on over a built-in one, then to the first found.
void join_overlapping_matches(PageMarks& marks);

// The characters of the text page that lie inside `rect`.
std::string text_in_rect(const mupdf::TextPage& text_page, const PageRect& rect);

} // namespace umbraveil
