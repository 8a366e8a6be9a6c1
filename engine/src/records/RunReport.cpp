#include "umbraveil/RunReport.h"

#include <algorithm>

#include "records/RunSettingsJson.h"
#include "text/Utf8.h"
#include "umbraveil/JsonText.h"

namespace umbraveil {

namespace {

// Zero-padded to `width` digits, whatever the locale.
void append_padded(std::string& out, long long value, int width)
{
    std::string digits;
    append_json_number(digits, value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

std::string number_text(std::int64_t value)
{
    std::string text;
    append_json_number(text, value);
    return text;
}

// 2026-03-01T12:34:56Z
std::string iso_utc(std::chrono::sys_seconds when)
{
    using namespace std::chrono;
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
    case CheckResult::NotRun:
        break;
    }
    return "not run";
}

struct CheckRow {
    const char* key;   // in JSON
    const char* label; // on the page
    CheckResult FileChecks::*result;
};

constexpr CheckRow kChecks[] = {
    {"input_unchanged", "The input is unchanged since its matches were reviewed", &FileChecks::input_unchanged},
    {"boxes_hold_no_text", "No text is left under a black box", &FileChecks::boxes_hold_no_text},
    {"saved_file_clean", "The saved file holds none of the redacted texts", &FileChecks::saved_file_clean},
};

std::string plural(std::int64_t n, const char* one, const char* many)
{
    return number_text(n) + " " + (n == 1 ? one : many);
}

// ---- JSON ----

// The categories a report counts: every built-in one, the custom words and hand-marked areas,
// and the optional categories the run looked for.
using Shown = std::vector<Category>;
Shown shown_categories(const RunSettings& settings)
{
    Shown shown;
    for (Category c : ALL_CATEGORIES)
        if (!is_optional(c) ||
            std::find(settings.categories.begin(), settings.categories.end(), c) != settings.categories.end())
            shown.push_back(c);
    return shown;
}

void append_counts_json(std::string& out, const CategoryCounts& counts, const Shown& shown)
{
    out += '{';
    for (Category c : shown) {
        append_json_string(out, category_key(c));
        out += ": ";
        append_json_number(out, counts[c]);
        out += ", ";
    }
    out += "\"total\": ";
    append_json_number(out, counts.total());
    out += '}';
}

void append_digest_json(std::string& out, const std::optional<Sha256Digest>& digest)
{
    if (digest)
        out += '"' + digest->hex() + '"';
    else
        out += "null";
}

void append_file_json(std::string& out, const FileReport& file, std::size_t number, const Shown& shown)
{
    out += "    {\n      \"file\": ";
    append_json_number(out, number);
    out += ",\n      \"result\": ";
    out += file.succeeded() ? "\"redacted\"" : "\"failed\"";
    out += ",\n      \"input_sha256\": ";
    append_digest_json(out, file.input_sha256);
    out += ",\n      \"output_sha256\": ";
    append_digest_json(out, file.output_sha256);
    out += ",\n      \"pages\": ";
    append_json_number(out, file.page_count);
    out += ",\n      \"ocr_pages\": ";
    append_json_number(out, file.ocr_pages());
    out += ",\n      \"checks\": {";
    for (const CheckRow& check : kChecks) {
        if (&check != kChecks) out += ", ";
        out += std::string("\"") + check.key + "\": \"" + check_text(file.checks.*check.result) + '"';
    }
    out += "},\n      \"redactions\": ";
    append_counts_json(out, file.redactions(), shown);
    out += ",\n      \"per_page\": [";
    for (std::size_t i = 0; i < file.pages.size(); ++i) {
        out += i ? ",\n        " : "\n        ";
        out += "{\"page\": ";
        append_json_number(out, i + 1);
        out += ", \"ocr\": ";
        out += file.pages[i].read_by_ocr ? "true" : "false";
        out += ", \"redactions\": ";
        append_counts_json(out, file.pages[i].redactions, shown);
        out += '}';
    }
    out += file.pages.empty() ? "]\n    }" : "\n      ]\n    }";
}

// ---- HTML ----

std::string html(std::string_view text)
{
    std::string out;
    for (char c : utf8::sanitize(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Screen and paper alike; nothing is loaded from anywhere, and the page forbids itself to try.
constexpr const char* kHtmlHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Redaction report</title>
<style>
body { font: 15px/1.45 system-ui, "Segoe UI", Helvetica, Arial, sans-serif; color: #1f2328; background: #fff;
       max-width: 60rem; margin: 2rem auto; padding: 0 1.25rem; }
h1 { font-size: 1.6rem; margin: 0 0 .25rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 .5rem; border-bottom: 1px solid #d0d7de; padding-bottom: .25rem; }
p.lead { color: #57606a; margin-top: 0; }
table { border-collapse: collapse; margin: .5rem 0 1rem; }
th, td { text-align: left; padding: .3rem .75rem .3rem 0; vertical-align: top; }
table.facts th { font-weight: 600; padding-right: 1.5rem; white-space: nowrap; }
table.counts { width: 100%; font-variant-numeric: tabular-nums; }
table.counts th, table.counts td { border-bottom: 1px solid #d0d7de; padding: .3rem .6rem; white-space: nowrap; }
table.counts td, table.counts thead th:not(:first-child) { text-align: right; }
table.counts tfoot th, table.counts tfoot td { font-weight: 600; border-top: 2px solid #1f2328; }
.zero { color: #8c959f; }
.digest { font-family: ui-monospace, "DejaVu Sans Mono", Consolas, monospace; font-size: .85em; word-break: break-all; }
.passed { color: #1a7f37; }
.failed { color: #cf222e; font-weight: 600; }
.notrun { color: #57606a; }
ul.checks { margin: 0; padding: 0; list-style: none; }
section.file { margin-top: 1.5rem; }
@page { margin: 18mm; }
@media print {
  body { margin: 0; max-width: none; font-size: 10.5pt; }
  h2 { break-after: avoid; }
  table.facts { break-inside: avoid; }
  table.counts thead { display: table-header-group; }
  tr { break-inside: avoid; }
  .passed, .failed, .notrun, .zero { color: #000; }
}
</style>
</head>
<body>
)";

void append_fact(std::string& out, const std::string& label, const std::string& value_html,
                 const char* value_class = nullptr)
{
    out += "<tr><th scope=\"row\">" + html(label) + "</th><td";
    if (value_class) out += std::string(" class=\"") + value_class + '"';
    out += '>' + value_html + "</td></tr>\n";
}

void append_count_cells(std::string& out, const CategoryCounts& counts, const char* cell, const Shown& shown)
{
    auto append_cell = [&](std::int64_t n) {
        out += std::string("<") + cell + (n == 0 ? " class=\"zero\">" : ">") + number_text(n) + "</" + cell + ">";
    };
    for (Category c : shown)
        append_cell(counts[c]);
    append_cell(counts.total());
}

void append_file_html(std::string& out, const FileReport& file, std::size_t number, const Shown& shown)
{
    const std::string name = "File " + number_text(static_cast<std::int64_t>(number));
    out += "<section class=\"file\">\n<h2>" + name + ": " + (file.succeeded() ? "redacted" : "failed") + "</h2>\n";
    out += "<table class=\"facts\">\n";
    append_fact(out, "Input SHA-256", file.input_sha256 ? file.input_sha256->hex() : "the input could not be read",
                file.input_sha256 ? "digest" : nullptr);
    append_fact(out, "Output SHA-256", file.output_sha256 ? file.output_sha256->hex() : "no output was written",
                file.output_sha256 ? "digest" : nullptr);
    append_fact(out, "Pages",
                number_text(file.page_count) + ", " + plural(file.ocr_pages(), "page", "pages") + " read by OCR");
    std::string checks = "<ul class=\"checks\">";
    for (const CheckRow& check : kChecks) {
        const CheckResult result = file.checks.*check.result;
        const char* cls = result == CheckResult::Passed   ? "passed"
                          : result == CheckResult::Failed ? "failed"
                                                          : "notrun";
        checks += std::string("<li>") + html(check.label) + ": <span class=\"" + cls + "\">" + check_text(result) +
                  "</span></li>";
    }
    append_fact(out, "Checks", checks + "</ul>");
    out += "</table>\n";

    const CategoryCounts all = file.redactions();
    std::string rows;
    for (std::size_t i = 0; i < file.pages.size(); ++i) {
        const PageReport& page = file.pages[i];
        if (page.redactions.total() == 0 && !page.read_by_ocr) continue;
        rows += "<tr><th scope=\"row\">" + number_text(static_cast<std::int64_t>(i + 1)) +
                (page.read_by_ocr ? " (OCR)" : "") + "</th>";
        append_count_cells(rows, page.redactions, "td", shown);
        rows += "</tr>\n";
    }
    if (rows.empty()) {
        out += "<p>Nothing was redacted in this file.</p>\n</section>\n";
        return;
    }
    out += "<table class=\"counts\">\n<caption class=\"notrun\">Redactions per page and category. Pages not listed "
           "had nothing redacted and were not read by OCR.</caption>\n<thead><tr><th scope=\"col\">Page</th>";
    for (Category c : shown)
        out += "<th scope=\"col\">" + html(category_key(c)) + "</th>";
    out += "<th scope=\"col\">Total</th></tr></thead>\n<tbody>\n" + rows +
           "</tbody>\n<tfoot><tr><th scope=\"row\">All pages</th>";
    append_count_cells(out, all, "td", shown);
    out += "</tr></tfoot>\n</table>\n</section>\n";
}

} // namespace

int FileReport::ocr_pages() const
{
    return static_cast<int>(
        std::count_if(pages.begin(), pages.end(), [](const PageReport& p) { return p.read_by_ocr; }));
}

CategoryCounts FileReport::redactions() const
{
    CategoryCounts sum;
    for (const PageReport& page : pages)
        sum += page.redactions;
    return sum;
}

RunReport new_run_report(RunSettings settings, std::vector<FileReport> files)
{
    RunReport report;
    report.finished = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    report.versions = library_versions();
    report.settings = std::move(settings);
    report.files = std::move(files);
    return report;
}

std::string report_json(const RunReport& report)
{
    std::string out = "{\n  \"report\": \"redaction run\",\n  \"finished\": \"" + iso_utc(report.finished) +
                      "\",\n  \"versions\": {\"program\": ";
    append_json_string(out, report.versions.program);
    out += ", \"mupdf\": ";
    append_json_string(out, report.versions.mupdf);
    out += ", \"tesseract\": ";
    append_json_string(out, report.versions.tesseract);
    out += ", \"pcre2\": ";
    append_json_string(out, report.versions.pcre2);
    out += "},\n  \"settings\": ";
    append_run_settings_json(out, report.settings);
    out += ",\n  \"files\": [";
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        out += i ? ",\n" : "\n";
        append_file_json(out, report.files[i], i + 1, shown_categories(report.settings));
    }
    out += report.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string report_html(const RunReport& report)
{
    std::string out = kHtmlHead;
    const std::string when = iso_utc(report.finished);
    std::int64_t redacted = 0, pages = 0;
    CategoryCounts all;
    for (const FileReport& file : report.files) {
        redacted += file.succeeded();
        pages += static_cast<std::int64_t>(file.pages.size());
        all += file.redactions();
    }
    const std::int64_t files = static_cast<std::int64_t>(report.files.size());

    out += "<h1>Redaction report</h1>\n<p class=\"lead\">What Umbraveil " + html(report.versions.program) + " did on " +
           when.substr(0, 10) + " at " + when.substr(11, 8) +
           " UTC. Files are named by their SHA-256 digests; redactions are counted by category. The report "
           "repeats none of the text that was removed, and none of the custom words.</p>\n";

    out += "<h2>Summary</h2>\n<table class=\"facts\">\n";
    append_fact(out, "Files",
                number_text(files) + ": " + number_text(redacted) + " redacted, " + number_text(files - redacted) +
                    " failed");
    append_fact(out, "Redactions",
                plural(all.total(), "black box", "black boxes") + " on " + plural(pages, "page", "pages") +
                    " processed");
    out += "</table>\n";

    out += "<h2>Settings</h2>\n<table class=\"facts\">\n";
    std::string categories;
    for (Category c : report.settings.categories)
        categories += (categories.empty() ? "" : ", ") + html(category_key(c));
    append_fact(out, "Categories", categories.empty() ? "none" : categories);
    append_fact(out, "Custom words",
                number_text(report.settings.custom_words) + " (the words themselves are not recorded)");
    append_fact(out, "Letter case of custom words", report.settings.case_sensitive ? "must match" : "ignored");
    out += "</table>\n";

    out += "<h2>Software</h2>\n<table class=\"facts\">\n";
    append_fact(out, "Umbraveil", html(report.versions.program));
    append_fact(out, "MuPDF", html(report.versions.mupdf));
    append_fact(out, "Tesseract", html(report.versions.tesseract));
    append_fact(out, "PCRE2", html(report.versions.pcre2));
    out += "</table>\n";

    for (std::size_t i = 0; i < report.files.size(); ++i)
        append_file_html(out, report.files[i], i + 1, shown_categories(report.settings));
    out += "</body>\n</html>\n";
    return out;
}

} // namespace umbraveil
