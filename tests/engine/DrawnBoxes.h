// The black boxes a redacted page's content ends with, read back from the content itself, so that
// a test can tell what the boxes cover from what was taken out under them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <mupdf/fitz.h>

namespace fixtures {

// Each box filled after the content's last `0 g`, as the rectangle it spans in the page's
// default user space (y up), in the order drawn.
inline std::vector<fz_rect> drawn_boxes(const std::string& content)
{
    std::vector<fz_rect> out;
    const std::size_t at = content.rfind("0 g");
    if (at == std::string::npos) return out;
    std::istringstream words(content.substr(at + 3));
    std::vector<float> numbers;
    fz_rect box = fz_empty_rect;
    for (std::string w; words >> w;) {
        if (w.find_first_not_of("+-.0123456789") == std::string::npos) {
            numbers.push_back(std::stof(w));
            continue;
        }
        if ((w == "m" || w == "l") && numbers.size() >= 2)
            box = fz_include_point_in_rect(box, fz_make_point(numbers[numbers.size() - 2], numbers.back()));
        if (w == "f") {
            out.push_back(box);
            box = fz_empty_rect;
        }
        numbers.clear();
    }
    return out;
}

} // namespace fixtures
