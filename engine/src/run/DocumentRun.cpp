// One PDF from end to end: input checks, page by page redaction, metadata, saving.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "copies/HiddenCopies.h"
#include "copies/RedactedFinder.h"
#include "copies/SavedFileCheck.h"
#include "mupdf/DamagedObjects.h"
#include "mupdf/MuPdf.h"
#include "ocr/OcrPatterns.h"
#include "ocr/OcrWordCover.h"
#include "output/OutputFile.h"
#include "output/Paths.h"
#include "output/Saving.h"
#include "output/Scrub.h"
#include "rewrite/Annotations.h"
#include "rewrite/PageRedaction.h"
#include "run/FindingAhead.h"
#include "run/PictureInput.h"
#include "run/RunTuning.h"
#include "text/OptionalCategories.h"
#include "text/PageMarks.h"
#include "text/PageText.h"
#include "text/ScannedInk.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"
#include "umbraveil/Sha256.h"

namespace fs = std::filesystem;

namespace umbraveil {
namespace {

bool is_regular_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int read_ahead_workers(const RunTuning& tuning)
{
    return tuning.ocr_read_ahead ? OcrReadAhead::default_workers() : 0;
}

// A failure that reaches the caller with its own kind and message.
class RunFailure : public std::runtime_error {
public:
    RunFailure(RedactionError failure, const std::string& message) : std::runtime_error(message), kind(failure) {}
    RedactionError kind;
};

// Every failure from the input checks onwards becomes the result's kind and message; nothing is
// thrown to the caller.
template <class Result, class Body> void run_guarded(Result& result, Body&& body)
{
    try {
        body();
        return;
    } catch (const RunFailure& e) {
        result.error = e.kind;
        result.detail = e.what();
    } catch (const OCRUnavailableError& e) {
        result.error = RedactionError::OcrUnavailable;
        result.detail = e.what();
    } catch (const std::exception& e) {
        result.error = RedactionError::Failed;
        result.detail = std::string("Redaction failed: ") + e.what();
    } catch (...) {
        result.error = RedactionError::Failed;
        result.detail = "Redaction failed: unknown error";
    }
    result.success = false;
}

// The normalised path of an input that is a regular file named as a PDF or as a picture.
std::string checked_input(const std::string& input_path)
{
    const std::string path = normalize_path(expand_user(input_path));
    if (!is_regular_file(path)) throw RunFailure(RedactionError::FileNotFound, "File not found: " + path);
    if (!is_input_name(fs::path(path).filename().string()))
        throw RunFailure(RedactionError::NotPdf, "Not a PDF file: " + path);
    return path;
}

// The document of the input; a picture that cannot be decoded fails with its own kind.
mupdf::Document open_input(mupdf::Context& context, const std::string& path)
{
    try {
        return open_input_document(context, path);
    } catch (const PdfError& e) {
        if (!is_picture_path(path)) throw;
        throw RunFailure(RedactionError::UnreadablePicture,
                         "The picture could not be decoded: " + path + " (" + e.what() + ")");
    }
}

// A document opened for a run, after the checks that make it one that can be redacted.
struct OpenedDocument {
    OpenedDocument(const std::string& path, const LogCallback& log, RedactionStats& stats)
        : identity(FindingAhead::file_identity(path)), document(open_input(context, path))
    {
        fz_context* ctx = context.get();
        fz_document* doc = document.get();
        if (mupdf::call(ctx, [&] { return fz_needs_password(ctx, doc); }))
            throw RunFailure(RedactionError::PasswordProtected,
                             "Password-protected PDFs must be unlocked before redaction.");
        if (!document.pdf())
            throw RunFailure(RedactionError::InvalidPdf, "The selected file is not a valid PDF document.");
        // Another opening of a file that had to be mended could read it otherwise than this one;
        // a picture's PDF exists only here.
        if (is_picture_path(path) || settle_damaged_objects(document) || identity != FindingAhead::file_identity(path))
            identity.reset();
        pages = document.page_count();
        stats["Pages Processed"] = pages;
        RedactionEngine::_log(log, "Opened document: " + fs::path(path).filename().string() + " (" +
                                       std::to_string(pages) + " pages)");
        if (pages == 0) throw RunFailure(RedactionError::NoPages, "The selected PDF contains no pages.");
    }

