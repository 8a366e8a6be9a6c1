/*
 * Keeps the review's plan together with a position in it, and applies edits to the page at that
 * position. Navigation works on positions in the plan's lists and changes them only once they are
 * known to exist, so the position is either a real page or -1 and -1. Edits go through
 * shown_mutable, change only that page's ticks and areas, and set the edited flag when something
 * really changed. The lists of files and pages keep their size after construction, so a page's
 * address stays good while paging.
 */
#include "ReviewCursor.h"

#include <algorithm>

namespace umbraveil::app {

namespace {

// `r` moved by (dx, dy), or with `resize` its right and bottom edges moved, kept on the page. An
// area already smaller than the smallest keeps its size rather than growing on a key meant to
// shrink it.
umbraveil::PageRect nudged(umbraveil::PageRect r, double dx, double dy, bool resize, float page_width,
                           float page_height)
{
    // std::clamp needs its lower bound not above its upper one, hence the max: an edge already
    // past the page would otherwise break that.
    const auto edge = [](float from, float by, float lowest, float highest) {
        return std::clamp(from + by, lowest, std::max(lowest, highest));
    };
    const auto fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
    if (resize) {
        // With x0 = 10 and x1 = 100, a large step left stops at 14; with x1 = 12 the limit is 12
        // itself.
        r.x1 = edge(r.x1, fdx, std::min(r.x1, r.x0 + ReviewCursor::kMinAreaSide), page_width);
        r.y1 = edge(r.y1, fdy, std::min(r.y1, r.y0 + ReviewCursor::kMinAreaSide), page_height);
        return r;
    }
    // Both edges get the same clamped step, so the size is kept. At x0 = 5 a step of -20 becomes
    // -5.
    const float mx = edge(0, fdx, -std::max(0.0f, r.x0), page_width - r.x1);
    const float my = edge(0, fdy, -std::max(0.0f, r.y0), page_height - r.y1);
    return {r.x0 + mx, r.y0 + my, r.x1 + mx, r.y1 + my};
}

int pages_in(const umbraveil::RedactionPlan& plan, int file)
{
    return static_cast<int>(plan.files[static_cast<std::size_t>(file)].pages.size());
}

} // namespace

ReviewCursor::ReviewCursor(umbraveil::RedactionPlan plan) : plan_(std::move(plan))
{
    for (int f = 0; f < static_cast<int>(plan_.files.size()); ++f)
        if (pages_in(plan_, f) > 0) {
            file_ = f;
            page_ = 0;
            break;
        }
}

const umbraveil::PagePlan* ReviewCursor::shown() const
{
    if (file_ < 0 || page_ < 0) return nullptr;
    return &plan_.files[static_cast<std::size_t>(file_)].pages[static_cast<std::size_t>(page_)];
}

umbraveil::PagePlan* ReviewCursor::shown_mutable()
{
    return const_cast<umbraveil::PagePlan*>(std::as_const(*this).shown());
}

const umbraveil::FilePlan* ReviewCursor::shown_file() const
{
    return file_ < 0 ? nullptr : &plan_.files[static_cast<std::size_t>(file_)];
}

bool ReviewCursor::move_to(int file, int page)
{
    if (file < 0 || file >= static_cast<int>(plan_.files.size())) return false;
    if (page < 0 || page >= pages_in(plan_, file)) return false;
    file_ = file;
    page_ = page;
    return true;
}

std::optional<std::pair<int, int>> ReviewCursor::neighbour(int step) const
{
    if (file_ < 0) return std::nullopt;
    // With files of 3, 0 and 2 pages, a step forward from the last page of the first file gives
    // {2, 0}, and a step back from there gives {0, 2}.
    if (const int page = page_ + step; page >= 0 && page < pages_in(plan_, file_)) return std::pair{file_, page};
    for (int file = file_ + step; file >= 0 && file < static_cast<int>(plan_.files.size()); file += step)
        if (const int count = pages_in(plan_, file); count > 0) return std::pair{file, step > 0 ? 0 : count - 1};
    return std::nullopt;
}

int ReviewCursor::position_of(int file, int page_number) const
{
    if (file < 0 || file >= static_cast<int>(plan_.files.size())) return -1;
    const auto& pages = plan_.files[static_cast<std::size_t>(file)].pages;
    // A page's index is its number in the document, not its place here: for pages with indexes 0,
    // 4 and 7, number 4 is found at position 1.
    const auto found = std::find_if(pages.begin(), pages.end(), [&](auto& p) { return p.index == page_number; });
    return found == pages.end() ? -1 : static_cast<int>(found - pages.begin());
}

bool ReviewCursor::set_ticked(int match, bool ticked)
{
    umbraveil::PagePlan* page = shown_mutable();
    if (!page || match < 0 || match >= static_cast<int>(page->matches.size())) return false;
    umbraveil::Match& m = page->matches[static_cast<std::size_t>(match)];
    // Setting the same state again is no edit. Ticking and unticking are two, and the flag is
    // never cleared.
    if (m.ticked == ticked) return false;
    m.ticked = ticked;
    edited_ = true;
    return true;
}

int ReviewCursor::add_area(const umbraveil::PageRect& rect)
{
    umbraveil::PagePlan* page = shown_mutable();
    if (!page) return -1;
    page->areas.push_back(rect);
    edited_ = true;
    return static_cast<int>(page->areas.size()) - 1;
}

bool ReviewCursor::nudge_area(int area, double dx, double dy, bool resize)
{
    umbraveil::PagePlan* page = shown_mutable();
    if (!page || area < 0 || area >= static_cast<int>(page->areas.size())) return false;
    umbraveil::PageRect& r = page->areas[static_cast<std::size_t>(area)];
    const umbraveil::PageRect moved = nudged(r, dx, dy, resize, page->width, page->height);
    // A step fully stopped by the page edge leaves the area equal, so it does not count as an
    // edit.
    if (moved == r) return false;
    r = moved;
    edited_ = true;
    return true;
}

bool ReviewCursor::remove_area(int area)
{
    umbraveil::PagePlan* page = shown_mutable();
    if (!page || area < 0 || area >= static_cast<int>(page->areas.size())) return false;
    // Areas after this one move down a position, so positions held by a caller must be read anew.
    page->areas.erase(page->areas.begin() + area);
    edited_ = true;
    return true;
}

void ReviewCursor::zoom_by(double factor)
{
    zoom_ = std::clamp(zoom_ * factor, kMinZoom, kMaxZoom);
}

bool ReviewCursor::can_zoom_in() const
{
    // The small margin keeps rounding from leaving the button on just below the limit.
    return zoom_ < kMaxZoom - 1e-9;
}

bool ReviewCursor::can_zoom_out() const
{
    return zoom_ > kMinZoom + 1e-9;
}

ReviewCursor::Totals ReviewCursor::totals() const
{
    Totals t;
    t.files = static_cast<int>(plan_.files.size());
    for (const auto& file : plan_.files)
        for (const auto& page : file.pages) {
            if (!page.matches.empty()) ++t.pages_with_matches;
            t.matches += static_cast<int>(page.matches.size());
            t.ticked += static_cast<int>(
                std::count_if(page.matches.begin(), page.matches.end(), [](auto& m) { return m.ticked; }));
            t.areas += static_cast<int>(page.areas.size());
        }
    return t;
}

} // namespace umbraveil::app
