// One PDF from end to end: input checks, page by page redaction, metadata, saving.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Annotations.h"
#include "DamagedObjects.h"
#include "HiddenCopies.h"
#include "MuPdf.h"
#include "OcrPatterns.h"
#include "OcrReadAhead.h"
#include "OcrWordCover.h"
#include "OutputFile.h"
#include "PageRedaction.h"
#include "Paths.h"
#include "RunTuning.h"
#include "SavedFileCheck.h"
#include "Saving.h"
#include "ScannedInk.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;

namespace umbraveil {
namespace {

bool is_regular_file(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes, while a directory or a
    // missing path does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower_ascii(std::string s)
{
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// On success the detail is the path of the written file, otherwise the message for the user.
struct RunOutcome {
    bool success;
    std::string detail;
};

// Refusals that can be foreseen, such as a password or an empty document, come back as an outcome;
// other failures leave as exceptions for redact_pdf_tuned to turn into a message. The output is
// committed only after every page and every enabled check has passed. The stats are the caller's,
// so counts made before a failure survive it.
RunOutcome run_document(const std::string& path, const std::string& chosen_output, const EnabledTypes& enabled_types,
                        const std::optional<Pattern>& custom, bool case_sensitive, RedactionStats& stats,
                        const ProgressCallback& progress_callback, const LogCallback& log_callback,
                        const RunTuning& tuning)
{
    // The context is declared first so that it is destroyed last, after the document and pages
    // that use it.
    mupdf::Context context;
    mupdf::Document document(context, path);
    fz_context* ctx = context.get();
    fz_document* doc = document.get();

    if (mupdf::call(ctx, [&] { return fz_needs_password(ctx, doc); }))
        return {false, "Password-protected PDFs must be unlocked before redaction."};
    if (!document.pdf()) return {false, "The selected file is not a valid PDF document."};
    settle_damaged_objects(document);

    const int n = document.page_count();
    // Set before the test for an empty document, so that outcome reports 0 pages as well.
    stats["Pages Processed"] = n;
    RedactionEngine::_log(log_callback, "Opened document: " + fs::path(path).filename().string() + " (" +
                                            std::to_string(n) + " pages)");
    if (n == 0) return {false, "The selected PDF contains no pages."};

    RedactedTexts redacted;
    OcrReadAhead reader(document, log_callback, tuning.ocr_read_ahead ? OcrReadAhead::default_workers() : 0);
    for (int index = 0; index < n; ++index) {
        const int p = index + 1;
        mupdf::Page page(document, index);
        PageText text = reader.text_of(page);
        if (text.used_ocr) stats["OCR Pages"] += 1;

        PageMarks marks;
        int count = 0;
        // The tolerant patterns allow for misread characters, so they are used only on text that
        // came from OCR, not on text stored in the file.
        const bool ocr_tolerant = text.used_ocr && tuning.ocr_tolerance;
        for (const auto& [key, pattern] : RedactionEngine::REGEX_PATTERNS) {
            // A type missing from the map counts as switched off, just like one set to false.
            auto enabled = enabled_types.find(key);
            if (enabled == enabled_types.end() || !enabled->second) continue;
            count += RedactionEngine::_add_pattern_redactions(page, text.text, text.search_page(), pattern, key, stats,
                                                              marks, false);
            // What OCR garbled is matched beside the built-in pattern, under the same category.
            if (!ocr_tolerant) continue;
            for (const Pattern& tolerant : ocr_tolerant_patterns(key))
                count += RedactionEngine::_add_pattern_redactions(page, text.text, text.search_page(), tolerant, key,
                                                                  stats, marks, false);
        }
        if (custom)
            count += RedactionEngine::_add_pattern_redactions(page, text.text, text.search_page(), *custom,
                                                              RedactionEngine::CUSTOM_WORDS_KEY, stats, marks,
                                                              case_sensitive);

        const std::string where = "Page " + std::to_string(p) + "/" + std::to_string(n) + ": ";
        if (count > 0) {
            // Both covering steps work with the rectangles of the marks, so they have to come
            // before the marks are applied. The first is for pages with images whose text was not
            // read by OCR, the second for pages read by OCR with tolerance on.
            if (text.has_images && !text.used_ocr) cover_scanned_glyphs(page, marks.rects);
            if (ocr_tolerant) cover_whole_ocr_words(*text.ocr_text_page, marks.rects);
            RedactionEngine::_apply_page_redactions(page, marks);
            // Checks the page after the redactions are applied; before that the text would still
            // be there.
            if (tuning.verify_pages) verify_page_redacted(page, marks.rects);
            RedactionEngine::_log(log_callback, where + "applied " + std::to_string(count) + " permanent redactions" +
                                                    (text.used_ocr ? " using OCR." : "."));
        } else {
            RedactionEngine::_log(log_callback, where + "no sensitive matches" + (text.used_ocr ? " after OCR." : "."));
        }
        // Collected over all pages, since the search for copies after the loop needs the complete
        // set.
        redacted.append(marks.redacted);
        // Page 3 of 12 reports 0.25. The value 1 means that the last page is done, not that the
        // file is saved.
        if (progress_callback) progress_callback(static_cast<double>(p) / n);
    }

    const RedactedFinder finder(redacted);
    if (tuning.remove_copies) {
        remove_redacted_text_elsewhere(document, finder);
        remove_hidden_copies(document, finder);
    }
    RedactionEngine::_scrub_metadata(document);
    RedactionEngine::_log(log_callback, "Scrubbed document metadata, author tags, embedded files, and timestamps.");

    OutputFile output(chosen_output, resolve_source(path));
    // The document goes to a temporary file first, and the check reads that file back. If the
    // check throws, commit is never reached.
    save_document(document, output.fd());
    // Whatever the steps above did, the file itself must not hold what was redacted.
    if (tuning.check_saved_file) check_saved_file(output.temp_path(), finder);
    const std::string written = output.commit();
    try {
        RedactionEngine::_log(log_callback, "Saved anonymized document:\n\u2192 " + written);
    } catch (...) {
        // The file is reported as failed, so it must not stay behind as if it had succeeded.
        output.withdraw();
        throw;
    }
    return {true, written};
}

} // namespace

RedactionResult RedactionEngine::redact_pdf(const std::string& input_path, const EnabledTypes& enabled_types,
                                            const std::vector<std::string>& custom_words, bool case_sensitive,
                                            const ProgressCallback& progress_callback, const LogCallback& log_callback,
                                            const std::string& output_dir)
{
    // All other settings keep the defaults of RunTuning; this entry point changes only the output
    // directory.
    RunTuning tuning;
    tuning.output_dir = output_dir;
    return redact_pdf_tuned(input_path, enabled_types, custom_words, case_sensitive, progress_callback, log_callback,
                            tuning);
}

// Reports each failure through the result instead of throwing. The first block settles everything
// that can be decided without opening the PDF: the path, the extension, the output name and the
// custom pattern. The second does the actual run, and an exception thrown by a callback ends up
// there as a failed result too.
RedactionResult redact_pdf_tuned(const std::string& input_path, const EnabledTypes& enabled_types,
                                 const std::vector<std::string>& custom_words, bool case_sensitive,
                                 const ProgressCallback& progress_callback, const LogCallback& log_callback,
                                 const RunTuning& tuning)
{
    using E = RedactionEngine;
    RedactionResult result;
    result.stats = E::_new_stats();
    std::string path;
    std::string output;
    std::optional<Pattern> custom;
    try {
        path = normalize_path(expand_user(input_path));
        if (!is_regular_file(path)) {
            result.detail = "File not found: " + path;
            return result;
        }
        // Only the name is tested here, in any case, so "Report.PDF" passes. Whether the content
        // is a PDF is decided once the document is open.
        if (lower_ascii(split_extension(fs::path(path).filename().string()).second) != ".pdf") {
            result.detail = "Not a PDF file: " + path;
            return result;
        }
        output = E::_safe_output_path(path, tuning.output_dir);
        custom = E::_custom_pattern(custom_words, case_sensitive);
    } catch (const std::exception& e) {
        result.detail = std::string("Redaction failed: ") + e.what();
        return result;
    }

    try {
        RunOutcome outcome = run_document(path, output, enabled_types, custom, case_sensitive, result.stats,
                                          progress_callback, log_callback, tuning);
        result.success = outcome.success;
        result.detail = std::move(outcome.detail);
    } catch (const OCRUnavailableError& e) {
        // This message is passed on without the "Redaction failed" prefix. The handler must stand
        // before the one for std::exception, or the more general one could take the error first.
        result.detail = e.what();
    } catch (const std::exception& e) {
        result.detail = std::string("Redaction failed: ") + e.what();
    } catch (...) {
        result.detail = "Redaction failed: unknown error";
    }
    return result;
}

// Tests the engine by really opening a one-page document held in memory, so no file is needed. A
// failure to create the context or to parse the document counts as unavailable.
bool pdf_engine_available()
{
    // There is no cross-reference table, so MuPDF has to rebuild one by scanning for the objects.
    static const char tiny[] = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                               "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                               "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
                               "trailer<</Root 1 0 R>>\n%%EOF\n";
    try {
        mupdf::Context context;
        fz_context* ctx = context.get();
        // The size leaves out the terminating null of the string literal. The stream reads the
        // array in place, which is possible because the array is static.
        fz_stream* stream = mupdf::call(
            ctx, [&] { return fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(tiny), sizeof tiny - 1); });
        // The document takes its own reference to the stream, so this one is released separately,
        // also when opening fails.
        mupdf::Owner<fz_stream, fz_drop_stream> stream_owner(ctx, stream);
        mupdf::DocumentPtr doc(
            ctx, mupdf::call(ctx, [&] { return fz_open_document_with_stream(ctx, "application/pdf", stream); }));
        fz_document* d = doc.get();
        return mupdf::call(ctx, [&] { return fz_count_pages(ctx, d); }) == 1;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace umbraveil