    // The file as it was when opened, when it stayed the same while it was; a second opening
    // must find it so.
    std::optional<std::string> identity;
    mupdf::Context context;
    mupdf::Document document;
    int pages = 0;
};

// The digest of the file at `path`, taken on another core while the run goes on; on this
// thread, when asked for, if no other thread can be had.
std::future<Sha256Digest> digest_aside(const std::string& path)
{
    const auto digest = [path] { return sha256_of_file(path); };
    try {
        return std::async(std::launch::async, digest);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, digest);
    }
}

// What finding looks for on every page.
struct Searches {
    std::vector<Category> categories; // built-in and optional, in processing order
    std::optional<Pattern> custom;
    bool case_sensitive = false;
    const KnownItems* known = nullptr; // what the whole document showed, for optional categories
    RedactionReasons reasons;
};

bool has_category(const Searches& searches, Category c)
{
    return std::find(searches.categories.begin(), searches.categories.end(), c) != searches.categories.end();
}

Searches searches_of(const RedactionOptions& options)
{
    Searches searches;
    searches.categories = options.settings().categories;
    searches.custom = RedactionEngine::_custom_pattern(options.custom_words, options.case_sensitive);
    searches.case_sensitive = options.case_sensitive;
    searches.reasons = options.reasons;
    return searches;
}

// Hands the boxes of all matches to `grow` at once, which changes them in place.
template <class Grow> void grow_each(std::vector<Match>& matches, Grow&& grow)
{
    std::vector<PageRect> rects;
    for (const Match& m : matches)
        rects.insert(rects.end(), m.rects.begin(), m.rects.end());
    grow(rects);
    auto grown = rects.begin();
    for (Match& m : matches)
        for (PageRect& r : m.rects)
            r = *grown++;
}

// On a scan with a text layer, and on a page read by OCR, what the search returns need not
// cover the ink the reader sees; the boxes are grown to it before anyone looks at them.
void grow_boxes(mupdf::Page& page, const PageText& text, bool ocr_tolerant, std::vector<Match>& matches)
{
    const bool text_layer = text.has_images && !text.used_ocr;
    if (matches.empty() || (!text_layer && !ocr_tolerant)) return;
    grow_each(matches, [&](std::vector<PageRect>& rects) {
        if (text_layer) cover_scanned_glyphs(page, rects);
        if (ocr_tolerant) cover_whole_ocr_words(*text.ocr_text_page, rects);
    });
}

// Every match of the searches in one text, in the order of the categories and, within one, of
// their texts' first occurrence.
void find_in(mupdf::TextPage& search_page, const Searches& searches, bool ocr_tolerant, PageMarks& marks)
{
    for (Category c : searches.categories) {
        if (!is_built_in(c)) continue;
        add_pattern_redactions(search_page, RedactionEngine::pattern(c), c, marks);
        // What OCR garbled is matched beside the built-in pattern, under the same category; what
        // both find is one item.
        if (!ocr_tolerant) continue;
        for (const Pattern& tolerant : ocr_tolerant_patterns(std::string(category_key(c))))
            add_pattern_redactions(search_page, tolerant, c, marks, false, true);
    }
    if (searches.custom)
        add_pattern_redactions(search_page, *searches.custom, Category::CustomWords, marks, searches.case_sensitive);
}

float area_of(const PageRect& r)
{
    return std::max(0.0f, r.x1 - r.x0) * std::max(0.0f, r.y1 - r.y0);
}

// Adds what OCR found in the ink that the page's text does not explain to the page's matches. A
// box that mostly overlaps one found in the text (an OCR layer and the picture under it, both
// read) widens that box instead of adding a second redaction for the same item. What OCR read in
// outlines is taken out of the content like text is, and the read-back proves none stays.
void add_ink_matches(std::vector<Match> found, std::vector<Match>& matches)
{
    std::set<RectKey> keys;
    for (const Match& m : matches)
        for (const PageRect& r : m.rects)
            keys.insert(rect_key(r));
    for (Match& m : found) {
        std::vector<PageRect> own;
        for (const PageRect& r : m.rects) {
            PageRect* same = nullptr;
            for (Match& earlier : matches)
                for (PageRect& e : earlier.rects) {
                    const PageRect shared{std::max(e.x0, r.x0), std::max(e.y0, r.y0), std::min(e.x1, r.x1),
                                          std::min(e.y1, r.y1)};
                    if (!same && area_of(shared) >= 0.5f * std::min(area_of(e), area_of(r))) same = &e;
                }
            if (same)
                *same = {std::min(same->x0, r.x0), std::min(same->y0, r.y0), std::max(same->x1, r.x1),
                         std::max(same->y1, r.y1)};
            else if (keys.insert(rect_key(r)).second)
                own.push_back(r);
        }
        m.rects = std::move(own);
        if (!m.rects.empty()) matches.push_back(std::move(m));
    }
}

// The matches of one page, in the order of the categories and, within one, of their texts'
// first occurrence, then those that OCR read in ink that the text does not explain; each with
// the boxes that will black it out.
PagePlan find_page(mupdf::Page& page, const PageText& text, const Searches& searches, const RunTuning& tuning)
{
    PagePlan plan;
    plan.index = page.index();
    const fz_rect bounds = page.bounds();
    plan.width = bounds.x1 - bounds.x0;
    plan.height = bounds.y1 - bounds.y0;
    plan.read_by_ocr = text.used_ocr;
    plan.pictures_read = text.ink_text_page != nullptr;

    PageMarks marks;
    const bool ocr_tolerant = text.used_ocr && tuning.ocr_tolerance;
    // A scanner's invisible text over its picture is OCR output too, with OCR's errors.
    const bool layer_tolerant = ocr_tolerant || (text.ink.ocr_layer() && tuning.ocr_tolerance);
    find_in(text.search_page(), searches, layer_tolerant, marks);
    if (searches.known) add_optional_redactions(text.search_page(), searches.categories, *searches.known, marks);
    plan.matches = std::move(marks.matches);
    grow_boxes(page, text, ocr_tolerant, plan.matches);
    if (text.ink_text_page) {
        PageMarks ink;
        find_in(*text.ink_text_page, searches, tuning.ocr_tolerance, ink);
        if (searches.known) add_optional_redactions(*text.ink_text_page, searches.categories, *searches.known, ink);
        if (tuning.ocr_tolerance)
            grow_each(ink.matches,
                      [&](std::vector<PageRect>& rects) { cover_whole_ocr_words(*text.ink_text_page, rects); });
        add_ink_matches(std::move(ink.matches), plan.matches);
    }
    if (!searches.reasons.empty())
        for (Match& m : plan.matches)
            m.reason = searches.reasons.of(m.category, m.category == Category::CustomWords ? m.text : std::string());
    return plan;
}

// The boxes of a page as its plan lists them, ticked matches first, then the areas.
std::vector<PageRect> boxes_of(const PagePlan& plan)
{
    std::vector<PageRect> rects;
    for (const Match& m : plan.matches)
        if (m.ticked) rects.insert(rects.end(), m.rects.begin(), m.rects.end());
    rects.insert(rects.end(), plan.areas.begin(), plan.areas.end());
    return rects;
}

// A box listed twice on a page (a line copied in an edited plan file, an area marked over a
// match's box) is one black box, counted once, as finding counts it. A found plan has no repeats.
PagePlan without_repeated_boxes(PagePlan plan)
{
    std::set<RectKey> seen;
    const auto repeated = [&](const PageRect& r) { return !seen.insert(rect_key(r)).second; };
    for (Match& m : plan.matches)
        if (m.ticked) std::erase_if(m.rects, repeated);
    std::vector<PageRect> areas;
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < plan.areas.size(); ++i)
        if (!repeated(plan.areas[i])) {
            areas.push_back(plan.areas[i]);
            reasons.push_back(area_reason(plan, i));
        }
    plan.areas = std::move(areas);
    plan.area_reasons = std::move(reasons);
    return plan;
}

