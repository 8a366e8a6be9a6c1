// The command line's options: one table that the parser, the usage text and --help all read, so
// an option is added by adding its row, and what one invocation asks for once they are read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/Reasons.h"

namespace umbraveil::cli {

inline constexpr const char* kProgram = "umbraveil-redact";
inline constexpr const char* kUsage = "usage: umbraveil-redact [OPTION]... FILE...\n"
                                      "       umbraveil-redact --find [OPTION]... FILE... > PLAN\n"
                                      "       umbraveil-redact --apply PLAN [OPTION]...\n";
// A FILE (or PLAN) that stands for standard input.
inline constexpr const char* kStdinFile = "-";

// The cores this process may run on: fewer than the machine has under taskset or a batch
// scheduler's share.
std::size_t usable_cores();

struct Options {
    std::vector<Category> categories{BUILT_IN_CATEGORIES.begin(), BUILT_IN_CATEGORIES.end()};
    std::vector<std::string> words;
    std::vector<std::string> own_names; // from --names-file
    bool case_sensitive = false;
    bool changed_search = false;    // a category, a word or the letter case was given
    RedactionReasons reasons;       // --reason
    std::size_t words_reasoned = 0; // the words before this one have a --reason words= of their own
    bool find = false;
    std::string apply_plan;  // the plan file to apply; "-" for standard input
    std::string report_path; // where the report goes; empty for none
    std::string resume_from; // an earlier run's --json lines; empty to redact every file
    bool json = false;
    bool quiet = false;
    bool null_separated = false;
    std::size_t jobs = usable_cores();
    std::string output_dir;
    bool show_help = false;
    bool show_version = false;
    bool list_categories = false;
    std::vector<std::string> files; // "-" stands for the list read from standard input
};

// Parses `args` (without the program name) into `options`; returns an error message, empty on
// success.
std::string parse(const std::vector<std::string>& args, Options& options);

// The full text of --help: usage, every option, the output, exit status and environment.
std::string help_text();
// What --categories prints: one line per category, its command-line name, its label and
// whether it is on by default ("on" or "off"), in columns.
std::string category_listing();

} // namespace umbraveil::cli
