// One document from end to end: what it logs and reports, what it writes, and how it fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "output/Scrub.h"
#include "run/FindingAhead.h"
#include "run/RunTuning.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;
namespace fs = std::filesystem;
using fixtures::read_file;

namespace {

// Builds one page with each string on its own line: the first at y 72, the second at 92, the third
// at 112, all starting at x 72. The wrapped-text test relies on this, since two neighbouring
// strings become two neighbouring lines on the page. The vector is taken by value, so its strings
// can be moved out without touching the caller's.
fixtures::Page text_page(std::vector<std::string> lines)
{
    fixtures::Page p;
    float y = 72;
    for (auto& l : lines) {
        p.texts.push_back({72, y, std::move(l), 11});
        y += 20;
    }
    return p;
}

// Everything a run reports, in the order it reported it.
struct Recorder {
    // Log messages and progress calls go into this one list, so a test can check how the two
    // interleave and not just what each of them said.
    std::vector<std::string> events;
    umbraveil::ProgressCallback progress()
    {
        // The callback holds a pointer to this recorder, which must therefore stay alive and in
        // place for as long as the run may call it. std::to_string writes six decimals, so 0.25 is
        // recorded as "progress 0.250000".
        return [this](double f) { events.push_back("progress " + std::to_string(f)); };
    }
    umbraveil::LogCallback log()
    {
        return [this](const std::string& m) { events.push_back(m); };
    }
    // `options` with both callbacks reporting here.
    umbraveil::RedactionOptions reporting(umbraveil::RedactionOptions options)
    {
        // Callbacks already set in the options are replaced. The options came in by value, so the
        // caller's own copy keeps what it had.
        options.progress = progress();
        options.log = log();
        return options;
    }
};

// The counts follow from the page texts. Page 1 has an SSN and an address, 2 in all; page 2 has
// nothing; page 3 has three SSNs and a card, 4 in all; page 4 has a phone number and the company
// name twice, 3 in all. That gives 4 SSNs and a total of 9.
TEST(DocumentRun, LogsProgressStatsAndRemovesTheText)
{
    auto dir = fixtures::scratch_dir("run-basic");
    fixtures::write_pdf(dir / "report.pdf",
                        {text_page({"Employee SSN 123-45-6789, mail jane.doe@example.com"}),
                         text_page({"Nothing to see on this page."}),
                         text_page({"Ref 987-65-4321 and 987-65-4321", "again 987-65-4321; card 4111 1111 1111 1111"}),
                         text_page({"Call (555) 123-4567 or ask ACME Corp and Acme Corp."})},
                        {{"Author", "Jane Doe"}, {"Title", "Payroll of Jane Doe"}, {"Producer", "Acme"}});
    // Read before the run, so that the comparison at the end shows whether the run touched its
    // input.
    const std::string input_bytes = read_file(dir / "report.pdf");

    Recorder rec;
    // The second custom word is just blanks. It must match nothing, or the spaces on page 2 would
    // keep that page from being reported as having no matches.
    RedactionResult r = RedactionEngine::redact((dir / "report.pdf").string(),
                                                rec.reporting(fixtures::built_in_categories({"Acme Corp", "  "})));
    ASSERT_TRUE(r.success) << r.detail;
    const std::string out = (dir / "report_anonymized.pdf").string();
    EXPECT_EQ(r.detail, out);

    // The whole list is compared, so an extra, lost or reordered message fails the test. A page's
    // line comes before its progress value, which is the number of finished pages over the page
    // count: 1/4, 2/4, 3/4, 4/4.
    const std::vector<std::string> expected{"Opened document: report.pdf (4 pages)",
                                            "Page 1/4: applied 2 permanent redactions.",
                                            "progress 0.250000",
                                            "Page 2/4: no sensitive matches.",
                                            "progress 0.500000",
                                            "Page 3/4: applied 4 permanent redactions.",
                                            "progress 0.750000",
                                            "Page 4/4: applied 3 permanent redactions.",
                                            "progress 1.000000",
                                            "Scrubbed document metadata, author tags, embedded files, and timestamps.",
                                            "Saved anonymized document:\n\u2192 " + out};
    EXPECT_EQ(rec.events, expected);

    // Case-insensitive: "ACME Corp" and "Acme Corp" are both found by the one candidate search.
    EXPECT_EQ(r.stats.at("SSN"), 4);
    EXPECT_EQ(r.stats.at("Email"), 1);
    EXPECT_EQ(r.stats.at("Credit Cards"), 1);
    EXPECT_EQ(r.stats.at("Phone"), 1);
    EXPECT_EQ(r.stats.at("Custom Words"), 2);
    EXPECT_EQ(r.stats.at("Total Redactions"), 9);
    EXPECT_EQ(r.stats.at("Pages Processed"), 4);
    EXPECT_EQ(r.stats.at("OCR Pages"), 0);

    const std::string text = fixtures::extract_text(out);
    for (const char* gone : {"123-45-6789", "987-65-4321", "jane.doe@example.com", "4111 1111 1111 1111",
                             "(555) 123-4567", "Acme Corp", "ACME Corp"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    // Words beside a redacted match must survive: "Employee SSN" stands directly before the number
    // and "Call" directly before the phone number.
    for (const char* kept : {"Employee SSN", "Nothing to see on this page.", "Call"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;

    EXPECT_EQ(read_file(dir / "report.pdf"), input_bytes) << "the input must never change";
    // Metadata is no part of the extracted page text, so it is looked for in the bytes of the
    // saved file. Both the values and the key names have to be gone.
    const std::string saved = read_file(out);
    for (const char* meta : {"Jane Doe", "Payroll", "/Author", "/Producer"})
        EXPECT_EQ(saved.find(meta), std::string::npos) << meta;
}

// The call older callers make, with the categories named by key: a key set to false, a key no
// category has and a key left out all leave their category off, and every other argument still
// reaches the run. The other tests use the typed options.
TEST(DocumentRun, KeyedCallRunsOnlyTheCategoriesItTurnsOn)
{
    auto dir = fixtures::scratch_dir("run-keyed");
    fs::create_directories(dir / "out");
    fixtures::write_pdf(dir / "k.pdf", {text_page({"SSN 123-45-6789 mail jane@example.com", "call (555) 123-4567",
                                                   "host 192.168.10.4", "Acme here", "ACME there"})});
    Recorder rec;
    // SSN and ip are on, Phone is explicitly off, and "Emails" is a key that matches no category.
    // The flag after the word list makes the custom words case-sensitive, and the last argument
    // sends the output to the "out" folder instead of the input's own.
    const RedactionResult r = RedactionEngine::redact_pdf(
        (dir / "k.pdf").string(), {{"SSN", true}, {"Phone", false}, {"ip", true}, {"Emails", true}}, {"Acme"}, true,
        rec.progress(), rec.log(), (dir / "out").string());
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(fs::path(r.detail), dir / "out" / "k_anonymized.pdf");
    EXPECT_EQ(r.stats.at("SSN"), 1);
    EXPECT_EQ(r.stats.at("ip"), 1);
    EXPECT_EQ(r.stats.at("Custom Words"), 1) << "matched in its own letter case only";
    // A category that did not run still has its entry in the stats, with the value 0, so callers
    // can read it without asking first whether it was on.
    EXPECT_EQ(r.stats.at("Phone"), 0);
    EXPECT_EQ(r.stats.at("Email"), 0) << "\"Emails\" is no category's key";
    // One SSN, one host address and one "Acme" make 3. A wrongly enabled Phone or Email would
    // raise this number as well as its own.
    EXPECT_EQ(r.stats.at("Total Redactions"), 3);
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events.front(), "Opened document: k.pdf (1 pages)");
    EXPECT_NE(std::find(rec.events.begin(), rec.events.end(), "progress 1.000000"), rec.events.end());

    const std::string text = fixtures::extract_text(r.detail);
    for (const char* gone : {"123-45-6789", "192.168.10.4", "Acme"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"jane@example.com", "(555) 123-4567", "ACME there"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

// Two rules in one page: with case sensitivity on, "Acme" must not take "ACME" with it, and text
// that both a category and a custom word match is counted once, under the category.
TEST(DocumentRun, CaseSensitiveWordsReadBackExactly)
{
    auto dir = fixtures::scratch_dir("run-case");
    fixtures::write_pdf(dir / "c.pdf", {text_page({"Acme here", "ACME there", "jane@example.com"})});
    RedactionResult r = RedactionEngine::redact((dir / "c.pdf").string(),
                                                fixtures::built_in_categories({"Acme", "jane@example.com"}, true));
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(r.stats.at("Custom Words"), 1) << "ACME is left, and Email took the address first";
    EXPECT_EQ(r.stats.at("Email"), 1);
    const std::string text = fixtures::extract_text(r.detail);
    EXPECT_NE(text.find("ACME"), std::string::npos);
    EXPECT_EQ(text.find("Acme"), std::string::npos);
}

// A phrase or a number broken over two lines is found and every part of it redacted; it takes a
// rectangle on each line, and each rectangle counts. Checked with pdftotext.
TEST(DocumentRun, TextBrokenOverLinesIsRedactedOnEveryLine)
{
    // Each of the four matches is cut by a line end: the name, the number written with hyphens,
    // the number written with spaces, and the address. Two rectangles apiece give Custom Words 2,
    // Phone 4, Email 2 and a total of 8.
    auto dir = fixtures::scratch_dir("run-wrapped");
    fixtures::write_pdf(dir / "w.pdf",
                        {text_page({"Report written for John", "Doe and the others, call 555-123-", "4567 or 555 123",
                                    "4567 today; mail jane.doe@", "example.com soon"})});
    // Both letter-case modes have to find the broken phrase, with the same counts, because "John
    // Doe" is written on the page exactly as it is searched for.
    for (bool sensitive : {false, true}) {
        SCOPED_TRACE(sensitive ? "case-sensitive" : "case-insensitive");
        RedactionResult r =
            RedactionEngine::redact((dir / "w.pdf").string(), fixtures::built_in_categories({"John Doe"}, sensitive));
        ASSERT_TRUE(r.success) << r.detail;
        EXPECT_EQ(r.stats.at("Custom Words"), 2);
        EXPECT_EQ(r.stats.at("Phone"), 4);
        EXPECT_EQ(r.stats.at("Email"), 2);
        EXPECT_EQ(r.stats.at("Total Redactions"), 8);
        // A separate program reads the result, so the check does not rest on the library that
        // wrote it. The path is in single quotes because popen hands the command to a shell, and
        // the final "-" sends the text to standard output.
        FILE* pipe = ::popen(("pdftotext '" + r.detail + "' -").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char chunk[1024];
        // fread may return less than a full chunk, so exactly the n bytes it reports are appended.
        // The loop ends when it returns 0.
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            text.append(chunk, n);
        ::pclose(pipe);
        // The halves are looked for one by one. A search for "John Doe" would find nothing even if
        // both halves were still there, because a line end stands between them.
        for (const char* gone : {"John", "Doe", "555", "123", "4567", "jane", "example"})
            EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in:\n" << text;
        for (const char* kept : {"Report written for", "and the others, call", "or", "today; mail", "soon"})
            EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost:\n" << text;
        // The second pass then starts like the first, with just the input in the folder and the
        // plain output name free.
        fs::remove(r.detail);
    }
}

// With no category on, the run does not stop early: the page text stays as it was, the number
// included, while the author entry is still removed from the written copy.
TEST(DocumentRun, NothingEnabledStillWritesACleanCopy)
{
    auto dir = fixtures::scratch_dir("run-none");
    fixtures::write_pdf(dir / "n.pdf", {text_page({"SSN 123-45-6789"})}, {{"Author", "Someone"}});
    Recorder rec;
    RedactionResult r = RedactionEngine::redact((dir / "n.pdf").string(), rec.reporting(fixtures::only_categories({})));
    ASSERT_TRUE(r.success) << r.detail;
    // Entry 0 is the message about the opened document, so the line for the first page is entry 1.
    EXPECT_EQ(rec.events.at(1), "Page 1/1: no sensitive matches.");
    EXPECT_EQ(r.stats.at("Total Redactions"), 0);
    EXPECT_NE(fixtures::extract_text(r.detail).find("123-45-6789"), std::string::npos);
    EXPECT_EQ(read_file(r.detail).find("Someone"), std::string::npos);
}

TEST(DocumentRun, OutputNamesAreFreeAndBesideTheTarget)
{
    auto dir = fixtures::scratch_dir("run-names");
    fixtures::write_pdf(dir / "report.pdf", {text_page({"x"})});
    fs::copy_file(dir / "report.pdf", dir / "Upper.PDF");
    fs::create_directory(dir / "elsewhere");
    fixtures::write_pdf(dir / "elsewhere" / "target.pdf", {text_page({"x"})});
    fs::create_symlink(dir / "elsewhere" / "target.pdf", dir / "link.pdf");

    // Asks for the name alone, without a run. It works for inputs that do not exist, such as
    // "noext", and takes a symbolic link to its target: the output for link.pdf gets the target's
    // name and lands in the target's folder.
    auto name = [&](const std::string& in) { return fs::path(RedactionEngine::_safe_output_path(in)); };
    EXPECT_EQ(name((dir / "report.pdf").string()), dir / "report_anonymized.pdf");
    // The extension is carried over as it is written, so ".PDF" stays in capitals.
    EXPECT_EQ(name((dir / "Upper.PDF").string()), dir / "Upper_anonymized.PDF");
    EXPECT_EQ(name((dir / "link.pdf").string()), dir / "elsewhere" / "target_anonymized.pdf");
    EXPECT_EQ(name((dir / "noext").string()), dir / "noext_anonymized");
    // Only a full stop that is neither first nor last starts an extension.
    EXPECT_EQ(name((dir / "draft.").string()), dir / "draft._anonymized");
    EXPECT_EQ(name((dir / ".pdf").string()), dir / ".pdf_anonymized");
    // The last full stop decides: "a.b.pdf" splits into "a.b" and ".pdf", and the suffix goes
    // between the two.
    EXPECT_EQ(name((dir / "a.b.pdf").string()), dir / "a.b_anonymized.pdf");

    // The plain name and number 3 are taken while 2 is free. The expected answer is 2, so
    // numbering starts there and takes the first gap instead of continuing after the highest
    // number in use.
    std::ofstream(dir / "report_anonymized.pdf") << "taken";
    std::ofstream(dir / "report_anonymized_3.pdf") << "taken";
    EXPECT_EQ(name((dir / "report.pdf").string()), dir / "report_anonymized_2.pdf");

    // A real run must choose the same name as the direct calls above, and must leave the file
    // standing under the taken name as it is.
    RedactionResult r = RedactionEngine::redact((dir / "link.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(fs::path(r.detail), dir / "elsewhere" / "target_anonymized.pdf");
    EXPECT_EQ(read_file(dir / "report_anonymized.pdf"), "taken");

    // Relative and "~" paths are made absolute before anything else.
    fs::current_path(dir);
    r = RedactionEngine::redact("Upper.PDF", fixtures::built_in_categories());
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(fs::path(r.detail), dir / "Upper_anonymized.PDF");
    ::setenv("HOME", dir.c_str(), 1);
    // The message shows the path after it was resolved: "~" has become the folder HOME points to,
    // and the "./" step is gone.
    r = RedactionEngine::redact("~/./missing.pdf", fixtures::built_in_categories());
    EXPECT_EQ(r.detail, "File not found: " + (dir / "missing.pdf").string());

    // Nothing but the outputs is left in the folders: no temporary files.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// One way for a run to fail and all that is expected of it. The name goes into both the scratch
// folder and the test name, and GoogleTest allows just letters, digits and underscores there.
struct FailureCase {
    const char* name;
    std::function<fs::path(const fs::path&)> make; // builds the input in the folder, returns its path
    // Gets the input path, because some messages name the file. The result is compared as the
    // beginning of the reported detail, not as all of it.
    std::function<std::string(const fs::path&)> message;
    // For a run that fails midway this is the page count of the document, not the number of pages
    // finished: the scan row expects 5 although its log ends after page 2.
    int pages_processed;
    // The complete list of events, progress values included. It is empty for failures that come
    // before the document is opened.
    std::vector<std::string> log;
};

class DocumentRunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DocumentRunFailures, ReportTheCauseAndWriteNothing)
{
    const FailureCase& c = GetParam();
    auto dir = fixtures::scratch_dir(std::string("fail-") + c.name);
    fs::path input = c.make(dir);
    Recorder rec;
    RedactionResult r = RedactionEngine::redact(input.string(), rec.reporting(fixtures::built_in_categories({"x"})));
    EXPECT_FALSE(r.success);
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test. The "broken" row needs that, since the library's own reason follows the fixed words.
    EXPECT_EQ(r.detail.rfind(c.message(input), 0), 0u) << r.detail;
    EXPECT_EQ(r.stats.at("Pages Processed"), c.pages_processed);
    EXPECT_EQ(rec.events, c.log);
    // The folder must hold neither a finished output nor a temporary file, whichever step the run
    // had reached.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("_anonymized"), std::string::npos) << e.path();
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the path is returned. Handing the path back lets a row build its input in a single
// expression.
fs::path write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// For messages that do not name the file. The text is captured by copy, because the returned
// function is called long after this one has ended.
std::function<std::string(const fs::path&)> fixed(std::string text)
{
    return [text](const fs::path&) { return text; };
}

// The rows go from causes found by looking at the path to causes found while reading pages.
// notes.txt begins like a PDF and is still refused, so the name decides before the content does;
// ".pdf" is refused because a leading full stop starts no extension.
INSTANTIATE_TEST_SUITE_P(
    Rows, DocumentRunFailures,
    ::testing::Values(
        FailureCase{"missing",
                    [](const fs::path& d) { return d / "gone.pdf"; },
                    [](const fs::path& p) { return "File not found: " + p.string(); },
                    0,
                    {}},
        FailureCase{"folder",
                    [](const fs::path& d) {
                        // A folder whose name ends in ".pdf" passes a test of the name, so the run
                        // has to look for a regular file. It is reported like a file that does not
                        // exist.
                        fs::create_directory(d / "folder.pdf");
                        return d / "folder.pdf";
                    },
                    [](const fs::path& p) { return "File not found: " + p.string(); },
                    0,
                    {}},
        FailureCase{"txt",
                    [](const fs::path& d) { return write_bytes(d / "notes.txt", "%PDF-1.4"); },
                    [](const fs::path& p) { return "Not a PDF file: " + p.string(); },
                    0,
                    {}},
        FailureCase{"dotpdf",
                    [](const fs::path& d) { return write_bytes(d / ".pdf", "%PDF-1.4"); },
                    [](const fs::path& p) { return "Not a PDF file: " + p.string(); },
                    0,
                    {}},
        FailureCase{"broken",
                    [](const fs::path& d) { return write_bytes(d / "broken.pdf", "this is no pdf\x01\x02"); },
                    fixed("Redaction failed: "),
                    0,
                    {}},
        FailureCase{"password",
                    [](const fs::path& d) {
                        // The unlocked document is just the source for qpdf and is removed again,
                        // which leaves the locked one alone in the folder.
                        fixtures::write_pdf(d / "plain.src", {text_page({"secret 123-45-6789"})});
                        std::string cmd = "qpdf --encrypt user owner 256 -- '" + (d / "plain.src").string() + "' '" +
                                          (d / "locked.pdf").string() + "'";
                        // EXPECT and not ASSERT: this function returns a path, and ASSERT can be
                        // used only in functions that return nothing.
                        EXPECT_EQ(std::system(cmd.c_str()), 0);
                        fs::remove(d / "plain.src");
                        return d / "locked.pdf";
                    },
                    fixed("Password-protected PDFs must be unlocked before redaction."),
                    0,
                    {}},
        FailureCase{"no_pages",
                    [](const fs::path& d) {
                        // A well-formed page tree with an empty Kids array and a Count of 0. The
                        // document opens, so the message with "(0 pages)" is logged before the run
                        // gives up.
                        return write_bytes(d / "empty.pdf", "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                                            "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                                                            "trailer<</Root 1 0 R>>\n%%EOF\n");
                    },
                    fixed("The selected PDF contains no pages."),
                    0,
                    {"Opened document: empty.pdf (0 pages)"}},
        FailureCase{"scan_without_language_data",
                    [](const fs::path& d) {
                        ::setenv("UMBRAVEIL_OCR_LANGUAGES", "zqx", 1);
                        // A page with an image over its full 612 by 792 area and no text has to go
                        // through OCR, for which the requested language "zqx" has no data. As the
                        // third of five pages, it lets two ordinary pages be reported first and
                        // shows that the run ends there.
                        fixtures::Page scan;
                        scan.images.push_back({0, 0, 612, 792});
                        fixtures::write_pdf(d / "mixed.pdf", {text_page({"page one"}), text_page({"page two"}), scan,
                                                              text_page({"page four"}), text_page({"page five"})});
                        return d / "mixed.pdf";
                    },
                    fixed("This PDF contains scanned image pages, but Tesseract OCR language data (zqx) was not "
                          "found. Install Tesseract OCR with the requested language data, then restart Umbraveil."),
                    5,
                    {"Opened document: mixed.pdf (5 pages)", "Page 1/5: no sensitive matches.", "progress 0.200000",
                     "Page 2/5: no sensitive matches.", "progress 0.400000"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Pages read and matched on a second core, in a second opening of the file, give the run the
// same plans: the output, the log and the counts are those of reading each page on the run's
// thread, optional categories included.
TEST(DocumentRun, ReadingAheadChangesNothingButTheTime)
{
    // The nine pages are mixed on purpose. Six carry an SSN, two a mail address and a phone
    // number, one an IBAN, and the other eight the company name, so neighbouring pages differ and
    // a plan applied to the wrong page would show.
    auto dir = fixtures::scratch_dir("run-reading-ahead");
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 9; ++i)
        pages.push_back(text_page(
            {"Page " + std::to_string(i + 1), i % 3 == 0 ? "nothing to see" : "SSN 123-45-67" + std::to_string(10 + i),
             i % 4 == 1 ? "mail jane" + std::to_string(i) + "@example.com or (555) 010-12" + std::to_string(10 + i)
                        : "plain words",
             i == 7 ? "IBAN GB82 WEST 1234 5698 7654 32" : "Acme Corp"}));
    fixtures::write_pdf(dir / "in.pdf", pages);
    struct Run {
        RedactionResult result;
        Recorder recorder;
        std::string bytes;
    };
    // Runs the same input with or without reading ahead and keeps everything that can be compared:
    // result, events and output bytes.
    const auto run = [&](bool ahead, std::vector<umbraveil::Category> categories) {
        Run r;
        const fs::path out = dir / (ahead ? "ahead" : "in-turn");
        // Each mode writes into its own emptied folder. Without that, the second set of categories
        // would find the name taken and get a numbered one.
        fs::remove_all(out);
        fs::create_directories(out);
        // The callbacks point into the local r. That holds because the options are gone by the
        // time r is returned, so nothing calls them afterwards.
        umbraveil::RedactionOptions options = r.recorder.reporting(fixtures::only_categories(categories, {"Acme"}));
        options.output_dir = out.string();
        umbraveil::RunTuning tuning;
        tuning.find_ahead = ahead;
        r.result = umbraveil::redact_tuned((dir / "in.pdf").string(), options, tuning);
        if (r.result.success) {
            r.bytes = read_file(r.result.detail);
            r.recorder.events.pop_back(); // names the folder
        }
        return r;
    };
    using umbraveil::Category;
    // The second set exchanges Phone for Iban, so the comparison covers a category that the first
    // set leaves out.
    for (const auto& categories : {std::vector<Category>{Category::SSN, Category::Phone, Category::Email},
                                   std::vector<Category>{Category::SSN, Category::Email, Category::Iban}}) {
        const Run in_turn = run(false, categories), ahead = run(true, categories);
        ASSERT_TRUE(ahead.result.success) << ahead.result.detail;
        EXPECT_EQ(ahead.result.stats.values(), in_turn.result.stats.values());
        EXPECT_EQ(ahead.recorder.events, in_turn.recorder.events);
        // Compared as a plain truth value, because EXPECT_EQ would print both files in full when
        // they differ.
        EXPECT_TRUE(ahead.bytes == in_turn.bytes) << "the outputs differ";
        // Two runs that found nothing would also be equal. The six SSNs and eight company names
        // alone come to 14, so anything up to 8 means that matching did not work.
        EXPECT_GT(ahead.result.stats.at("Total Redactions"), 8);
    }
}

// A second opening reads nothing unless it is of the same file: a file changed or replaced
// since the run opened it is read by the run alone.
TEST(DocumentRun, ReadingAheadOnlyFromTheSameFile)
{
    auto dir = fixtures::scratch_dir("run-reading-ahead-same-file");
    fixtures::write_pdf(dir / "in.pdf", {text_page({"SSN 123-45-6789"}), text_page({"two"})});
    const std::string path = (dir / "in.pdf").string();
    // Taken from the unchanged file, as a run would do on opening it. The readers below are given
    // this value or a variation of it.
    const auto identity = umbraveil::FindingAhead::file_identity(path);
    ASSERT_TRUE(identity);
    // Stands in for the real search: it marks one area as wide as the page's text is long. It
    // leaves the plan's index alone, so the index checked below has to be filled in by the reader.
    const auto find = [](umbraveil::mupdf::Page&, const umbraveil::PageText& text) {
        umbraveil::PagePlan plan;
        plan.areas.push_back({0, 0, static_cast<float>(text.text.size()), 1});
        return plan;
    };
    {
        umbraveil::FindingAhead same(path, *identity, 2, true, find);
        for (int index : {0, 1}) {
            const auto found = same.take(index);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->plan.index, index);
            EXPECT_TRUE(found->drawn && !found->drawn->empty());
        }
    }
    // One added character makes the identity that of some other file. The reader must then hand
    // out nothing for either page, and the caller has to read them itself.
    umbraveil::FindingAhead other(path, *identity + "0", 2, true, find);
    EXPECT_FALSE(other.take(0));
    EXPECT_FALSE(other.take(1));
    // Another page count: not the document the run opened.
    umbraveil::FindingAhead longer(path, *identity, 3, true, find);
    EXPECT_FALSE(longer.take(0));
}

struct CallbackFailure {
    const char* name;
    const char* log_prefix; // the log message that throws; null: the first progress call throws
};

class FailingCallbacks : public ::testing::TestWithParam<CallbackFailure> {};

// A file reported as failed has no output, however late the failure comes: the last one comes
// after the output already has its name.
TEST_P(FailingCallbacks, FailTheFileAndLeaveNoOutput)
{
    const CallbackFailure& c = GetParam();
    auto dir = fixtures::scratch_dir(std::string("run-callback-") + c.name);
    fixtures::write_pdf(dir / "a.pdf", {text_page({"one 123-45-6789"}), text_page({"two"})});
    umbraveil::RedactionOptions options = fixtures::built_in_categories();
    if (!c.log_prefix) options.progress = [](double) { throw std::runtime_error("stop here"); };
    // A null prefix becomes an empty string, which the callback below must test for. Every message
    // starts with the empty string, so without that test the progress row would already fail at
    // the first log message.
    const std::string prefix = c.log_prefix ? c.log_prefix : "";
    options.log = [&](const std::string& m) {
        if (!prefix.empty() && m.rfind(prefix, 0) == 0) throw std::runtime_error("stop here");
    };
    RedactionResult r = RedactionEngine::redact((dir / "a.pdf").string(), options);
    EXPECT_FALSE(r.success);
    // The text of the exception thrown in the callback comes back in the result. It must not
    // escape from redact itself.
    EXPECT_EQ(r.detail, "Redaction failed: stop here");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "only the input is left";
}

// Three moments in the order a run reaches them: after the first of two pages, when the metadata
// has been cleared, and when the output has been saved. In the last case the run has to take back
// a file that already exists.
INSTANTIATE_TEST_SUITE_P(Rows, FailingCallbacks,
                         ::testing::Values(CallbackFailure{"progress", nullptr},
                                           CallbackFailure{"scrub_line", "Scrubbed document metadata"},
                                           CallbackFailure{"saved_line", "Saved anonymized document"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A clean-up step that fails is not reported as done: the run stops there, naming what it could
// not clear, instead of going on to log that everything was cleared.
TEST(DocumentRun, AFailingCleanUpStepFailsTheRun)
{
    auto dir = fixtures::scratch_dir("run-scrub-step");
    fixtures::write_pdf(dir / "a.pdf", {text_page({"one"})}, {{"Author", "Jane"}});
    // Declared before the document that uses it, so it is destroyed after it.
    umbraveil::mupdf::Context ctx;
    umbraveil::mupdf::Document doc(ctx, (dir / "a.pdf").string());
    // Static because the steps below are lambdas without captures, which can use a static variable
    // but not an ordinary local one.
    static int ran = 0;
    // The first step raises a MuPDF error, which run_scrub_steps has to turn into a C++ exception
    // made of the step's description and the library's reason. The second step just counts whether
    // it was reached.
    const umbraveil::ScrubStep steps[] = {
        {[](fz_context* c, pdf_document*) { fz_throw(c, FZ_ERROR_GENERIC, "no room"); }, "the attachments"},
        {[](fz_context*, pdf_document*) { ++ran; }, "what comes after"},
    };
    try {
        umbraveil::run_scrub_steps(doc, steps, 2);
        FAIL() << "the failing step went unnoticed";
    } catch (const umbraveil::PdfError& e) {
        EXPECT_STREQ(e.what(), "could not clear the attachments: no room");
    }
    // Still 0, so the steps after the failing one were not carried out.
    EXPECT_EQ(ran, 0);
}

// The umask of the process shapes the output's permissions like any other new file's, and is
// never changed on the way: another thread may be creating files at the same moment.
TEST(DocumentRun, OutputFollowsTheUmaskWithoutChangingIt)
{
    auto dir = fixtures::scratch_dir("run-umask");
    fixtures::write_pdf(dir / "a.pdf", {text_page({"SSN 123-45-6789"})});
    // New files usually ask for 0666. Taking away 027 leaves 0640: the owner reads and writes, the
    // group reads, others get nothing.
    const mode_t old = ::umask(027);
    // Read from /proc because umask() can report the value only by setting a new one, and then the
    // watcher itself would cause the change it is looking for.
    auto read_umask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return line.substr(6);
        return std::string("?");
    };
    const std::string expected = read_umask();
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    // Polls for as long as the runs go on. The flag and the counter are atomic because this thread
    // and the test's own both use them.
    std::thread watcher([&] {
        while (!done)
            if (read_umask() != expected) ++changes;
    });
    // Results are collected first and checked later. A failing ASSERT here would leave the
    // function while the watcher is still joinable, and destroying a joinable thread ends the
    // program.
    std::vector<RedactionResult> results;
    for (int i = 0; i < 20; ++i)
        results.push_back(RedactionEngine::redact((dir / "a.pdf").string(), fixtures::built_in_categories()));
    // The watcher has to be finished before the old umask is put back, or it would count that as a
    // change made by the runs.
    done = true;
    watcher.join();
    ::umask(old);
    std::vector<std::string> outputs;
    for (const RedactionResult& r : results) {
        ASSERT_TRUE(r.success) << r.detail;
        outputs.push_back(r.detail);
    }
    EXPECT_EQ(changes, 0) << "the umask changed while files were written";
    for (const std::string& out : outputs) {
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << out;
    }
}

// The desktop ends a few seconds after its window closed, whatever a run is doing then. Ended
// while the output is being written or checked, the process leaves nothing in the folder.
TEST(DocumentRun, EndingTheProcessDuringTheSaveLeavesNoFile)
{
    auto dir = fixtures::scratch_dir("run-exit-during-save");
    std::vector<fixtures::Page> pages;
    // Many pages make the save take long enough for the exits below to fall inside it.
    for (int i = 0; i < 300; ++i)
        pages.push_back(text_page({"Line with SSN 123-45-6789 and some other words", "and another line"}));
    fixtures::write_pdf(dir / "long.pdf", pages);
    for (int delay_ms : {0, 2, 5, 10}) {
        // The exit under test ends a whole process, so it happens in a child, and the parent looks
        // at the folder afterwards.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            umbraveil::RedactionOptions options = fixtures::built_in_categories();
            // The clock starts at the message about cleared metadata, the last one before the
            // save. The wait runs in a detached thread, because the run cannot go on to the save
            // until this callback returns.
            options.log = [delay_ms](const std::string& m) {
                if (m.rfind("Scrubbed document metadata", 0) != 0) return;
                std::thread([delay_ms] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                    // _Exit runs no destructors and no exit handlers, so nothing in the process
                    // gets the chance to tidy up. The folder has to be in order without that.
                    std::_Exit(0);
                }).detach();
            };
            RedactionEngine::redact((dir / "long.pdf").string(), options);
            std::_Exit(3); // the run finished before the exit came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The run was faster than the delay, so nothing was interrupted. The finished output is
        // removed and the next delay is tried.
        if (WEXITSTATUS(status) == 3) {
            fs::remove(dir / "long_anonymized.pdf");
            continue;
        }
        // An exit that comes after the output got its name, but before the run returned, finds
        // the whole file there; anything else in the folder is a torn write.
        std::vector<std::string> names;
        // Whatever is here besides the input, under any name, so a temporary file is noticed as
        // well.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "long.pdf") names.push_back(e.path().filename().string());
        if (names == std::vector<std::string>{"long_anonymized.pdf"}) {
            const std::string text = fixtures::extract_text(dir / "long_anonymized.pdf");
            std::size_t lines = 0;
            // Each page has this line once, so 300 hits mean that all pages are there. Searching
            // on from one past the last hit keeps the loop from finding the same one again.
            for (std::size_t at = text.find("and another line"); at != std::string::npos;
                 at = text.find("and another line", at + 1))
                ++lines;
            EXPECT_EQ(lines, 300u) << "exit after " << delay_ms << " ms left a partial output";
            EXPECT_EQ(text.find("123-45-6789"), std::string::npos);
        } else {
            // The message is put together only when the check fails, that is, when names has an
            // entry. Calling front() on an empty vector would be undefined.
            EXPECT_TRUE(names.empty()) << "exit after " << delay_ms << " ms left " << names.front();
        }
        // Leftovers would be counted again for the next delay, and an output left here would push
        // the next one to a numbered name.
        for (const auto& name : names)
            fs::remove(dir / name);
    }
}

TEST(DocumentRun, UnwritableFolderGivesTheSystemReason)
{
    auto dir = fixtures::scratch_dir("run-readonly");
    // Written while the folder still accepts files, since everything after this has to fail on the
    // output and not on the input.
    fixtures::write_pdf(dir / "a.pdf", {text_page({"one"})});
    // Root writes through permission bits, so it is kept out by an immutable folder instead.
    const bool root = ::geteuid() == 0;
    if (root && std::system(("chattr +i '" + dir.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    // The folder can still be listed and its files opened, so the run gets as far as writing
    // before it is refused.
    if (!root) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    RedactionResult r = RedactionEngine::redact((dir / "a.pdf").string(), fixtures::built_in_categories());
    // Undone before the checks, by the same means as it was set, because a locked folder could not
    // be emptied or removed later.
    if (root)
        std::system(("chattr -i '" + dir.string() + "'").c_str());
    else
        fs::permissions(dir, fs::perms::owner_all);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.detail.rfind("Redaction failed: ", 0), 0u) << r.detail;
    // The system gives different reasons for the two locks: an immutable folder answers "Operation
    // not permitted", missing permission bits "Permission denied". Either has to reach the caller
    // in the detail.
    EXPECT_TRUE(r.detail.find(root ? "Operation not permitted" : "Permission denied") != std::string::npos) << r.detail;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing left behind";
}

} // namespace