// The reasons of the page's boxes, in the order boxes_of gives the boxes.
std::vector<std::string> reasons_of(const PagePlan& plan)
{
    std::vector<std::string> reasons;
    for (const Match& m : plan.matches)
        if (m.ticked) reasons.insert(reasons.end(), m.rects.size(), m.reason);
    for (std::size_t i = 0; i < plan.areas.size(); ++i)
        reasons.push_back(area_reason(plan, i));
    return reasons;
}

// A plan line that gives no reason takes the run's for its category.
void fill_reasons(PagePlan& plan, const RedactionReasons& reasons)
{
    if (reasons.empty()) return;
    for (Match& m : plan.matches)
        if (m.reason.empty())
            m.reason = reasons.of(m.category, m.category == Category::CustomWords ? m.text : std::string());
    plan.area_reasons.resize(plan.areas.size());
    for (std::string& r : plan.area_reasons)
        if (r.empty()) r = reasons.of(Category::ManualAreas);
}

// Counts the page as applying it counts: one redaction per box, under its match's category.
PageReport count_page(const PagePlan* plan, bool read_by_ocr, bool pictures_read, RedactionStats& stats)
{
    PageReport page{read_by_ocr, {}, pictures_read};
    if (read_by_ocr) stats["OCR Pages"] += 1;
    if (!plan) return page;
    for (const Match& m : plan->matches)
        if (m.ticked) {
            page.redactions[m.category] += static_cast<std::int64_t>(m.rects.size());
            if (!m.reason.empty()) page.reasons[m.reason] += static_cast<std::int64_t>(m.rects.size());
        }
    page.redactions[Category::ManualAreas] += static_cast<std::int64_t>(plan->areas.size());
    for (std::size_t i = 0; i < plan->areas.size(); ++i)
        if (const std::string& r = area_reason(*plan, i); !r.empty()) page.reasons[r] += 1;
    for (Category c : ALL_CATEGORIES)
        stats[category_key(c)] += page.redactions[c];
    stats["Total Redactions"] += page.redactions.total();
    return page;
}

