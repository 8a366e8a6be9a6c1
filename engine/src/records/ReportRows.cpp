/*
 * Turns numbers, times, check results and settings into the pieces that both reports print. All
 * digits come from the JSON number writer, which keeps them the same in both.
 */
#include "records/ReportRows.h"

#include <algorithm>

#include "umbraveil/JsonText.h"

namespace umbraveil::report {

namespace {

// Zero-padded to `width` digits, whatever the locale.
void append_padded(std::string& out, long long value, int width)
{
    std::string digits;
    append_json_number(digits, value);
    // Pads 7 to 07 at width 2; text already at the width or longer is never cut.
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

} // namespace

std::string number_text(std::int64_t value)
{
    std::string text;
    append_json_number(text, value);
    return text;
}

std::string iso_utc(std::chrono::sys_seconds when)
{
    using namespace std::chrono;
    // Floor rounds down even before 1970, so the time left over is never negative.
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    std::string text;
    append_padded(text, static_cast<int>(date.year()), 4);
    text += '-';
    append_padded(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    append_padded(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    append_padded(text, time.hours().count(), 2);
    text += ':';
    append_padded(text, time.minutes().count(), 2);
    text += ':';
    append_padded(text, time.seconds().count(), 2);
    text += 'Z';
    return text;
}

const char* check_text(CheckResult result)
{
    switch (result) {
    case CheckResult::Passed:
        return "passed";
    case CheckResult::Failed:
        return "failed";
    // Leaves the switch for the final return, which also catches a value outside the enumeration.
    case CheckResult::NotRun:
        break;
    }
    return "not run";
}

std::string plural(std::int64_t n, const char* one, const char* many)
{
    // Only 1 takes the singular, so zero gives "0 pages".
    return number_text(n) + " " + (n == 1 ? one : many);
}

// The order follows ALL_CATEGORIES, not the settings, so columns do not move with the order in
// which categories were chosen.
Shown shown_categories(const RunSettings& settings)
{
    Shown shown;
    for (Category c : ALL_CATEGORIES)
        if (!is_optional(c) ||
            std::find(settings.categories.begin(), settings.categories.end(), c) != settings.categories.end())
            shown.push_back(c);
    return shown;
}

} // namespace umbraveil::report
