// What a run is going to black out, file by file and page by page, so that a person can look at
// it and change it before anything is written: the matches the patterns found, each of which can
// be unticked, and areas marked by hand. Plain data, so that finding and applying, the desktop
// and the command line can all fill and read it wherever they run.
#pragma once

#include <string>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/PageRect.h"
#include "umbraveil/Sha256.h"

namespace umbraveil {

// What a run looked for. It holds what applying needs to check the result as the run would (how
// custom words were compared) and what a report may say, but never the custom words themselves.
struct RunSettings {
    std::vector<Category> categories; // the categories searched (built-in, optional), in processing order
    int custom_words = 0;             // how many custom words were looked for
    bool case_sensitive = false;      // custom words were matched with their letter case
    bool operator==(const RunSettings&) const = default;
};

// One occurrence of a category's pattern, or of a custom word, on a page.
struct Match {
    Category category = Category::SSN; // never ManualAreas: hand-marked areas are PagePlan::areas
    std::string text;                  // the text matched, UTF-8
    std::string line;                  // the line of page text it stands in, to judge it by
    std::vector<PageRect> rects;       // where it is on the page; one per line it runs over
    bool ticked = true;                // blacked out when the plan is applied
    std::string reason{};              // why it is withheld, drawn inside its boxes; empty for plain black
    bool operator==(const Match&) const = default;
};

struct PagePlan {
    int index = 0;               // counted from 0
    float width = 0, height = 0; // in points, as the page is shown; 0 when not known
    bool read_by_ocr = false;    // the page is a scan whose text came from OCR
    std::vector<Match> matches;  // in the order they were found
    std::vector<PageRect> areas; // marked by hand; blacked out like a match, counted as "Manual areas"
    // Why each area is withheld, by the area's position; missing or empty for plain black.
    std::vector<std::string> area_reasons{};
    bool pictures_read = false; // a typed page whose pictures or drawn text OCR read besides
    bool operator==(const PagePlan&) const = default;
};

struct FilePlan {
    std::string path;    // the input file, UTF-8
    Sha256Digest sha256; // of the input as it was found; applying refuses a file that has changed since
    int page_count = 0;  // of the input
    // In page order. A plan that was found holds every page; one read from a plan file holds only
    // the pages that have a match or an area.
    std::vector<PagePlan> pages;
    // Whether `pages` holds every page with how it was read, as finding gives it. Applying a plan
    // without works out again which pages are scans, for its log and its count of OCR pages.
    bool every_page = false;
    bool operator==(const FilePlan&) const = default;
};

struct RedactionPlan {
    RunSettings settings;
    std::vector<FilePlan> files; // in selection order
    bool operator==(const RedactionPlan&) const = default;
};

// The reason given for the area at `i` of `page`, empty when none.
const std::string& area_reason(const PagePlan& page, std::size_t i);

// The plan as it is to be applied: unticked matches are left out, areas all stay.
RedactionPlan ticked_only(RedactionPlan plan);

} // namespace umbraveil