std::string page_prefix(int index, int pages)
{
    return "Page " + std::to_string(index + 1) + "/" + std::to_string(pages) + ": ";
}

// The texts that were blacked out, for looking for them wherever else the file may keep them.
class RedactedCollector {
    using Key = std::tuple<std::string, Category, bool>;

public:
    explicit RedactedCollector(bool case_sensitive) : case_sensitive_(case_sensitive) {}
    RedactedCollector(const RedactedCollector&) = delete;
    RedactedCollector& operator=(const RedactedCollector&) = delete;

    // An unticked match was left readable on purpose, so the file is meant to keep its text: it
    // is not looked for elsewhere, where finding it would fail the file.
    void add_matches(const PagePlan& plan)
    {
        for (const Match& m : plan.matches) {
            // A name is matched with its letter case, so it is looked for elsewhere with it too:
            // "Young" redacted leaves "young" a word like any other.
            const bool sensitive =
                (m.category == Category::CustomWords && case_sensitive_) || m.category == Category::Names;
            if (!m.ticked)
                kept_.insert(Key{m.text, m.category, sensitive});
            else
                add(m.text, m.category, sensitive);
        }
    }

    // An area has no text of its own, but what it covers may be text, and the file may keep a
    // copy of it elsewhere (a bookmark, the structure tree, a form value). Each line of text
    // under the area is looked for as a custom word would be: whole words, letter case ignored.
    // A line of fewer than three characters is passed over; looked for as a word of its own,
    // it would take every such word out of the file's bookmarks and names.
    void add_area_texts(const mupdf::TextPage& native, const std::vector<PageRect>& areas)
    {
        for (const PageRect& area : areas) {
            std::istringstream lines(text_in_rect(native, area));
            for (std::string line; std::getline(lines, line);) {
                line = utf8::trim(line);
                if (utf8::code_points(line).size() >= 3) add(line, Category::CustomWords, false);
            }
        }
    }

    // Hands the texts over and lets go of everything else: on a long file they are a good part
    // of what the run holds while the file is saved and checked.
    RedactedTexts take_texts()
    {
        std::vector<std::uint32_t>().swap(slots_);
        RedactedTexts all = std::move(texts_);
        texts_ = RedactedTexts();
        if (kept_.empty()) return all;
        RedactedTexts texts;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto category = category_from_key(all.category(i));
            if (!category || kept_.count({std::string(all.text(i)), *category, all.case_sensitive(i)}) == 0)
                texts.add(all.text(i), all.category(i), all.case_sensitive(i));
        }
        std::set<Key>().swap(kept_);
        return texts;
    }

    // The redacted pages' texts as they were read back after applying, for the saved file's check.
    KnownPageTexts& read_back() { return read_back_; }

    // Whether any page has had redactions applied so far.
    void note_applied() { applied_ = true; }
    bool any_applied() const { return applied_; }

