// Finding a file's matches as a plan and applying it, as the one-click run does and as a person
// who reviewed the plan wants it: some matches left out, some areas added by hand.
#include <gtest/gtest.h>

#include <iterator>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "ReportPrivacy.h"
#include "umbraveil/PageRenderer.h"
#include "umbraveil/RedactionEngine.h"
#include "umbraveil/Sha256.h"

using umbraveil::Category;
using umbraveil::FilePlan;
using umbraveil::FindResult;
using umbraveil::Match;
using umbraveil::PageRect;
using umbraveil::RedactionEngine;
using umbraveil::RedactionError;
using umbraveil::RedactionOptions;
using umbraveil::RedactionResult;
namespace fs = std::filesystem;
using fixtures::read_file;

namespace {

// Two pages: every category, a word in two letter cases (one area, two candidates), a phone
// number broken over two lines, a picture, and a name that no pattern knows.
void write_letter(const fs::path& path)
{
    // The fourth and fifth lines hold one phone number between them: "(555) 987-" ends one and
    // "6543" starts the next. "Jane Roe" stands once on this page and is no custom word of
    // options_into, so the tests can cover it with an area.
    fixtures::Page one;
    one.texts = {{72, 72, "Call 555-123-4567 or mail jane@example.com today", 11},
                 {72, 92, "Acme Corp and ACME CORP sent the invoice", 11},
                 {72, 112, "SSN 123-45-6789 for the patient Jane Roe", 11},
                 {72, 132, "Office line (555) 987-", 11},
                 {72, 152, "6543 until noon", 11}};
    one.images = {{300, 300, 500, 450}};
    fixtures::Page two;
    // The card number is the only match here, so a test that edits page one can still see page two
    // redacted by the plan as found.
    two.texts = {{72, 72, "Card 4111 1111 1111 1111 on file", 11}, {72, 92, "Nothing else here", 11}};
    fixtures::write_pdf(path, {one, two}, {{"Author", "Jane Roe"}});
}

// The log is held by pointer, so the vector must outlive the options and all copies of them.
// Without one, options.log keeps its default.
RedactionOptions options_into(const fs::path& dir, std::vector<std::string>* log = nullptr)
{
    RedactionOptions options;
    options.custom_words = {"Acme Corp"};
    options.output_dir = dir.string();
    if (log) options.log = [log](const std::string& line) { log->push_back(line); };
    return options;
}

// The letter in a folder of its own, and what finding made of it.
struct FoundLetter {
    fs::path dir, input;
    RedactionOptions options;
    FindResult found;
};

// The output folder is the letter's own folder. Success is not checked here, so each caller
// asserts found.success before it reads the plan.
FoundLetter find_in_letter(const std::string& scratch)
{
    FoundLetter letter;
    letter.dir = fixtures::scratch_dir(scratch);
    letter.input = letter.dir / "letter.pdf";
    write_letter(letter.input);
    letter.options = options_into(letter.dir);
    letter.found = RedactionEngine::find(letter.input.string(), letter.options);
    return letter;
}

// Returns the first match in page order whose text is exactly `text`, or null. The pointer leads
// into `plan` itself and is good only while that plan lives and its match lists do not change.
const Match* find_match(const FilePlan& plan, const std::string& text)
{
    // The page is taken by reference because a copy would be gone after the loop, and the returned
    // pointer with it.
    for (const auto& page : plan.pages)
        for (const Match& m : page.matches)
            if (m.text == text) return &m;
    return nullptr;
}

// Gives the box of a text that must stand exactly once on the page; `page` counts from 0. A text
// broken over lines or found twice would make the choice of box unclear, so it fails the test.
PageRect rect_of(const fs::path& pdf, int page, const std::string& text)
{
    const auto hits = fixtures::search_page(pdf, page, text);
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value. The test therefore runs on after a miss, and the empty rectangle below keeps hits[0]
    // from being read.
    EXPECT_EQ(hits.size(), 1u) << text;
    return hits.empty() ? PageRect{} : PageRect{hits[0].x0, hits[0].y0, hits[0].x1, hits[0].y1};
}

// Runs redact() and then find() with apply() on the same input and compares files, counts, logs
// and reports, for both inputs and both case settings: four rounds in all.
TEST(PlanRun, FindingThenApplyingIsTheOneClickRunByteForByte)
{
    const auto dir = fixtures::scratch_dir("plan-same-bytes");
    // Each way saves into its own folder, so the two results can exist side by side and "planned"
    // can be checked for being empty after finding.
    fs::create_directories(dir / "one-click");
    fs::create_directories(dir / "planned");
    write_letter(dir / "letter.pdf");
    // A scan whose invisible text layer is read as text: its boxes are grown over the ink.
    fixtures::write_scanned_pdf(dir / "scan.pdf", {{"Reach me at 555-123-4567 or", "jane@example.com soon"}}, true);

    for (const char* name : {"letter.pdf", "scan.pdf"}) {
        for (bool case_sensitive : {false, true}) {
            SCOPED_TRACE(std::string(name) + (case_sensitive ? " case-sensitive" : ""));
            std::vector<std::string> one_click_log, find_log, apply_log;
            RedactionOptions one_click = options_into(dir / "one-click", &one_click_log);
            one_click.case_sensitive = case_sensitive;
            const RedactionResult direct = RedactionEngine::redact((dir / name).string(), one_click);
            ASSERT_TRUE(direct.success) << direct.detail;

            // Finding logs into a list of its own, so that apply_log holds nothing but the lines
            // of apply().
            RedactionOptions planned = options_into(dir / "planned", &find_log);
            planned.case_sensitive = case_sensitive;
            const FindResult found = RedactionEngine::find((dir / name).string(), planned);
            ASSERT_TRUE(found.success) << found.detail;
            // This holds in the later rounds only because each round removes its two results at
            // the end.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir / "planned"), fs::directory_iterator()), 0)
                << "finding writes nothing";
            // The log is exchanged between the two calls; case_sensitive and the rest of the
            // options stay as they were for finding.
            planned.log = [&](const std::string& line) { apply_log.push_back(line); };
            const RedactionResult applied = RedactionEngine::apply(found.plan, planned.settings(), planned);
            ASSERT_TRUE(applied.success) << applied.detail;

            // On success `detail` is the path of the saved file; on failure it is the message,
            // which is why the assertions above print it.
            EXPECT_EQ(read_file(applied.detail), read_file(direct.detail));
            EXPECT_EQ(applied.stats, direct.stats);
            EXPECT_EQ(found.stats, direct.stats) << "finding counts what applying will";
            // Has to be fatal, since back() on an empty vector is undefined.
            ASSERT_FALSE(apply_log.empty());
            // The last line names the saved file, which lies in another folder for each way. With
            // the one-click path put in, the whole logs can be compared, and the one-click log
            // must end in exactly this wording.
            apply_log.back() = "Saved anonymized document:\n\u2192 " + direct.detail; // the folders differ
            // Applying a plan reads no page, so it announces no OCR; the scan's picture was read
            // when the plan was found.
            std::erase_if(one_click_log, [](const std::string& line) { return line.rfind("  ", 0) == 0; });
            // Indented lines were taken out of the one-click log alone, so an indented line
            // written by apply() would fail here.
            EXPECT_EQ(apply_log, one_click_log);
            EXPECT_EQ(applied.report.pages, direct.report.pages);
            EXPECT_EQ(applied.report.output_sha256, direct.report.output_sha256);
            // Both results go, or the next round would find a file in "planned" before anything
            // was applied.
            fs::remove(applied.detail);
            fs::remove(direct.detail);
        }
    }
}

TEST(PlanRun, APlanListsEachOccurrenceOnceWithItsLine)
{
    const auto dir = fixtures::scratch_dir("plan-matches");
    write_letter(dir / "letter.pdf");
    std::vector<std::string> log;
    const FindResult found = RedactionEngine::find((dir / "letter.pdf").string(), options_into(dir, &log));
    ASSERT_TRUE(found.success) << found.detail;
    const FilePlan& plan = found.plan;
    EXPECT_EQ(plan.page_count, 2);
    EXPECT_EQ(plan.sha256, umbraveil::sha256_of_file(dir / "letter.pdf"));
    ASSERT_EQ(plan.pages.size(), 2u);
    EXPECT_TRUE(plan.every_page);

    std::vector<std::pair<Category, std::string>> page_one;
    for (const Match& m : plan.pages[0].matches)
        page_one.emplace_back(m.category, m.text);
    // Categories in their order; "ACME CORP" finds the same places as "Acme Corp", so it adds
    // no match of its own; the broken number is one match with a box on each line.
    EXPECT_EQ(page_one, (std::vector<std::pair<Category, std::string>>{
                            {Category::SSN, "123-45-6789"},
                            {Category::Phone, "555-123-4567"},
                            {Category::Phone, "(555) 987-6543"},
                            {Category::Email, "jane@example.com"},
                            {Category::CustomWords, "Acme Corp"},
                            {Category::CustomWords, "Acme Corp"},
                        }));
    // The match text joins the two halves without a space, while its `line` below joins the two
    // lines of the page with one: "987-6543" against "987- 6543".
    const Match* broken = find_match(plan, "(555) 987-6543");
    // Fatal, because the pointer is read on the next lines.
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->rects.size(), 2u);
    EXPECT_EQ(broken->line, "Office line (555) 987- 6543 until noon");
    EXPECT_EQ(find_match(plan, "jane@example.com")->line, "Call 555-123-4567 or mail jane@example.com today");
    EXPECT_EQ(plan.pages[1].matches.size(), 1u);
    // Six on page one: one SSN, two phone numbers, one e-mail address and two places of the custom
    // word. The card number is the one on page two, and the log then says "match" in the singular.
    EXPECT_EQ(log, (std::vector<std::string>{"Opened document: letter.pdf (2 pages)", "Page 1/2: found 6 matches.",
                                             "Page 2/2: found 1 match."}));
}

