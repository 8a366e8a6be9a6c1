// Where a review stands, without any widget: the plan as the user has edited it so far, the page
// in view and the zoom. The review window shows it and hands the user's edits to it, so the
// rules of paging, ticking and marking areas can be checked without a window.
#pragma once

#include <optional>
#include <utility>

#include "umbraveil/RedactionPlan.h"

namespace umbraveil::app {

class ReviewCursor {
public:
    static constexpr double kMinZoom = 0.25, kMaxZoom = 4;
    // The smallest side an area can be given by keys, the same as the smallest drag that marks one.
    static constexpr float kMinAreaSide = 4;

    // Starts on the first page of the first file that has pages; on none when no file has any.
    explicit ReviewCursor(umbraveil::RedactionPlan plan);

    const umbraveil::RedactionPlan& plan() const { return plan_; }
    // The page in view as positions in the plan's lists, -1 and -1 when there is none.
    int file() const { return file_; }
    int page() const { return page_; }
    const umbraveil::PagePlan* shown() const;
    const umbraveil::FilePlan* shown_file() const;

    // Goes to the page; false, and stays, when the plan has no such page.
    bool move_to(int file, int page);
    // The page `step` (+1 or -1) pages on. Pages follow each other across files, skipping files
    // without pages, so the whole review can be paged through; none past either end.
    std::optional<std::pair<int, int>> neighbour(int step) const;
    // The position in `file`'s list of the page numbered `page_number` in the document; -1 when
    // the plan does not hold it.
    int position_of(int file, int page_number) const;

    // The user's edits of the page in view. Each says whether it changed the plan.
    bool set_ticked(int match, bool ticked);
    // Returns the new area's position in the page's list, -1 without a page in view.
    int add_area(const umbraveil::PageRect& rect);
    // Moves the area by (dx, dy), or with `resize` moves its right and bottom edges, keeping it on
    // the page.
    bool nudge_area(int area, double dx, double dy, bool resize);
    bool remove_area(int area);
    // Whether closing the review would lose anything the user did.
    bool edited() const { return edited_; }

    // Relative to the width of the view: 1 fits the page to it.
    double zoom() const { return zoom_; }
    void zoom_by(double factor);
    void fit_width() { zoom_ = 1; }
    bool can_zoom_in() const;
    bool can_zoom_out() const;

    struct Totals {
        int files = 0;
        int pages_with_matches = 0;
        int matches = 0;
        int ticked = 0;
        int areas = 0;
    };
    Totals totals() const;

private:
    umbraveil::PagePlan* shown_mutable();

    umbraveil::RedactionPlan plan_;
    int file_ = -1, page_ = -1;
    double zoom_ = 1;
    bool edited_ = false;
};

} // namespace umbraveil::app