private:
    // Each text once, in the order first met: a name on every page of a long file is one text.
    // The list is its own index: the table holds positions in it, so no text is held twice, and
    // a position takes four bytes where a tree node took some fifty.
    void add(const std::string& text, Category category, bool sensitive)
    {
        const std::string_view key = category_key(category);
        if (2 * (texts_.size() + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash_of(text, key, sensitive) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) {
                texts_.add(text, key, sensitive);
                slots_[i] = static_cast<std::uint32_t>(texts_.size());
                return;
            }
            const std::size_t at = slots_[i] - 1;
            if (texts_.case_sensitive(at) == sensitive && texts_.category(at) == key && texts_.text(at) == text) return;
        }
    }

    static std::size_t hash_of(std::string_view text, std::string_view category, bool sensitive)
    {
        const std::size_t h = std::hash<std::string_view>{}(text) ^
                              (std::hash<std::string_view>{}(category) << 1 | (sensitive ? 1u : 0u));
        return h * 0x9E3779B97F4A7C15ull >> 7; // the low bits pick the slot, so all of them count
    }

    // Twice the room, so that at most half the slots are taken and a text is found in a few steps.
    void grow()
    {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, 2 * slots_.size()), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = 0; at < texts_.size(); ++at) {
            std::size_t i = hash_of(texts_.text(at), texts_.category(at), texts_.case_sensitive(at)) & mask;
            while (slots[i] != 0)
                i = (i + 1) & mask;
            slots[i] = static_cast<std::uint32_t>(at + 1);
        }
        slots_.swap(slots);
    }

    bool case_sensitive_;
    RedactedTexts texts_;              // in the order first met
    std::vector<std::uint32_t> slots_; // a position in `texts_` plus one, or 0 for a free slot
    std::set<Key> kept_;
    KnownPageTexts read_back_;
    bool applied_ = false;
};

// A reason that holds a text redacted on the page would write it back on the page: it is not
// drawn there (it stays in the report) and the log says so. One that holds a text redacted on
// another page is caught by the saved file's check, which fails the file.
void drop_reasons_holding_redacted_text(const PagePlan& plan, std::vector<std::string>& reasons,
                                        const std::string& where, const LogCallback& log)
{
    std::vector<std::string> texts;
    for (const Match& m : plan.matches)
        if (m.ticked) texts.push_back(m.text);
    int dropped = 0;
    for (std::string& r : reasons)
        if (!r.empty() && !reason_conflict(r, texts).empty()) {
            r.clear();
            ++dropped;
        }
    if (dropped)
        RedactionEngine::_log(log, where + "left " + std::to_string(dropped) + (dropped == 1 ? " box" : " boxes") +
                                       " without its reason written, as the reason holds a text redacted there.");
}

