// The command-line front end: reads the options, runs each file (side by side when it may) and
// reports on injectable streams so tests can read what a user would see.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "CliOptions.h" // help_text() and category_listing(), which --help and --categories print

namespace umbraveil::cli {

enum ExitCode { kAllSucceeded = 0, kSomeFailed = 1, kUsageError = 2 };

// `args` excludes the program name. A FILE of "-" takes the list of files from `in`. Results go
// to `out`, log lines (and progress when `err_is_terminal`) to `err`.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        bool err_is_terminal);

// A JSON string literal for `text`, as umbraveil::json_string writes it.
std::string json_string(const std::string& text);

} // namespace umbraveil::cli
