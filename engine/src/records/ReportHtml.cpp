// The report as a page to read or print, standing alone: no script, nothing loaded.
#include <map>
#include <string>
#include <string_view>

#include "records/ReportRows.h"
#include "text/Utf8.h"
#include "umbraveil/RunReport.h"

namespace umbraveil {

using namespace report;

namespace {

// Escapes text for use between tags or inside a quoted attribute, which is why both kinds of quote
// are replaced as well.
std::string html(std::string_view text)
{
    std::string out;
    // Sanitizing comes first because the page declares itself UTF-8. Going byte by byte cannot
    // split a character: every byte of a multi-byte sequence is 0x80 or above, so none equals the
    // five ASCII characters handled here.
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

// Adds one row to a facts table. The label is escaped here but the value goes in as it stands, so
// that it can carry markup such as a list; callers must escape any free text in it first.
void append_fact(std::string& out, const std::string& label, const std::string& value_html,
                 const char* value_class = nullptr)
{
    out += "<tr><th scope=\"row\">" + html(label) + "</th><td";
    // A null class leaves the attribute out altogether.
    if (value_class) out += std::string(" class=\"") + value_class + '"';
    out += '>' + value_html + "</td></tr>\n";
}

// Writes one cell per shown category and then the total, without opening or closing the row. The
// column headings must be written from the same list in the same order, or counts land under the
// wrong heading.
void append_count_cells(std::string& out, const CategoryCounts& counts, const char* cell, const Shown& shown)
{
    auto append_cell = [&](std::int64_t n) {
        out += std::string("<") + cell + (n == 0 ? " class=\"zero\">" : ">") + number_text(n) + "</" + cell + ">";
    };
    for (Category c : shown)
        append_cell(counts[c]);
    // The total is asked of the counts themselves, not added up from the cells written above.
    append_cell(counts.total());
}

// Writes one file's section: its facts, then a table of redactions per page, then the reasons
// cited per page. The file is named only by the number passed in and its digests.
void append_file_html(std::string& out, const FileReport& file, std::size_t number, const Shown& shown)
{
    const std::string name = "File " + number_text(static_cast<std::int64_t>(number));
    out += "<section class=\"file\">\n<h2>" + name + ": " + (file.succeeded() ? "redacted" : "failed") + "</h2>\n";
    out += "<table class=\"facts\">\n";
    // A missing digest becomes a sentence, and then without the digest class, which would set it
    // in monospace and let it break inside words.
    append_fact(out, "Input SHA-256", file.input_sha256 ? file.input_sha256->hex() : "the input could not be read",
                file.input_sha256 ? "digest" : nullptr);
    append_fact(out, "Output SHA-256", file.output_sha256 ? file.output_sha256->hex() : "no output was written",
                file.output_sha256 ? "digest" : nullptr);
    std::string pages =
        number_text(file.page_count) + ", " + plural(file.ocr_pages(), "page", "pages") + " read by OCR";
    // Said only where it happened: most files show no picture that might hold text.
    if (const int pictured = file.pictures_read_pages())
        pages += ", " + plural(pictured, "typed page", "typed pages") + " with pictures read by OCR";
    append_fact(out, "Pages", pages);
    std::string checks = "<ul class=\"checks\">";
    // The rows come from the list that the JSON report uses too, so a check added there appears in
    // both reports.
    for (const CheckRow& check : kChecks) {
        const CheckResult result = file.checks.*check.result;
        // These class names must match the style rules in the page head.
        const char* cls = result == CheckResult::Passed   ? "passed"
                          : result == CheckResult::Failed ? "failed"
                                                          : "notrun";
        checks += std::string("<li>") + html(check.label) + ": <span class=\"" + cls + "\">" + check_text(result) +
                  "</span></li>";
    }
    append_fact(out, "Checks", checks + "</ul>");
    out += "</table>\n";

    const CategoryCounts all = file.redactions();
    // The rows are gathered apart from the output, so that the table's heading is written only
    // once it is known that there is a row to put under it.
    std::string rows;
    for (std::size_t i = 0; i < file.pages.size(); ++i) {
        const PageReport& page = file.pages[i];
        // A page gets a row if something was redacted on it or OCR read any part of it. A scanned
        // page with no redactions is therefore listed with zeros, while a typed page without
        // either is dropped, as the caption says.
        if (page.redactions.total() == 0 && !page.read_by_ocr && !page.pictures_read) continue;
        // Page numbers start at 1, so index 0 prints as page 1. When both flags are set, the mark
        // for a page read by OCR wins over the one for its pictures.
        rows += "<tr><th scope=\"row\">" + number_text(static_cast<std::int64_t>(i + 1)) +
                (page.read_by_ocr     ? " (OCR)"
                 : page.pictures_read ? " (pictures read by OCR)"
                                      : "") +
                "</th>";
        append_count_cells(rows, page.redactions, "td", shown);
        rows += "</tr>\n";
    }
    // No row at all means no redactions and no OCR on any page reported. The section must be
    // closed here too, since this path leaves before the closing tag at the end.
    if (rows.empty()) {
        out += "<p>Nothing was redacted in this file.</p>\n</section>\n";
        return;
    }
    out += "<table class=\"counts\">\n<caption class=\"notrun\">Redactions per page and category. Pages not listed "
           "had nothing redacted and were not read by OCR.</caption>\n<thead><tr><th scope=\"col\">Page</th>";
    // Runs over the same list as the cells in the rows and in the footer, which keeps the columns
    // aligned.
    for (Category c : shown)
        out += "<th scope=\"col\">" + html(category_key(c)) + "</th>";
    out += "<th scope=\"col\">Total</th></tr></thead>\n<tbody>\n" + rows +
           "</tbody>\n<tfoot><tr><th scope=\"row\">All pages</th>";
    // The footer uses the file's own sum of redactions, so it also covers pages that got no row.
    append_count_cells(out, all, "td", shown);
    out += "</tr></tfoot>\n</table>\n";
    if (!file.reasons().empty()) {
        out += "<table class=\"counts\">\n<caption class=\"notrun\">Black boxes per page and reason cited. Boxes "
               "without a reason are not listed.</caption>\n<thead><tr><th scope=\"col\">Page</th><th "
               "scope=\"col\">Reason</th><th scope=\"col\">Boxes</th></tr></thead>\n<tbody>\n";
        // One row for each pair of page and reason, so a page citing two reasons appears twice.
        // The reason is free text and must be escaped.
        for (std::size_t i = 0; i < file.pages.size(); ++i)
            for (const auto& [reason, boxes] : file.pages[i].reasons)
                out += "<tr><th scope=\"row\">" + number_text(static_cast<std::int64_t>(i + 1)) + "</th><td>" +
                       html(reason) + "</td><td>" + number_text(boxes) + "</td></tr>\n";
        out += "</tbody>\n</table>\n";
    }
    out += "</section>\n";
}

} // namespace

// Builds the whole page in one string: head, summary, settings, software, then a section per file.
// The totals have to be gathered before anything is written, because the summary comes first.
std::string report_html(const RunReport& report)
{
    std::string out = kHtmlHead;
    const std::string when = iso_utc(report.finished);
    std::int64_t redacted = 0, pages = 0;
    CategoryCounts all;
    // Equal reasons from different files merge into one entry. The map also sorts them, so their
    // order does not depend on the order of the files.
    std::map<std::string, std::int64_t> reasons;
    for (const FileReport& file : report.files) {
        // Adds 1 for a file that succeeded and 0 otherwise; the failed count below is the
        // remainder. With 5 files and 3 redacted, it prints 2 failed.
        redacted += file.succeeded();
        // Counts the page reports present, whereas a file's own section prints its page_count.
        pages += static_cast<std::int64_t>(file.pages.size());
        all += file.redactions();
        for (const auto& [reason, boxes] : file.reasons())
            reasons[reason] += boxes;
    }
    const std::int64_t files = static_cast<std::int64_t>(report.files.size());

    // Cuts the date and the time out of the fixed layout of iso_utc: from 2026-03-01T12:34:56Z,
    // the first 10 characters give 2026-03-01 and the 8 from position 11 give 12:34:56. A change
    // to that layout must be followed here.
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
    if (!reasons.empty()) {
        // The reasons are escaped one by one while the list is built, because append_fact takes
        // the finished markup unchanged.
        std::string cited = "<ul>";
        for (const auto& [reason, boxes] : reasons)
            cited += "<li>" + html(reason) + ": " + plural(boxes, "black box", "black boxes") + "</li>";
        append_fact(out, "Reasons cited", cited + "</ul>");
    }
    out += "</table>\n";

    out += "<h2>Settings</h2>\n<table class=\"facts\">\n";
    std::string categories;
    // The separator goes before every name but the first, recognised by the string still being
    // empty.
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

    // Files are numbered from 1 in the order of the report, as in the JSON report, so a number
    // means the same file in both. The columns depend only on the run's settings and are thus the
    // same in every section.
    for (std::size_t i = 0; i < report.files.size(); ++i)
        append_file_html(out, report.files[i], i + 1, shown_categories(report.settings));
    out += "</body>\n</html>\n";
    return out;
}

} // namespace umbraveil