// Blacks out what the page's plan lists and logs the page. `native` is the page's own text when
// it has been read already, `found` what another opening of the document read of the page;
// `read_ahead`, whether either may have been read before the pages ahead of it were redacted.
void apply_page(mupdf::Page& page, int pages, const PagePlan* plan, bool read_by_ocr, bool pictures_read,
                PageText* native, bool read_ahead, RedactedCollector& redacted, RedactionResult& result,
                const RunTuning& tuning, const LogCallback& log, FoundPage* found = nullptr)
{
    // Counted before anything is changed, so that a failure returns what this page was to have.
    result.report.pages.push_back(count_page(plan, read_by_ocr, pictures_read, result.stats));
    const std::vector<PageRect> rects = plan ? boxes_of(*plan) : std::vector<PageRect>{};
    std::vector<std::string> reasons = plan ? reasons_of(*plan) : std::vector<std::string>{};
    std::optional<PageText> read;
    if (plan) {
        redacted.add_matches(*plan);
        if (!plan->areas.empty()) {
            bool scanned = false;
            if (!native) native = &read.emplace(read_own_text(page, scanned));
            redacted.add_area_texts(*native->native_text_page, plan->areas);
        }
    }

    const std::string where = page_prefix(page.index(), pages);
    if (rects.empty()) {
        // Saved as the run read it, the page need not be read again by the saved file's check. A
        // text read ahead was read before the pages in between were redacted, and is taken only
        // while no page has been.
        if (tuning.check_saved_file && (!read_ahead || !redacted.any_applied())) {
            if (native && native->native_text_page)
                keep_unchanged_page_text(redacted.read_back(), page, *native->native_text_page);
            else if (found && found->known_text)
                keep_unchanged_page_text(redacted.read_back(), page, std::move(*found->known_text));
        }
        RedactionEngine::_log(log, where + "no sensitive matches" + (read_by_ocr ? " after OCR." : "."));
        return;
    }
    redacted.note_applied();
    drop_reasons_holding_redacted_text(*plan, reasons, where, log);
    DrawnText* drawn = native && native->drawn ? &*native->drawn : found && found->drawn ? &*found->drawn : nullptr;
    // The new content is deflated on another core while the page is read back.
    AppliedPage applied = apply_page_redactions(page, rects, tuning.verify_pages && tuning.check_kept_text, drawn,
                                                tuning.verify_pages, reasons);
    if (tuning.verify_pages) {
        try {
            verify_page_redacted(
                page, rects, applied.before, tuning.check_saved_file ? &redacted.read_back() : nullptr,
                [&] { put_packed_content(page, applied); }, applied.labels);
            verify_page_drawing(page, rects, applied);
        } catch (...) {
            result.report.checks.boxes_hold_no_text = CheckResult::Failed;
            throw;
        }
        result.report.checks.boxes_hold_no_text = CheckResult::Passed;
    }
    put_packed_content(page, applied);
    RedactionEngine::_log(log, where + "applied " + std::to_string(rects.size()) + " permanent redactions" +
                                   (read_by_ocr ? " using OCR." : "."));
    if (const int n = applied.annotations_removed_whole)
        RedactionEngine::_log(log, where + "removed " + std::to_string(n) + (n == 1 ? " annotation" : " annotations") +
                                       " under the redactions whole, as nothing of it could be kept beside them.");
}

// Clears what the file keeps besides its pages, saves it under the chosen name and checks it;
// returns the name it was given.
std::string finish_document(mupdf::Document& document, const std::string& path, const std::string& chosen_output,
                            RedactedCollector& redacted, RedactionResult& result, const RunTuning& tuning,
                            const LogCallback& log)
{
    const RedactedFinder finder(redacted.take_texts());
    if (tuning.remove_copies) {
        remove_redacted_text_elsewhere(document, finder);
        remove_hidden_copies(document, finder);
    }
    scrub_metadata(document);
    RedactionEngine::_log(log, "Scrubbed document metadata, author tags, embedded files, and timestamps.");

    OutputFile output(chosen_output, resolve_source(path));
    save_document(document, output.fd());
    // Its digest, for the report, is taken on another core while it is checked.
    std::future<Sha256Digest> digest_taken = digest_aside(output.temp_path());
    // Whatever the steps above did, the file itself must not hold what was redacted.
    if (tuning.check_saved_file) {
        try {
            check_saved_file(output.temp_path(), finder, &redacted.read_back());
        } catch (...) {
            result.report.checks.saved_file_clean = CheckResult::Failed;
            throw;
        }
        if (!finder.empty()) result.report.checks.saved_file_clean = CheckResult::Passed;
    }
    const Sha256Digest digest = digest_taken.get();
    const std::string written = output.commit();
    try {
        RedactionEngine::_log(log, "Saved anonymized document:\n\u2192 " + written);
    } catch (...) {
        // The file is reported as failed, so it must not stay behind as if it had succeeded.
        output.withdraw();
        throw;
    }
    result.report.output_sha256 = digest;
    return written;
}

} // namespace

