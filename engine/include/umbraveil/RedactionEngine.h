// Redacts one PDF file from end to end: finds personal data page by page (by OCR on scanned
// pages), removes it for good, clears the metadata and writes a new file beside the input. In one
// go, or in two steps so that a person can look first: finding gives a plan of every match, which
// may be edited (matches unticked, areas added by hand), and applying redacts what a plan lists.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/Errors.h"
#include "umbraveil/Pattern.h"
#include "umbraveil/Reasons.h"
#include "umbraveil/RedactionPlan.h"
#include "umbraveil/RedactionStats.h"
#include "umbraveil/RunReport.h"

namespace umbraveil {

// Category key -> whether that category is redacted (built-in or optional). Missing keys count as
// false.
using EnabledTypes = std::map<std::string, bool>;
// The fraction of the current document's pages that are finished.
using ProgressCallback = std::function<void(double)>;
// One log message without time stamp; it may contain a line break.
using LogCallback = std::function<void(const std::string&)>;

// Everything a run of one file is told. Finding reads what to look for; applying takes that from
// its plan and reads only where the output goes; both report through the callbacks, which are
// called on the thread that runs the file.
struct RedactionOptions {
    // The categories to look for, built-in and optional; their order does not matter, they are
    // always processed in table order.
    std::vector<Category> categories{BUILT_IN_CATEGORIES.begin(), BUILT_IN_CATEGORIES.end()};
    std::vector<std::string> custom_words; // each trimmed; empty ones are ignored
    bool case_sensitive = false;           // custom words only match in their own letter case
    // People's names a user always wants blacked out while names are looked for, each also as
    // its surname alone ("Jane Doe", "Doe, Jane"); a plan records the boxes, not the names.
    std::vector<std::string> own_names;
    std::string output_dir;    // the output's folder; empty for the input's own
    ProgressCallback progress; // after each page, with the share of pages done
    LogCallback log;           // each log line, as the one-click run writes it
    // Why boxes are withheld, written inside them. Finding gives each match its reason; applying
    // a plan takes a box's reason from its line, and from here for a line that gives none.
    RedactionReasons reasons;

    // The categories of `enabled_types` that are true.
    static RedactionOptions from_enabled_types(const EnabledTypes& enabled_types, std::vector<std::string> custom_words,
                                               bool case_sensitive);
    // What a plan and a report record of these options: never the custom words themselves.
    RunSettings settings() const;
};

// A new statistics record that carries a counter for each optional category `settings` looks
// for, even while it stays 0.
RedactionStats new_stats(const RunSettings& settings);

// Why a file failed, for callers that act on it; the message in `detail` is for people.
enum class RedactionError {
    None,              // the file succeeded
    FileNotFound,      // "File not found: {path}"
    NotPdf,            // "Not a PDF file: {path}": neither a PDF nor a picture by its name
    UnreadablePicture, // a PNG, JPEG or TIFF by its name that cannot be decoded
    PasswordProtected, // the document needs a password
    InvalidPdf,        // the file opened as some other kind of document
    NoPages,           // the document has no pages
    OcrUnavailable,    // a scanned page needed OCR that cannot run here
    InputChanged,      // the input is not the file its plan was made from
    InvalidPlan,       // the plan names a page the document does not have
    Failed,            // anything else: "Redaction failed: {reason}"
};

// What redacting one file returns: on success `detail` is the output path, otherwise the failure
// message. `stats` and `report` hold what was counted, also on failure as far as the run got.
struct RedactionResult {
    bool success = false;
    std::string detail;
    RedactionStats stats;
    RedactionError error = RedactionError::None;
    FileReport report;
};

// What finding the matches of one file returns. Nothing is written. On success `plan` holds
// every page of the file in order, each with its matches exactly as the one-click run would
// black them out; `stats` counts them as that run would.
struct FindResult {
    bool success = false;
    std::string detail; // the failure message; empty on success
    RedactionError error = RedactionError::None;
    FilePlan plan;
    RedactionStats stats;
};

class RedactionEngine {
public:
    RedactionEngine() = delete;

    using PatternTable = std::vector<std::pair<std::string, Pattern>>;
    // The built-in categories in processing order: SSN, Phone, Email, Credit Cards.
    static const PatternTable& REGEX_PATTERNS;
    // The pattern of a built-in category, as REGEX_PATTERNS holds it.
    static const Pattern& pattern(Category built_in);

    // Finds what a run of `input_path` would black out, page by page, and writes nothing.
    static FindResult find(const std::string& input_path, const RedactionOptions& options);

    // Redacts the input of `file` as its plan says: its ticked matches and its areas, each area
    // redacted like a match (text, image pixels and annotations under it) and counted under
    // "Manual areas". Unticked matches are left as they are. Refuses an input whose SHA-256 is
    // not the plan's. `settings` is the plan's (how custom words were matched); of `options` only
    // the output folder and the callbacks are used. Checks, output name, log lines and statistics
    // are those of the one-click run.
    static RedactionResult apply(const FilePlan& file, const RunSettings& settings, const RedactionOptions& options);

    // The one-click run: finds and applies everything found, page by page.
    static RedactionResult redact(const std::string& input_path, const RedactionOptions& options);

    // The one-click run with the categories given by key. `output_dir`, when given, takes the
    // output instead of the input's own folder; the names and the promise never to overwrite are
    // the same.
    static RedactionResult redact_pdf(const std::string& input_path, const EnabledTypes& enabled_types,
                                      const std::vector<std::string>& custom_words, bool case_sensitive = false,
                                      const ProgressCallback& progress_callback = {},
                                      const LogCallback& log_callback = {}, const std::string& output_dir = {});

    static RedactionStats _new_stats();
    static std::optional<Pattern> _custom_pattern(const std::vector<std::string>& custom_words, bool case_sensitive);
    static std::string _safe_output_path(const std::string& input_path, const std::string& output_dir = {});
    static void _log(const LogCallback& log_callback, const std::string& message);

    static std::string _ocr_languages();
    static std::optional<std::string> _find_tessdata(const std::string& languages);
    static bool has_ocr_support();
};

// True when MuPDF can be used here: a context can be made and a small PDF opened from memory.
bool pdf_engine_available();

// Removes the temporary files of outputs still being written in this process. For a program
// that ends without waiting for its runs; where the file system allows, an unfinished output has
// no name at all and vanishes with the process anyway.
void discard_unfinished_outputs();

// The extensions, in lower case, of the pictures taken in as scanned pages besides PDFs: PNG,
// JPEG and TIFF. Each is written as "{name}_anonymized.pdf".
inline constexpr std::array<std::string_view, 5> PICTURE_EXTENSIONS{".png", ".jpg", ".jpeg", ".tif", ".tiff"};

// Whether a run takes the file of this name: one ending in ".pdf" or in a picture's extension,
// in any letter case, with something before the extension.
bool is_input_name(const std::string& file_name);

// Splits free text into custom words as the desktop's box and the command line do: at runs of
// commas, semicolons and line feeds, each piece trimmed, empty pieces dropped.
std::vector<std::string> split_custom_words(const std::string& text);

} // namespace umbraveil
