// What the JSON and the HTML report share: numbers and times written the same whatever the
// locale, the checks a file passed, and which categories a report counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/RunReport.h"

namespace umbraveil::report {

std::string number_text(std::int64_t value);

// 2026-03-01T12:34:56Z
std::string iso_utc(std::chrono::sys_seconds when);

const char* check_text(CheckResult result);

struct CheckRow {
    const char* key;   // in JSON
    const char* label; // on the page
    CheckResult FileChecks::*result;
};

inline constexpr CheckRow kChecks[] = {
    {"input_unchanged", "The input is unchanged since its matches were reviewed", &FileChecks::input_unchanged},
    {"boxes_hold_no_text", "No text is left under a black box", &FileChecks::boxes_hold_no_text},
    {"saved_file_clean", "The saved file holds none of the redacted texts", &FileChecks::saved_file_clean},
};

// "1 page", "2 pages".
std::string plural(std::int64_t n, const char* one, const char* many);

// The categories a report counts: every built-in one, the custom words and hand-marked areas,
// and the optional categories the run looked for.
using Shown = std::vector<Category>;
Shown shown_categories(const RunSettings& settings);

} // namespace umbraveil::report