FindResult find_tuned(const std::string& input_path, const RedactionOptions& options, const RunTuning& tuning)
{
    FindResult result;
    run_guarded(result, [&] {
        const std::string path = checked_input(input_path);
        Searches searches = searches_of(options);
        result.stats = new_stats(options.settings());
        OpenedDocument opened(path, options.log, result.stats);
        result.plan.path = path;
        result.plan.sha256 = sha256_of_file(path);
        result.plan.page_count = opened.pages;
        result.plan.every_page = true;
        DocumentTexts reader(opened.document, options.log, read_ahead_workers(tuning), searches.categories, false,
                             options.own_names);
        searches.known = &reader.known();
        for (int index = 0; index < opened.pages; ++index) {
            mupdf::Page page(opened.document, index);
            const PageText text = reader.text_of(page);
            PagePlan& plan = result.plan.pages.emplace_back(find_page(page, text, searches, tuning));
            count_page(&plan, plan.read_by_ocr, plan.pictures_read, result.stats);
            const std::string where = page_prefix(index, opened.pages);
            if (plan.matches.empty())
                RedactionEngine::_log(options.log,
                                      where + "no sensitive matches" + (plan.read_by_ocr ? " after OCR." : "."));
            else
                RedactionEngine::_log(options.log, where + "found " + std::to_string(plan.matches.size()) +
                                                       (plan.matches.size() == 1 ? " match" : " matches") +
                                                       (plan.read_by_ocr ? " using OCR." : "."));
            if (options.progress) options.progress(static_cast<double>(index + 1) / opened.pages);
        }
        result.success = true;
    });
    return result;
}

RedactionResult apply_tuned(const FilePlan& file, const RunSettings& settings, const RedactionOptions& options,
                            const RunTuning& tuning)
{
    RedactionResult result;
    run_guarded(result, [&] {
        const std::string path = checked_input(file.path);
        result.report.input_sha256 = sha256_of_file(path);
        if (*result.report.input_sha256 != file.sha256) {
            result.report.checks.input_unchanged = CheckResult::Failed;
            throw RunFailure(RedactionError::InputChanged,
                             "The file has changed since its matches were found, so they may no longer be "
                             "where they were: " +
                                 path + ". Find its matches again before applying them.");
        }
        result.report.checks.input_unchanged = CheckResult::Passed;
        result.stats = new_stats(settings);
        const std::string output = RedactionEngine::_safe_output_path(path, options.output_dir);
        OpenedDocument opened(path, options.log, result.stats);
        result.report.page_count = opened.pages;

        std::vector<PagePlan> pages;
        pages.reserve(file.pages.size());
        for (const PagePlan& plan : file.pages) {
            pages.push_back(without_repeated_boxes(plan));
            fill_reasons(pages.back(), options.reasons);
        }
        std::vector<const PagePlan*> by_index(static_cast<std::size_t>(opened.pages), nullptr);
        for (const PagePlan& plan : pages) {
            if (plan.index < 0 || plan.index >= opened.pages)
                throw RunFailure(RedactionError::InvalidPlan, "The plan names page " + std::to_string(plan.index + 1) +
                                                                  ", but " + path + " has " +
                                                                  std::to_string(opened.pages) + " pages.");
            const auto at = static_cast<std::size_t>(plan.index); // in range, checked above
            if (by_index[at])
                throw RunFailure(RedactionError::InvalidPlan,
                                 "The plan lists page " + std::to_string(plan.index + 1) + " twice.");
            by_index[at] = &plan;
        }

        RedactedCollector redacted(settings.case_sensitive);
        for (int index = 0; index < opened.pages; ++index) {
            mupdf::Page page(opened.document, index);
            const PagePlan* plan = by_index[static_cast<std::size_t>(index)];
            std::optional<PageText> native;
            bool read_by_ocr = plan && plan->read_by_ocr;
            bool pictures_read = plan && plan->pictures_read;
            if (!file.every_page) {
                // A plan that lists only some pages does not say how the others were read: a scan
                // is known by its own text again; ink read besides a page's text only by the
                // plan, when the page has such ink.
                bool scanned = false;
                native.emplace(read_own_text(page, scanned));
                read_by_ocr = scanned;
                pictures_read = !scanned && pictures_read && !native->ink.empty();
            }
            apply_page(page, opened.pages, plan, read_by_ocr, pictures_read, native ? &*native : nullptr, false,
                       redacted, result, tuning, options.log);
            if (options.progress) options.progress(static_cast<double>(index + 1) / opened.pages);
        }
        result.detail = finish_document(opened.document, path, output, redacted, result, tuning, options.log);
        result.success = true;
    });
    return result;
}

