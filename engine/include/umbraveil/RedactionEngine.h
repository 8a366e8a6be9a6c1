// Redacts one PDF file from end to end: finds personal data page by page (by OCR on scanned
// pages), removes it for good, clears the metadata and writes a new file beside the input.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "umbraveil/Category.h"
#include "umbraveil/Errors.h"
#include "umbraveil/Pattern.h"
#include "umbraveil/RedactionPlan.h"
#include "umbraveil/RedactionStats.h"
#include "umbraveil/RunReport.h"

namespace umbraveil {

namespace mupdf {
class Document;
class Page;
class TextPage;
} // namespace mupdf

// Category key -> whether that built-in category is redacted. Missing keys count as false.
using EnabledTypes = std::map<std::string, bool>;
// The fraction of the current document's pages that are finished.
using ProgressCallback = std::function<void(double)>;
// One log message without time stamp; it may contain a line break.
using LogCallback = std::function<void(const std::string&)>;

// Everything a run of one file is told. Finding reads what to look for; applying takes that from
// its plan and reads only where the output goes; both report through the callbacks, which are
// called on the thread that runs the file.
struct RedactionOptions {
    // The built-in categories to look for; their order does not matter, they are always
    // processed in table order.
    std::vector<Category> categories{BUILT_IN_CATEGORIES.begin(), BUILT_IN_CATEGORIES.end()};
    std::vector<std::string> custom_words; // each trimmed; empty ones are ignored
    bool case_sensitive = false;           // custom words only match in their own letter case
    std::string output_dir;                // the output's folder; empty for the input's own
    ProgressCallback progress;             // after each page, with the share of pages done
    LogCallback log;                       // each log line, as the one-click run writes it

    // The built-in categories of `enabled_types` that are true.
    static RedactionOptions from_enabled_types(const EnabledTypes& enabled_types, std::vector<std::string> custom_words,
                                               bool case_sensitive);
    // What a plan and a report record of these options: never the custom words themselves.
    RunSettings settings() const;
};

// Why a file failed, for callers that act on it; the message in `detail` is for people.
enum class RedactionError {
    None,              // the file succeeded
    FileNotFound,      // "File not found: {path}"
    NotPdf,            // "Not a PDF file: {path}"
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

struct ImagePresence {
    bool image_found = false;
    double coverage = 0.0; // share of the page area covered by images, 0..1
};

// A hit rectangle in page space (points, y grows downwards).
struct HitRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
using RectKey = std::array<double, 4>;

// The text of one page and the structured-text page that hits are located in.
struct PageText {
    PageText();
    PageText(PageText&&) noexcept;
    PageText& operator=(PageText&&) noexcept;
    ~PageText();

    std::string text;
    std::unique_ptr<mupdf::TextPage> ocr_text_page; // set only when the text came from OCR
    bool used_ocr = false;
    // The page's own text with annotations and widgets; searched when there is no OCR page.
    std::unique_ptr<mupdf::TextPage> native_text_page;
    // Whether the page draws pictures: a scan with a text layer is read by its text.
    bool has_images = false;

    mupdf::TextPage& search_page() const { return ocr_text_page ? *ocr_text_page : *native_text_page; }
};

// Texts redacted somewhere: each with the category that matched it and whether it was matched
// case-sensitively (custom words only).
struct RedactedTexts {
    struct Entry {
        std::string text;
        std::string category;
        bool case_sensitive = false;
    };
    std::vector<Entry> entries;

    void add(std::string text, std::string category, bool sensitive)
    {
        entries.push_back({std::move(text), std::move(category), sensitive});
    }
    void append(const RedactedTexts& other)
    {
        entries.insert(entries.end(), other.entries.begin(), other.entries.end());
    }
    bool empty() const { return entries.empty(); }
};

// What one page has been marked for: the keys already redacted (so an area is counted once),
// every rectangle in order, and the candidate texts that produced at least one rectangle.
struct PageMarks {
    std::set<RectKey> keys;
    std::vector<HitRect> rects;
    RedactedTexts redacted;
};

class RedactionEngine {
public:
    RedactionEngine() = delete;

    using PatternTable = std::vector<std::pair<std::string, Pattern>>;
    // The built-in categories in processing order: SSN, Phone, Email, Credit Cards.
    static const PatternTable& REGEX_PATTERNS;
    // The pattern of a built-in category, as REGEX_PATTERNS holds it.
    static const Pattern& pattern(Category built_in);
    static inline const std::string CUSTOM_WORDS_KEY = "Custom Words";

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
    static RectKey _rect_key(const HitRect& rect);

    static std::string _ocr_languages();
    static std::optional<std::string> _find_tessdata(const std::string& languages);
    static bool has_ocr_support();

    // Page-level steps; the MuPDF types are declared in the engine's internal headers.
    static PageText _extract_page_text(mupdf::Page& page, const LogCallback& log_callback);
    static bool _page_needs_ocr(mupdf::Page& page, const std::string& native_text);
    static ImagePresence _page_image_presence(mupdf::Page& page);
    static int _add_pattern_redactions(mupdf::Page& page, const std::string& page_text, mupdf::TextPage& text_page,
                                       const Pattern& pattern, const std::string& category, RedactionStats& stats,
                                       PageMarks& seen_rectangles, bool case_sensitive = false);
    static void _apply_page_redactions(mupdf::Page& page, const PageMarks& marks);
    static void _scrub_metadata(mupdf::Document& document);
};

// True when MuPDF can be used here: a context can be made and a small PDF opened from memory.
bool pdf_engine_available();

// Removes the temporary files of outputs still being written in this process. For a program
// that ends without waiting for its runs; where the file system allows, an unfinished output has
// no name at all and vanishes with the process anyway.
void discard_unfinished_outputs();

// Splits free text into custom words as the desktop's box and the command line do: at runs of
// commas, semicolons and line feeds, each piece trimmed, empty pieces dropped.
std::vector<std::string> split_custom_words(const std::string& text);

} // namespace umbraveil
