// The rectangles of a page, sorted by their top edge, so that a glyph or a point is tested only
// against the rectangles near it: a page with fifty redactions and thousands of glyphs would
// otherwise test every glyph against every rectangle.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace umbraveil {

class RectIndex {
public:
    RectIndex() = default;
    explicit RectIndex(const std::vector<fz_rect>& rects)
    {
        for (const fz_rect& r : rects) {
            if (std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1))
                sorted_.push_back(r);
            else
                odd_.push_back(r); // no place in the order; always tested
        }
        std::sort(sorted_.begin(), sorted_.end(), [](const fz_rect& a, const fz_rect& b) { return a.y0 < b.y0; });
        for (const fz_rect& r : sorted_)
            tallest_ = std::max(tallest_, double(r.y1) - double(r.y0));
    }

    bool empty() const { return sorted_.empty() && odd_.empty(); }

    // True as soon as `test` is true for a rectangle; `test` is asked about every rectangle that
    // reaches into the band from y0 to y1, and may be asked about a few beyond it. A band that is
    // not a pair of numbers is tested against all. Runs inside MuPDF callbacks: never allocates
    // or throws.
    template <class Test> bool any(float y0, float y1, Test&& test) const
    {
        for (const fz_rect& r : odd_)
            if (test(r)) return true;
        auto first = sorted_.begin(), last = sorted_.end();
        if (!std::isnan(y0) && !std::isnan(y1)) {
            // A rectangle reaches down into the band only if its top lies less than the tallest
            // rectangle's height above the band; a point of slack covers rounding.
            const double low = double(y0) - tallest_ - 1, high = double(y1) + 1;
            first = std::lower_bound(sorted_.begin(), sorted_.end(), low,
                                     [](const fz_rect& r, double y) { return double(r.y0) < y; });
            last = std::upper_bound(first, sorted_.end(), high,
                                    [](double y, const fz_rect& r) { return y < double(r.y0); });
        }
        for (auto it = first; it != last; ++it)
            if (test(*it)) return true;
        return false;
    }

private:
    std::vector<fz_rect> sorted_;
    std::vector<fz_rect> odd_;
    double tallest_ = 0;
};

} // namespace umbraveil