RedactionResult redact_tuned(const std::string& input_path, const RedactionOptions& options, const RunTuning& tuning)
{
    RedactionResult result;
    run_guarded(result, [&] {
        const std::string path = checked_input(input_path);
        const std::string output = RedactionEngine::_safe_output_path(path, options.output_dir);
        Searches searches = searches_of(options);
        result.stats = new_stats(options.settings());
        OpenedDocument opened(path, options.log, result.stats);
        std::future<Sha256Digest> input_digest = digest_aside(path);
        result.report.page_count = opened.pages;

        RedactedCollector redacted(options.case_sensitive);
        const bool keep_glyphs = tuning.verify_pages && tuning.check_kept_text;
        DocumentTexts reader(opened.document, options.log, read_ahead_workers(tuning), searches.categories, keep_glyphs,
                             options.own_names);
        searches.known = &reader.known();
        // Pages may be read before the ones ahead of them are redacted: all of them first when
        // names or dates of birth are looked for, a few ahead once OCR has begun, and any number
        // ahead by a second opening of the document.
        const bool reads_all_first =
            has_category(searches, Category::Names) || has_category(searches, Category::DateOfBirth);
        std::unique_ptr<FindingAhead> ahead;
        // What the whole document names is known once `reader` is made, so the pages may be
        // found ahead as in any run.
        if (tuning.find_ahead && opened.pages > 1 && std::thread::hardware_concurrency() > 1 && opened.identity)
            ahead = std::make_unique<FindingAhead>(path, *opened.identity, opened.pages, keep_glyphs,
                                                   [&searches, &tuning](mupdf::Page& page, const PageText& text) {
                                                       return find_page(page, text, searches, tuning);
                                                   });
        const bool reads_ahead = read_ahead_workers(tuning) > 0 || reads_all_first || ahead;
        const auto stop_reading_ahead = [&ahead] {
            if (!ahead) return;
            ahead.reset();
            // What the second opening held goes back to the system, not to be counted twice.
            ::malloc_trim(0);
        };
        for (int index = 0; index < opened.pages; ++index) {
            mupdf::Page page(opened.document, index);
            std::optional<FoundPage> found;
            if (ahead && !(found = ahead->take(index))) stop_reading_ahead(); // the rest is read here
            if (found) {
                apply_page(page, opened.pages, &found->plan, false, false, nullptr, reads_ahead, redacted, result,
                           tuning, options.log, &*found);
            } else {
                PageText text = reader.text_of(page);
                const PagePlan plan = find_page(page, text, searches, tuning);
                apply_page(page, opened.pages, &plan, plan.read_by_ocr, plan.pictures_read, &text, reads_ahead,
                           redacted, result, tuning, options.log);
            }
            if (ahead && redacted.any_applied()) ahead->note_applied();
            if (options.progress) options.progress(static_cast<double>(index + 1) / opened.pages);
        }
        stop_reading_ahead();
        result.report.input_sha256 = input_digest.get();
        result.detail = finish_document(opened.document, path, output, redacted, result, tuning, options.log);
        result.success = true;
    });
    return result;
}

void RedactionEngine::_log(const LogCallback& log_callback, const std::string& message)
{
    if (log_callback) log_callback(message);
}

FindResult RedactionEngine::find(const std::string& input_path, const RedactionOptions& options)
{
    return find_tuned(input_path, options, RunTuning{});
}

RedactionResult RedactionEngine::apply(const FilePlan& file, const RunSettings& settings,
                                       const RedactionOptions& options)
{
    return apply_tuned(file, settings, options, RunTuning{});
}

RedactionResult RedactionEngine::redact(const std::string& input_path, const RedactionOptions& options)
{
    return redact_tuned(input_path, options, RunTuning{});
}

RedactionResult RedactionEngine::redact_pdf(const std::string& input_path, const EnabledTypes& enabled_types,
                                            const std::vector<std::string>& custom_words, bool case_sensitive,
                                            const ProgressCallback& progress_callback, const LogCallback& log_callback,
                                            const std::string& output_dir)
{
    RedactionOptions options = RedactionOptions::from_enabled_types(enabled_types, custom_words, case_sensitive);
    options.progress = progress_callback;
    options.log = log_callback;
    options.output_dir = output_dir;
    return redact(input_path, options);
}

bool pdf_engine_available()
{
    static const char tiny[] = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                               "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                               "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
                               "trailer<</Root 1 0 R>>\n%%EOF\n";
    try {
        mupdf::Context context;
        fz_context* ctx = context.get();
        fz_stream* stream = mupdf::call(
            ctx, [&] { return fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(tiny), sizeof tiny - 1); });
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
