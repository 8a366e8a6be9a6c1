// The command-line front end: parses arguments, redacts each file in turn and reports on
// injectable streams so tests can read what a user would see.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace umbraveil::cli {

enum ExitCode { kAllSucceeded = 0, kSomeFailed = 1, kUsageError = 2 };

// `args` excludes the program name. A FILE of "-" takes the list of files from `in`. Results go
// to `out`, log lines (and progress when `err_is_terminal`) to `err`.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        bool err_is_terminal);

// The full text of --help: usage, every option, the output, exit status and environment.
std::string help_text();
// What --categories prints: one line per category, its command-line name, its label and
// whether it is on by default ("on" or "off"), in columns.
std::string category_listing();

// A JSON string literal for `text`, as umbraveil::json_string writes it.
std::string json_string(const std::string& text);

} // namespace umbraveil::cli
