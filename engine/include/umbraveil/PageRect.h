// A rectangle on a page, in the page space MuPDF reports text in: points, the page as a viewer
// shows it (rotation and crop box applied), origin at its top left, y growing downwards.
#pragma once

namespace umbraveil {

struct PageRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool operator==(const PageRect&) const = default;
};

} // namespace umbraveil
