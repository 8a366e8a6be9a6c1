// A file's bytes as one string, for tests that compare a file before and after a run or search
// what was written.
#pragma once

#include <filesystem>
#include <string>

namespace fixtures {

// Every byte of the file at `path`; empty when there is no such file or it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace fixtures
