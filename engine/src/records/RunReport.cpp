// A run's report: what it holds of each file, apart from how it is written out.
#include "umbraveil/RunReport.h"

#include <algorithm>

namespace umbraveil {

int FileReport::ocr_pages() const
{
    return static_cast<int>(
        std::count_if(pages.begin(), pages.end(), [](const PageReport& p) { return p.read_by_ocr; }));
}

int FileReport::pictures_read_pages() const
{
    return static_cast<int>(
        std::count_if(pages.begin(), pages.end(), [](const PageReport& p) { return p.pictures_read; }));
}

// Adds up the pages anew on each call, so later changes to them count.
CategoryCounts FileReport::redactions() const
{
    CategoryCounts sum;
    for (const PageReport& page : pages)
        sum += page.redactions;
    return sum;
}

// Sums the boxes per reason over the pages: 2 on one page and 3 on another give 5. A reason first
// met starts from zero, and a file without pages gives an empty map.
std::map<std::string, std::int64_t> FileReport::reasons() const
{
    std::map<std::string, std::int64_t> sum;
    for (const PageReport& page : pages)
        for (const auto& [reason, boxes] : page.reasons)
            sum[reason] += boxes;
    return sum;
}

RunReport new_run_report(RunSettings settings, std::vector<FileReport> files)
{
    RunReport report;
    // The clock is read here, so call this once the files are done; fractions are dropped,
    // 12:00:05.9 becoming 12:00:05.
    report.finished = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    report.versions = library_versions();
    report.settings = std::move(settings);
    report.files = std::move(files);
    return report;
}

} // namespace umbraveil
