// Path handling shared by the engine: "~" expansion and normalisation by text alone.
#pragma once

#include <filesystem>
#include <string>

namespace umbraveil {

// Expands a leading "~" or "~user" to that user's home directory; other paths are unchanged.
std::string expand_user(const std::string& path);

// Absolute against the working directory, "." and ".." and repeated separators resolved by text
// (links not followed), without a trailing separator.
std::string normalize_path(const std::string& path);

// Whether a file name's extension (".png", as split_extension gives it) is that of a picture the
// run takes in as scanned pages: PNG, JPEG or TIFF, in any letter case. Its output is a PDF.
bool is_picture_extension(const std::string& extension);

// The folder that holds the running executable.
std::filesystem::path executable_directory();

} // namespace umbraveil
