// Writing a file that a reader sees either as it was or complete, never half written: a report
// that a batch script reads after a crash must not be taken for a finished one.
#pragma once

#include <string>
#include <string_view>

namespace umbraveil::cli {

// Writes `bytes` to a new file beside `path` and renames it over `path` once it is complete
// and flushed to disk. On failure nothing at `path` changes, no temporary file is left, and
// the system's reason is thrown as std::runtime_error.
void replace_file_whole(const std::string& path, std::string_view bytes);

} // namespace umbraveil::cli
