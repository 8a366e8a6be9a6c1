// What a run is going to black out, file by file and page by page, so that a person can look at
// it and change it before anything is written: the matches the patterns found, each of which can
// be unticked, and areas marked by hand. Plain data with no Qt in it, so that finding and applying
// can fill and read it wherever they run.
#pragma once

#include <string>
#include <vector>

#include "umbraveil/PageRect.h"

namespace umbraveil {

// One occurrence of a category's pattern, or of a custom word, on a page.
struct Match {
    std::string category;        // category key: "SSN", "Phone", "Email", "Credit Cards" or "Custom Words"
    std::string text;            // the text matched, UTF-8
    std::string line;            // the line of page text it stands in, to judge it by
    std::vector<PageRect> rects; // where it is on the page; one per line it runs over
    bool ticked = true;          // blacked out when the plan is applied
    bool operator==(const Match&) const = default;
};

struct PagePlan {
    int index = 0;               // counted from 0
    float width = 0, height = 0; // in points, as the page is shown
    bool read_by_ocr = false;    // the page is a scan whose text came from OCR
    std::vector<Match> matches;  // in the order they were found
    std::vector<PageRect> areas; // marked by hand; blacked out like a match
    bool operator==(const PagePlan&) const = default;
};

struct FilePlan {
    std::string path;            // the input file, UTF-8
    std::vector<PagePlan> pages; // every page of the file, in order
    bool operator==(const FilePlan&) const = default;
};

struct RedactionPlan {
    std::vector<FilePlan> files; // in selection order
    bool operator==(const RedactionPlan&) const = default;
};

// The plan as it is to be applied: unticked matches are left out, areas all stay.
RedactionPlan ticked_only(RedactionPlan plan);

} // namespace umbraveil
