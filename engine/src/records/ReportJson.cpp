// The report as JSON, for scripts: one object, the files in the order they were given.
#include <cstdint>
#include <map>
#include <string>

#include "records/ReportRows.h"
#include "records/RunSettingsJson.h"
#include "umbraveil/JsonText.h"
#include "umbraveil/RunReport.h"

namespace umbraveil {

using namespace report;

namespace {

// Writes an object with one member per shown category and the total last. Zero counts are written
// too, so the keys are the same for every page and file of a run.
void append_counts_json(std::string& out, const CategoryCounts& counts, const Shown& shown)
{
    out += '{';
    for (Category c : shown) {
        append_json_string(out, category_key(c));
        out += ": ";
        append_json_number(out, counts[c]);
        // The comma can follow every category without a check, because the total always comes
        // after it. With no category shown, the object holds just the total.
        out += ", ";
    }
    out += "\"total\": ";
    append_json_number(out, counts.total());
    out += '}';
}

// Boxes per reason, as ", \"reasons\": {...}"; nothing when no box cited one, so a run without
// reasons reports as it always has.
void append_reasons_json(std::string& out, const std::map<std::string, std::int64_t>& reasons)
{
    if (reasons.empty()) return;
    out += ", \"reasons\": {";
    for (auto it = reasons.begin(); it != reasons.end(); ++it) {
        // JSON allows no trailing comma, so the separator goes before every entry except the
        // first.
        if (it != reasons.begin()) out += ", ";
        append_json_string(out, it->first);
        out += ": ";
        append_json_number(out, it->second);
    }
    out += '}';
}

void append_digest_json(std::string& out, const std::optional<Sha256Digest>& digest)
{
    // The hex digits need no escaping. A missing digest is written as null, so the key is present
    // either way.
    if (digest)
        out += '"' + digest->hex() + '"';
    else
        out += "null";
}

// Writes one file as an object, indented to sit inside the files array. The caller places the
// comma between files; nothing follows the closing brace here.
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
    // This is the file's page_count, while the per_page array below has one entry for each page
    // report.
    append_json_number(out, file.page_count);
    out += ",\n      \"ocr_pages\": ";
    append_json_number(out, file.ocr_pages());
    out += ",\n      \"pictures_read_pages\": ";
    append_json_number(out, file.pictures_read_pages());
    out += ",\n      \"checks\": {";
    for (const CheckRow& check : kChecks) {
        // The first row is recognised by its address, which works only because the loop takes each
        // row by reference; a copy would never equal the start of the array.
        if (&check != kChecks) out += ", ";
        // Key and result are appended without escaping, which holds as long as the check keys and
        // the texts of check_text contain no quotes or backslashes.
        out += std::string("\"") + check.key + "\": \"" + check_text(file.checks.*check.result) + '"';
    }
    out += "},\n      \"redactions\": ";
    append_counts_json(out, file.redactions(), shown);
    append_reasons_json(out, file.reasons());
    out += ",\n      \"per_page\": [";
    // Every page report gets an entry, even with nothing redacted and no OCR, unlike the table in
    // the HTML report, which leaves such pages out.
    for (std::size_t i = 0; i < file.pages.size(); ++i) {
        out += i ? ",\n        " : "\n        ";
        out += "{\"page\": ";
        append_json_number(out, i + 1);
        out += ", \"ocr\": ";
        out += file.pages[i].read_by_ocr ? "true" : "false";
        out += ", \"pictures_read\": ";
        out += file.pages[i].pictures_read ? "true" : "false";
        out += ", \"redactions\": ";
        append_counts_json(out, file.pages[i].redactions, shown);
        append_reasons_json(out, file.pages[i].reasons);
        out += '}';
    }
    // Without pages the bracket closes at once, giving an empty array on one line.
    out += file.pages.empty() ? "]\n    }" : "\n      ]\n    }";
}

} // namespace

// Assembles the JSON by hand, in a fixed order of keys. Free text goes through append_json_string;
// only fixed literals, digits and the timestamp are appended directly.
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
    std::map<std::string, std::int64_t> reasons;
    for (const FileReport& file : report.files)
        for (const auto& [reason, boxes] : file.reasons())
            reasons[reason] += boxes;
    // The guard also protects the cut below: with no reasons the helper writes nothing, and substr
    // would throw on a start beyond the end.
    if (!reasons.empty()) {
        out += ",\n  \"reasons_total\": ";
        std::string listed;
        append_reasons_json(listed, reasons);
        // The helper writes its own key, which is cut off here so that only the object follows
        // reasons_total. The string measured must equal the helper's prefix exactly: a listing of
        // one reason x with 2 boxes leaves {"x": 2}.
        out += listed.substr(std::string(", \"reasons\": ").size());
    }
    out += ",\n  \"files\": [";
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        out += i ? ",\n" : "\n";
        append_file_json(out, report.files[i], i + 1, shown_categories(report.settings));
    }
    out += report.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

} // namespace umbraveil
