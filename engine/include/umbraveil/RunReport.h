// What a run did, for the record a redaction office keeps, written so that it repeats none of the
// personal data it speaks of: files are named by their SHA-256 digests, never by path or name (a
// file name may hold a person's name, or a custom word); redactions are counts per category; of
// the custom words only their number is kept. Nothing here has room for a text from a document;
// the one text from the user is the reason cited for boxes (an exemption code such as "(b)(6)"),
// which a run refuses to write when it holds a text it redacts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/LibraryVersions.h"
#include "umbraveil/RedactionPlan.h"
#include "umbraveil/Sha256.h"

namespace umbraveil {

enum class CheckResult { NotRun, Passed, Failed };

// The checks a file goes through before its output gets a name. Any one failing fails the file.
struct FileChecks {
    // The input still has the digest it had when its plan was made; not run without a plan.
    CheckResult input_unchanged = CheckResult::NotRun;
    // Every redacted page, drawn again, shows no character inside a black box.
    CheckResult boxes_hold_no_text = CheckResult::NotRun;
    // The saved file, read again everywhere, holds none of the texts that were redacted.
    CheckResult saved_file_clean = CheckResult::NotRun;
    bool operator==(const FileChecks&) const = default;
};

struct PageReport {
    bool read_by_ocr = false;                      // a scan, read by OCR instead of its text
    CategoryCounts redactions;                     // black boxes per category, hand-marked areas included
    bool pictures_read = false;                    // a typed page whose pictures or drawn text OCR read besides
    std::map<std::string, std::int64_t> reasons{}; // black boxes per reason cited; boxes without one are not here
    bool operator==(const PageReport&) const = default;
};

struct FileReport {
    std::optional<Sha256Digest> input_sha256;  // none when the input could not be read
    std::optional<Sha256Digest> output_sha256; // none when no output was written: the file failed
    int page_count = 0;
    std::vector<PageReport> pages; // the pages processed, from the first; all of them when it succeeded
    FileChecks checks;

    bool succeeded() const { return output_sha256.has_value(); }
    int ocr_pages() const;
    int pictures_read_pages() const;
    CategoryCounts redactions() const;                   // of all its pages
    std::map<std::string, std::int64_t> reasons() const; // of all its pages
    bool operator==(const FileReport&) const = default;
};

struct RunReport {
    std::chrono::sys_seconds finished{}; // when the run ended; written in UTC
    LibraryVersions versions;            // of the program and the libraries that did the work
    RunSettings settings;
    std::vector<FileReport> files; // in the order they were processed
    bool operator==(const RunReport&) const = default;
};

// A report of files run with `settings`, finished now, with this program's library versions.
RunReport new_run_report(RunSettings settings, std::vector<FileReport> files);

// One JSON object, indented for reading; every page has its own line.
std::string report_json(const RunReport& report);

// A page that stands on its own: no scripts, no pictures, nothing fetched from anywhere, and laid
// out to print on paper as well as to read on screen.
std::string report_html(const RunReport& report);

} // namespace umbraveil
