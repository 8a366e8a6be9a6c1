// The segments of a JPEG file that carry no picture: application segments (EXIF, XMP, ICC
// profiles, maker notes, Photoshop data) and comments. Cameras, scanners and editors write serial
// numbers, GPS positions, names and free text there, and a PDF copies the file whole into a
// /DCTDecode stream. They can be dropped by copying the marker stream, without decoding the image.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbraveil {

// `jpeg` without its comments and application segments, apart from the two a decoder reads: the
// JFIF header (without the thumbnail it may carry) and Adobe's colour transform. An ICC profile
// goes too: in a PDF the image's /ColorSpace sets its colours, and a profile carries free text
// (its description, copyright and device names). Whatever follows the end of the image goes
// (appended previews, maker trailers). Nothing when there is nothing to drop, or when `jpeg` does
// not begin as a JPEG file.
std::optional<std::string> jpeg_without_metadata(std::string_view jpeg);

// The payloads of the comments and application segments of `jpeg`, and whatever follows the end
// of the image: where a JPEG file keeps text.
std::vector<std::string_view> jpeg_metadata(std::string_view jpeg);

} // namespace umbraveil