TEST(PlanRun, AnEditedPlanRedactsExactlyWhatItLists)
{
    // The names are bound in the order in which FoundLetter declares its members, so a change of
    // that order changes what each name here means.
    auto [dir, input, options, found] = find_in_letter("plan-edited");
    ASSERT_TRUE(found.success) << found.detail;

    // Untick the e-mail address and the word where it is written in capitals; box the name no
    // pattern knows and a corner of the picture.
    int acme = 0;
    // Both places carry the text "Acme Corp", so only their order tells them apart: the capitals
    // come second on the line. The counter moves only for matches with that text, because && skips
    // ++acme for the others.
    for (Match& m : found.plan.pages[0].matches)
        if (m.category == Category::Email || (m.text == "Acme Corp" && ++acme == 2)) m.ticked = false;
    const PageRect name = rect_of(input, 0, "Jane Roe");
    // Lies wholly inside the picture, which covers 300 to 500 across and 300 to 450 down, so
    // picture is left on every side of it.
    const PageRect picture{420, 380, 480, 430};
    found.plan.pages[0].areas = {name, picture};

    const RedactionResult r = RedactionEngine::apply(found.plan, options.settings(), options);
    ASSERT_TRUE(r.success) << r.detail;
    // at() throws on a missing key, so this also requires that a category with nothing redacted is
    // still listed, with 0.
    EXPECT_EQ(r.stats.at("Email"), 0);
    EXPECT_EQ(r.stats.at("Manual areas"), 2);
    EXPECT_EQ(r.stats.at("Custom Words"), 1);
    // Two matches unticked and two areas added, so the total comes out as it was found.
    EXPECT_EQ(r.stats.at("Total Redactions"), found.stats.at("Total Redactions") - 2 + 2);
    EXPECT_EQ(r.report.pages[0].redactions[Category::ManualAreas], 2);

    const std::string text = fixtures::extract_text(r.detail);
    EXPECT_NE(text.find("jane@example.com"), std::string::npos) << "an unticked match stays";
    EXPECT_NE(text.find("ACME CORP"), std::string::npos) << "an unticked match stays";
    // The search is case-sensitive: "Acme Corp" must be gone although "ACME CORP" was just found.
    // "4111" is on page two, whose plan was not edited.
    for (const char* gone : {"Jane Roe", "555-123-4567", "123-45-6789", "Acme Corp", "4111"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    // The words before the boxed name on the same line must survive, so the area may not take the
    // whole line.
    EXPECT_NE(text.find("for the patient"), std::string::npos);
    // pdftotext reads the same.
    const auto poppler = fixtures::run_command("pdftotext " + fixtures::shell_quote(r.detail) + " -");
    EXPECT_EQ(poppler.text.find("Jane Roe"), std::string::npos);
    EXPECT_NE(poppler.text.find("jane@example.com"), std::string::npos);
    // The name was in the document information too; it goes with the metadata either way, and
    // nowhere in the file is it left.
    EXPECT_EQ(fixtures::uncompressed_bytes(r.detail).find("Jane Roe"), std::string::npos);

    // Black inside the area on the picture, the picture's own grey beside it.
    const umbraveil::PageRenderer renderer(r.detail);
    const umbraveil::PagePicture pic = renderer.render(0, 1);
    // Takes a point in page units to its red, green and blue bytes: rows follow each other without
    // padding, three bytes to a pixel. At scale 1 and a width of 612, (450, 405) is pixel 405 *
    // 612 + 450 = 248310, whose bytes start at 744930.
    auto pixel = [&](float x, float y) {
        const std::size_t at = (std::size_t(y * pic.scale) * std::size_t(pic.width) + std::size_t(x * pic.scale)) * 3;
        return std::array<int, 3>{pic.rgb[at], pic.rgb[at + 1], pic.rgb[at + 2]};
    };
    // The middle of the area 420 to 480 by 380 to 430.
    EXPECT_EQ(pixel(450, 405), (std::array<int, 3>{0, 0, 0}));
    // Inside the picture but outside the area. Neither black nor white means that the picture is
    // still drawn there, and was not boxed or dropped whole.
    EXPECT_NE(pixel(350, 330), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(pixel(350, 330), (std::array<int, 3>{255, 255, 255}));
}

// A line copied in an edited plan file, or an area marked twice, is still one black box.
TEST(PlanRun, ABoxListedTwiceIsOneRedaction)
{
    auto [dir, input, options, found] = find_in_letter("plan-repeated");
    ASSERT_TRUE(found.success) << found.detail;
    const PageRect name = rect_of(input, 0, "Jane Roe");
    // Set before the plan is copied, so both plans hold the area and differ only in the repeats.
    found.plan.pages[0].areas = {name};

    FilePlan repeated = found.plan;
    // Copies the first match, box and all, to the end of the same list; push_back allows an
    // element of its own vector as the argument.
    repeated.pages[0].matches.push_back(repeated.pages[0].matches.front());
    repeated.pages[0].areas.push_back(name);

    // Both runs save into the same folder, so the comparisons use the counts and reports held in
    // the results, not the files.
    const RedactionResult once = RedactionEngine::apply(found.plan, options.settings(), options);
    const RedactionResult twice = RedactionEngine::apply(repeated, options.settings(), options);
    ASSERT_TRUE(once.success) << once.detail;
    ASSERT_TRUE(twice.success) << twice.detail;
    EXPECT_EQ(twice.stats, once.stats);
    EXPECT_EQ(twice.report.pages, once.report.pages);
    // Equal counts alone would also hold if areas were not counted at all, so the number itself is
    // pinned.
    EXPECT_EQ(twice.stats.at("Manual areas"), 1);
}

// A name that only an area covers may also stand where no page shows it: in a bookmark.
TEST(PlanRun, TextUnderAnAreaLeavesTheRestOfTheFileToo)
{
    const auto dir = fixtures::scratch_dir("plan-area-copies");
    const fs::path input = dir / "in.pdf";
    // The objects are numbered from 1 in the order listed: page 3, its content 5, the outline 6
    // and its one bookmark 7. The name stands in the page text and in the bookmark's title, and no
    // page shows the latter.
    fixtures::write_raw_pdf(
        input, {"<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                "/Contents 5 0 R >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                fixtures::stream_object("", "BT /F1 12 Tf 72 700 Td (Signed by Jane Roe) Tj ET"),
                "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                "<< /Title (Letter of Jane Roe) /Parent 6 0 R /Dest [3 0 R /Fit] >>"});
    RedactionOptions options;
    // With no category to look for, finding yields no match, so the area added below is all that
    // can tell apply() about the name.
    options.categories.clear();
    FindResult found = RedactionEngine::find(input.string(), options);
    ASSERT_TRUE(found.success) << found.detail;
    EXPECT_TRUE(found.plan.pages[0].matches.empty());
    found.plan.pages[0].areas = {rect_of(input, 0, "Jane Roe")};

    const RedactionResult r = RedactionEngine::apply(found.plan, options.settings(), options);
    ASSERT_TRUE(r.success) << r.detail;
    const std::string bytes = fixtures::uncompressed_bytes(r.detail);
    // Searches the whole file with its streams unpacked, which covers the page content and the
    // bookmark title at once.
    EXPECT_EQ(bytes.find("Jane Roe"), std::string::npos);
    EXPECT_NE(fixtures::extract_text(r.detail).find("Signed by"), std::string::npos);
}

TEST(PlanRun, APlanIsAppliedOnlyToTheFileItWasMadeFrom)
{
    auto [dir, input, options, found] = find_in_letter("plan-refused");
    ASSERT_TRUE(found.success) << found.detail;

    // Adds a third page entry to a plan for two pages. `index` counts from 0, so 2 is reported as
    // page 3.
    FilePlan beyond = found.plan;
    beyond.pages.push_back(beyond.pages.back());
    beyond.pages.back().index = 2;
    // Has to run while the letter is still as it was found; after the rewrite below, the changed
    // file would be a second reason to refuse.
    const RedactionResult r1 = RedactionEngine::apply(beyond, options.settings(), options);
    EXPECT_EQ(r1.error, RedactionError::InvalidPlan);
    EXPECT_EQ(r1.detail, "The plan names page 3, but " + input.string() + " has 2 pages.");

    // The same file with one word changed.
    fixtures::write_pdf(input, {{612, 792, {{72, 72, "Call 555-123-4568 today", 11}}}});
    std::vector<std::string> log;
    RedactionOptions logged = options;
    logged.log = [&](const std::string& line) { log.push_back(line); };
    const RedactionResult r2 = RedactionEngine::apply(found.plan, options.settings(), logged);
    EXPECT_FALSE(r2.success);
    EXPECT_EQ(r2.error, RedactionError::InputChanged);
    EXPECT_EQ(r2.detail, "The file has changed since its matches were found, so they may no longer be where they "
                         "were: " +
                             input.string() + ". Find its matches again before applying them.");
    // A refused run still fills in its report, so the failed check can be read from it.
    EXPECT_EQ(r2.report.checks.input_unchanged, umbraveil::CheckResult::Failed);
    EXPECT_TRUE(log.empty()) << "refused before the document is opened";
    // The one file is the letter itself, so neither refused plan left any output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing written";

    // Here the path leads to no file at all, which is told apart from a file whose content has
    // changed.
    FilePlan gone = found.plan;
    gone.path = (dir / "missing.pdf").string();
    EXPECT_EQ(RedactionEngine::apply(gone, options.settings(), options).error, RedactionError::FileNotFound);
}

TEST(PlanRun, TheResultCarriesAReportWithoutPersonalData)
{
    const auto dir = fixtures::scratch_dir("plan-report");
    const fs::path input = dir / "letter.pdf";
    write_letter(input);
    RedactionOptions options = options_into(dir);
    // Makes the name something the engine is told to look for, so the search for secrets below
    // also shows whether custom words reach the report.
    options.custom_words.push_back("Jane Roe");
    const RedactionResult r = RedactionEngine::redact(input.string(), options);
    ASSERT_TRUE(r.success) << r.detail;

    const umbraveil::FileReport& report = r.report;
    // The hash is taken again after the run, so it also shows that redacting left the input as it
    // was.
    EXPECT_EQ(report.input_sha256, umbraveil::sha256_of_file(input));
    EXPECT_EQ(report.output_sha256, umbraveil::sha256_of_file(r.detail));
    EXPECT_EQ(report.page_count, 2);
    ASSERT_EQ(report.pages.size(), 2u);
    EXPECT_EQ(report.pages[1].redactions[Category::CreditCards], 1);
    // The report's sums over the pages must agree, category by category, with the counts that
    // `stats` keeps under text keys.
    for (Category c : umbraveil::ALL_CATEGORIES)
        EXPECT_EQ(report.redactions()[c], r.stats.at(umbraveil::category_key(c)));
    EXPECT_EQ(report.checks.input_unchanged, umbraveil::CheckResult::NotRun) << "no plan was handed in";
    EXPECT_EQ(report.checks.boxes_hold_no_text, umbraveil::CheckResult::Passed);
    EXPECT_EQ(report.checks.saved_file_clean, umbraveil::CheckResult::Passed);

    const RedactionResult failed = RedactionEngine::redact((dir / "missing.pdf").string(), options);
    EXPECT_EQ(failed.error, RedactionError::FileNotFound);
    EXPECT_FALSE(failed.report.succeeded());

    // The failed file goes in as well, so its name is among those that must not turn up in the
    // run's report.
    const auto run = umbraveil::new_run_report(options.settings(), {report, failed.report});
    const std::vector<std::string> secrets{"123-45-6789", "555-123-4567", "jane@example.com", "4111 1111",
                                           "Acme Corp",   "Jane Roe",     "letter.pdf",       "missing.pdf"};
    // secrets_in is compared with an empty list, not just counted, so a failure prints which of
    // the texts got through.
    EXPECT_EQ(fixtures::secrets_in(umbraveil::report_json(run), secrets), std::vector<std::string>{});
    EXPECT_EQ(fixtures::secrets_in(umbraveil::report_html(run), secrets), std::vector<std::string>{});
}

} // namespace
