// The command line as a script sees it: arguments, output lines, JSON and exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <regex>
#include <sstream>

#include "CliApp.h"
#include "FileBytes.h"
#include "PdfFixtures.h"
#include "ReportPrivacy.h"
#include "umbraveil/Sha256.h"

namespace fs = std::filesystem;
using fixtures::read_file;
using umbraveil::cli::run;

namespace {

// Runs the command line's entry function inside the test process, with string streams standing in
// for the console, and checks the exit status and both output texts. Where a terminal, outside
// tools or a process limit matter, a test calls the entry function itself, starts the built
// program through a shell, or forks a child. Tests that touch files build them in a scratch folder
// of their own. Output names depend on what is already in that folder, so the order of runs within
// a test matters.
struct Outcome {
    int status;
    std::string out, err;
};

// Calls run() directly, so paths and working directory are those of the test process. The input is
// a std::string and may hold NUL bytes, which the --null lists need. The last argument, false,
// says that no terminal is attached; the quiet test passes true for that reason and so cannot use
// this helper.
Outcome run_cli(std::vector<std::string> args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = run(args, in, out, err, false);
    return {status, out.str(), err.str()};
}

// Splits at newlines and drops them. A final newline adds no empty line, so "a\nb\n" gives two
// entries and the size equals the number of result lines printed. A blank line in the middle would
// count.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A one-page PDF holding an SSN and a custom word.
void write_doc(const fs::path& path)
{
    // Several tests depend on this exact text: it holds one SSN and the words "Acme Corp" and
    // "owes", which the custom word counts, the plan and its hand-drawn area all look for.
    fixtures::write_pdf(path, {{612, 792, {{72, 72, "Acme Corp owes 123-45-6789", 12}}}});
}

TEST(Cli, UsageErrorsExitWithTwoAndSayWhat)
{
    const std::string missing_dir = (fixtures::scratch_dir("cli-usage") / "missing").string();
    // Neither a.pdf nor plan.jsonl is created here, so each case must be refused on its arguments
    // alone. The words " ,; " are separators only and leave no word to look for, which is why that
    // case ends like the one without --words.
    const struct {
        std::vector<std::string> args;
        // Only the start of the error text after the program's name, so a row may leave out how
        // the message goes on.
        std::string message;
    } cases[] = {
        {{}, "no file given"},
        {{"--bogus", "a.pdf"}, "unknown option --bogus"},
        {{"-x", "a.pdf"}, "unknown option -x"},
        {{"--words"}, "--words needs a value"},
        {{"a.pdf", "--output-dir"}, "--output-dir needs a value"},
        {{"--output-dir", missing_dir, "a.pdf"}, "--output-dir: not a folder: " + missing_dir},
        {{"-o", UMBRAVEIL_CLI_EXE, "a.pdf"}, "-o: not a folder: " UMBRAVEIL_CLI_EXE},
        {{"--quiet=yes", "a.pdf"}, "--quiet takes no value"},
        {{"--jobs", "0", "a.pdf"}, "--jobs: not a whole number above 0: 0"},
        {{"-j2x", "a.pdf"}, "-j: not a whole number above 0: 2x"},
        {{"--jobs=-1", "a.pdf"}, "--jobs: not a whole number above 0: -1"},
        {{"--no-ssn", "--no-phone", "--no-email", "--no-cards", "a.pdf"}, "nothing to redact"},
        {{"--no-ssn", "--no-phone", "--no-email", "--no-cards", "--words", " ,; ", "a.pdf"}, "nothing to redact"},
        {{"--find", "--apply", "plan.jsonl"}, "--find and --apply do not go together"},
        {{"--apply", "plan.jsonl", "a.pdf"}, "--apply takes no FILE"},
        {{"--apply", "plan.jsonl", "--words", "Acme"}, "--apply redacts what the plan lists"},
        {{"--apply", "plan.jsonl", "--no-ssn"}, "--apply redacts what the plan lists"},
        {{"--apply", "plan.jsonl", "--with", "iban"}, "--apply redacts what the plan lists"},
        {{"--with", "ssn", "a.pdf"}, "--with: not a category that is off by default: \"ssn\""},
        {{"--with", "iban,bogus", "a.pdf"}, "--with: not a category that is off by default: \"bogus\""},
        {{"--with=", "a.pdf"}, "--with: no category given"},
        {{"--find", "--report", "report.json", "a.pdf"}, "--report reports what was redacted"},
        {{"--report", missing_dir + "/report.json", "a.pdf"}, "--report: no such folder: " + missing_dir},
    };
    for (const auto& c : cases) {
        Outcome o = run_cli(c.args);
        EXPECT_EQ(o.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(o.out.empty());
        // rfind with position 0 can match only at the very start, which makes this a prefix test;
        // the same idiom is used throughout these tests.
        EXPECT_EQ(o.err.rfind("umbraveil-redact: " + c.message, 0), 0u) << o.err;
        // The leading newline demands that the usage starts on a line of its own, after the
        // message.
        EXPECT_NE(o.err.find("\nusage: umbraveil-redact [OPTION]... FILE...\n"), std::string::npos) << o.err;
    }
}

TEST(Cli, HelpDescribesOptionsExitCodesAndEnvironment)
{
    Outcome o = run_cli({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, umbraveil::cli::help_text());
    // Help does not cut the parsing short: an unknown option after -h still makes the whole call a
    // usage error.
    EXPECT_EQ(run_cli({"-h", "--bogus-after-help-is-still-an-error"}).status, 2);
    // The newline and indent in front tie each option to the start of its line, and the blank
    // behind it ends the name, so a mention within another option's description does not count as
    // its entry.
    for (const char* expected : {"usage: umbraveil-redact [OPTION]... FILE...\n",
                                 "\n      --no-ssn ",
                                 "\n      --no-phone ",
                                 "\n      --no-email ",
                                 "\n      --no-cards ",
                                 "\n      --words TEXT ",
                                 "\n      --case-sensitive ",
                                 "\n      --with KEY[,KEY...] ",
                                 "\n      --categories ",
                                 "\n  -o, --output-dir DIR ",
                                 "\n  -j, --jobs N ",
                                 "\n      --find ",
                                 "\n      --apply PLAN ",
                                 "\n      --report FILE ",
                                 "Plans:\n  --find prints ",
                                 "\n      --json ",
                                 "\n  -q, --quiet ",
                                 "\n  -0, --null ",
                                 "\n  -h, --help ",
                                 "\n      --version ",
                                 "A FILE of \"-\" reads a list of files from standard input",
                                 "Exit status:\n  0  ",
                                 "\n  1  ",
                                 "\n  2  ",
                                 "Environment:\n  UMBRAVEIL_OCR_LANGUAGES ",
                                 "\n  TESSDATA_PREFIX ",
                                 "\n  OMP_THREAD_LIMIT "})
        EXPECT_NE(o.out.find(expected), std::string::npos) << expected;
    // Help lines stay within a terminal's width.
    for (const std::string& line : lines_of(o.out))
        EXPECT_LE(line.size(), 90u) << line;
}

TEST(Cli, CategoriesListsEveryCategoryWithItsLabelAndDefault)
{
    // The whole table is compared, padding included. Keys fill a column of 12, two more than the
    // longest, "intl-phone", so a longer key or label shifts the other rows and this text with
    // them.
    Outcome o = run_cli({"--categories"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "ssn         Social Security Numbers (SSN)  on\n"
                     "phone       Phone Numbers                  on\n"
                     "email       Email Addresses                on\n"
                     "cards       Credit Card Numbers            on\n"
                     "intl-phone  International phone numbers    off\n"
                     "iban        Bank account numbers (IBAN)    off\n"
                     "dob         Dates of birth                 off\n"
                     "ip          IP addresses                   off\n"
                     "names       Names of people                off\n");
}

// --with turns optional categories on: their counters follow "Custom Words", the total holds
// them (the card-like group inside the IBAN is the IBAN's, counted once), and a plan names them
// as it names the built-in ones.
TEST(Cli, WithTurnsOptionalCategoriesOn)
{
    auto dir = fixtures::scratch_dir("cli-with");
    fixtures::write_pdf(dir / "a.pdf", {{612,
                                         792,
                                         {{72, 72, "Signed: Dr. Sarah Chen, IBAN DE89 3704 0044 0532 0130 00", 10},
                                          {72, 100, "Chen owes 123-45-6789", 10}}}});
    const std::string a = (dir / "a.pdf").string();
    // Given twice and in both spellings, --with adds up instead of the last one winning. The names
    // are "Sarah Chen" in the first line and the lone "Chen" in the second, so the total is 1 SSN
    // + 1 IBAN + 2 names = 4.
    Outcome o = run_cli({"--json", "-q", "--with", "names", "--with=iban", a});
    ASSERT_EQ(o.status, 0) << o.err;
    // One unbroken piece of the line is compared, which fixes the order of the counters and also
    // shows that optional categories not asked for, such as dob, get no counter at all.
    EXPECT_NE(
        o.out.find("\"stats\": {\"SSN\": 1, \"Phone\": 0, \"Email\": 0, \"Credit Cards\": 0, \"Custom Words\": 0, "
                   "\"iban\": 1, \"names\": 2, \"Total Redactions\": 4, \"Pages Processed\": 1, "
                   "\"OCR Pages\": 0}, \"input_sha256\": "),
        std::string::npos)
        << o.out;

    // "all" stands for every optional category, so the plan's first line lists the four built-in
    // ones and then the five that are off by default.
    Outcome found = run_cli({"--find", "-q", "--with", "all", a});
    ASSERT_EQ(found.status, 0) << found.err;
    const std::vector<std::string> lines = lines_of(found.out);
    // Stops the test before lines[0] is read from an empty vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"categories\": [\"SSN\", \"Phone\", \"Email\", \"Credit Cards\", \"intl-phone\", \"iban\", "
                        "\"dob\", \"ip\", \"names\"], \"custom_words\": 0, \"case_sensitive\": false}");
    EXPECT_NE(found.out.find("\"category\": \"names\", \"text\": \"Sarah Chen\""), std::string::npos) << found.out;
}

TEST(Cli, VersionNamesTheProgramAndItsLibraries)
{
    Outcome o = run_cli({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.empty());
    // regex_match must cover the whole output, so an extra line fails. A build without Tesseract
    // passes through the second alternative, while a new major version of MuPDF or PCRE2 needs a
    // change here.
    const std::regex shape("umbraveil-redact \\d+\\.\\d+\\.\\d+\\n"
                           "MuPDF 1\\.\\d+\\.\\d+\\n"
                           "Tesseract (\\d+\\.\\d+\\.\\d+|not built in \\(no OCR\\))\\n"
                           "PCRE2 10\\.\\d+ \\d{4}-\\d\\d-\\d\\d\\n");
    EXPECT_TRUE(std::regex_match(o.out, shape)) << o.out;
}

TEST(Cli, ReportsEachFileInOrderAndFailsWhenAnyFails)
{
    auto dir = fixtures::scratch_dir("cli-lines");
    write_doc(dir / "a.pdf");
    const std::string a = (dir / "a.pdf").string(), missing = (dir / "missing.pdf").string();

    // The failing file turns the status to 1 but does not undo or hide the result of the other
    // one.
    Outcome o = run_cli({a, missing});
    EXPECT_EQ(o.status, 1);
    // Standard output is compared whole, so a log line that strayed into it would fail here; the
    // log is looked for on standard error below.
    EXPECT_EQ(o.out, "OK " + a + " -> " + (dir / "a_anonymized.pdf").string() + "\nFAILED " + missing +
                         ": File not found: " + missing + "\n");
    EXPECT_NE(o.err.find("Opened document: a.pdf (1 pages)\n"), std::string::npos);
    EXPECT_NE(o.err.find("Saved anonymized document:\n\u2192 "), std::string::npos);

    // The first run left a_anonymized.pdf behind, so this one must move on to a_anonymized_2.pdf.
    // The words are split at the semicolon and both --words count: "Acme Corp" and "owes" are
    // found, "x" is not, which gives 2. With --no-ssn the number stays and its counter is 0.
    o = run_cli({"--json", "--no-ssn", "--words", "Acme Corp;x", "--words", "owes", a});
    EXPECT_EQ(o.status, 0);
    // The hashes are taken from the files after the run, so the input's hash matches only if the
    // tool left the input as it was. The paths go in unescaped, which holds as long as the scratch
    // folder's name has nothing JSON would escape.
    EXPECT_EQ(o.out, "{\"input\": \"" + a + "\", \"success\": true, \"result\": \"" +
                         (dir / "a_anonymized_2.pdf").string() +
                         "\", \"stats\": {\"SSN\": 0, \"Phone\": 0, \"Email\": 0, \"Credit Cards\": 0, "
                         "\"Custom Words\": 2, \"Total Redactions\": 2, \"Pages Processed\": 1, "
                         "\"OCR Pages\": 0}, \"input_sha256\": \"" +
                         umbraveil::sha256_of_file(a).hex() + "\", \"output_sha256\": \"" +
                         umbraveil::sha256_of_file(dir / "a_anonymized_2.pdf").hex() + "\"}\n");
}

TEST(Cli, OutputDirTakesTheOutputsUnderTheSameNamesWithoutOverwriting)
{
    auto dir = fixtures::scratch_dir("cli-output-dir");
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    fs::create_directories(dir / "out");
    write_doc(dir / "one" / "report.pdf");
    write_doc(dir / "two" / "report.pdf");
    write_doc(dir / "two" / "target.PDF");
    fs::create_symlink(dir / "two" / "target.PDF", dir / "one" / "link.pdf");
    // Takes a name in the middle of the series, so the numbering has to step over it and not
    // merely count its own outputs.
    std::ofstream(dir / "out" / "report_anonymized_2.pdf") << "taken";

    // The folder may be given relative to the working directory, in each of the option's forms.
    fs::current_path(dir);
    // The inputs are passed as absolute paths, so only the option's value depends on the working
    // directory. Each form runs over the same three inputs into the same folder, and the numbers
    // go on from one run to the next: three runs of two report.pdf files make 6 outputs, which
    // with the taken name fill report_anonymized.pdf to _7, and the link adds three.
    for (const auto& form :
         std::vector<std::vector<std::string>>{{"--output-dir", "out"}, {"--output-dir=out"}, {"-oout"}}) {
        std::vector<std::string> args = form;
        for (const char* input : {"one/report.pdf", "two/report.pdf", "one/link.pdf"})
            args.push_back((dir / input).string());
        Outcome o = run_cli(args);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
    }
    EXPECT_EQ(read_file(dir / "out" / "report_anonymized_2.pdf"), "taken");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. Sorted by bytes, "." comes before "_", so the
    // unnumbered name leads its series.
    std::sort(names.begin(), names.end());
    // A link is named after its target, as beside the input.
    EXPECT_EQ(names,
              (std::vector<std::string>{"report_anonymized.pdf", "report_anonymized_2.pdf", "report_anonymized_3.pdf",
                                        "report_anonymized_4.pdf", "report_anonymized_5.pdf", "report_anonymized_6.pdf",
                                        "report_anonymized_7.pdf", "target_anonymized.PDF", "target_anonymized_2.PDF",
                                        "target_anonymized_3.PDF"}));
    // Nothing was written beside the inputs.
    for (const char* folder : {"one", "two"})
        for (const auto& entry : fs::directory_iterator(dir / folder))
            EXPECT_EQ(entry.path().filename().string().find("_anonymized"), std::string::npos) << entry.path();
}

// Files redacted side by side report exactly what one after another would, in the order given,
// also when a later file finishes first.
TEST(Cli, JobsKeepTheResultsAndLogsInTheOrderGiven)
{
    auto dir = fixtures::scratch_dir("cli-jobs");
    // Forty pages against one for the others, and first in the list, so that with several jobs the
    // short files are likely to be done while this one is still being worked on.
    std::vector<fixtures::Page> long_doc(40, {612, 792, {{72, 72, "Acme Corp owes 123-45-6789", 12}}});
    fixtures::write_pdf(dir / "long.pdf", long_doc);
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
        write_doc(dir / name);
    std::vector<std::string> inputs;
    for (const char* name : {"long.pdf", "a.pdf", "missing.pdf", "b.pdf", "c.pdf"})
        inputs.push_back((dir / name).string());

    // Runs the same inputs with the given number of jobs, each combination into an empty folder of
    // its own such as "out-5-json". In a shared folder the outputs would get higher numbers from
    // run to run and the texts could not be compared.
    auto run_with = [&](const std::string& jobs, bool json) {
        const fs::path out_dir = dir / ("out-" + jobs + (json ? "-json" : ""));
        fs::create_directories(out_dir);
        std::vector<std::string> args{"--jobs", jobs, "-o", out_dir.string()};
        if (json) args.push_back("--json");
        args.insert(args.end(), inputs.begin(), inputs.end());
        // The replacement below starts its search from the beginning each time and ends because
        // "OUT" does not contain the folder's path.
        Outcome o = run_cli(args);
        // The outputs' folder named in the lines is the only difference between runs.
        for (std::string* text : {&o.out, &o.err})
            for (std::size_t at; (at = text->find(out_dir.string())) != std::string::npos;)
                text->replace(at, out_dir.string().size(), "OUT");
        return o;
    };
    for (bool json : {false, true}) {
        const Outcome one = run_with("1", json);
        // missing.pdf sits in the middle of the list on purpose: it fails the run with any number
        // of jobs, yet still gets its own line in its place, so five inputs give five lines.
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(lines_of(one.out).size(), inputs.size());
        // Fewer jobs than files, as many as files, and far more than files.
        for (const char* jobs : {"2", "5", "64"}) {
            const Outcome many = run_with(jobs, json);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.out, one.out) << jobs;
            EXPECT_EQ(many.err, one.err) << jobs;
        }
    }
}

TEST(Cli, FileListsFromStandardInput)
{
    auto dir = fixtures::scratch_dir("cli-stdin");
    for (const char* name : {"a.pdf", "b c.pdf", "d.pdf"})
        write_doc(dir / name);
    const std::string a = (dir / "a.pdf").string(), bc = (dir / "b c.pdf").string(), d = (dir / "d.pdf").string();
    // Cuts the input's path out of result lines such as "OK /x/a.pdf -> /x/a_anonymized.pdf": 3 is
    // the length of "OK ", and the arrow ends the name. It fits only lines of success, which the
    // status check before its use covers.
    auto inputs_of = [](const Outcome& o) {
        std::vector<std::string> inputs;
        for (const std::string& line : lines_of(o.out))
            inputs.push_back(line.substr(3, line.find(" -> ") - 3));
        return inputs;
    };

    // A NUL is added as a character, because a string literal would end at it. The row with "--"
    // shows that a "-" after the end of the options still means the list from standard input.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> files;
    } cases[] = {
        // A list written on Windows, with blank lines; a name with a blank is one file.
        {{"-"}, a + "\r\n\n" + bc + "\r\n", {a, bc}},
        // The list takes the place of the "-" among the other files.
        {{d, "-", a}, bc + "\n", {d, bc, a}},
        {{"--null", "-"}, a + '\0' + bc + '\0', {a, bc}},
        {{"-0", "--", "-"}, bc + '\0', {bc}},
        // An empty list is nothing to do, not a mistake.
        {{"-"}, "", {}},
    };
    for (const auto& c : cases) {
        // The same documents are redacted again from case to case and their outputs pile up under
        // higher numbers. That does no harm, as only the input names are compared.
        Outcome o = run_cli(c.args, c.input);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(inputs_of(o), c.files) << ::testing::PrintToString(c.args);
    }
}

TEST(Cli, QuietLeavesStandardErrorToErrors)
{
    auto dir = fixtures::scratch_dir("cli-quiet");
    write_doc(dir / "a.pdf");
    const std::string a = (dir / "a.pdf").string(), missing = (dir / "missing.pdf").string();
    for (const char* quiet : {"--quiet", "-q"}) {
        // The streams are made here because run_cli() always reports that there is no terminal,
        // and this test needs one.
        std::istringstream in;
        std::ostringstream out, err;
        // Even on a terminal, where progress would be drawn.
        const int status = run({quiet, "--json", a, missing}, in, out, err, true);
        EXPECT_EQ(status, 1);
        // The missing file's failure shows in its result line on standard output and in the
        // status; nothing about it goes to standard error.
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(lines_of(out.str()).size(), 2u) << out.str();
    }
    // Quiet does not silence usage errors.
    EXPECT_NE(run_cli({"-q", "--bogus", a}).err.find("unknown option --bogus"), std::string::npos);
}

TEST(Cli, JsonStringsEscapeWhatJsonRequires)
{
    EXPECT_EQ(umbraveil::cli::json_string("a\"b\\c\nd\x01\xC3\xA9"), "\"a\\\"b\\\\c\\nd\\u0001\xC3\xA9\"");
}

// A file made by another program (Ghostscript), redacted by the built tool and read back by
// poppler: none of the redacted data may remain.
TEST(Cli, OtherProducersOutputIsCleanForPoppler)
{
    auto dir = fixtures::scratch_dir("cli-ps2pdf");
    // PostScript measures from the bottom of the page, so 700 is near the top and the lines run
    // downwards. The temporary stream closes at the end of the statement, which puts the text on
    // disk before ps2pdf opens it.
    std::ofstream(dir / "in.ps") << "%!PS\n/Helvetica findfont 11 scalefont setfont\n"
                                    "72 700 moveto (Patient: John Q. Public, SSN 078-05-1120) show\n"
                                    "72 680 moveto (Mail jq.public@example.org or call 555-867-5309) show\n"
                                    "72 660 moveto (Card 4111-1111-1111-1111, ward Confidential) show\n"
                                    "showpage\n";
    const std::string d = dir.string();
    ASSERT_EQ(std::system(("ps2pdf '" + d + "/in.ps' '" + d + "/in.pdf'").c_str()), 0);
    // Starts the built program through a shell and so also covers its own start and exit status.
    // The comma separates two custom words; the name and "Confidential" are not in the built-in
    // categories and would stay without them.
    ASSERT_EQ(std::system(("'" UMBRAVEIL_CLI_EXE "' --words 'John Q. Public, Confidential' '" + d + "/in.pdf' > '" + d +
                           "/out.txt' 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("pdftotext '" + d + "/in_anonymized.pdf' '" + d + "/text.txt'").c_str()), 0);
    // With -raw, pdftotext keeps the order of the content stream instead of rebuilding the layout,
    // so text missed by one reading may turn up in the other.
    ASSERT_EQ(std::system(("pdftotext -raw '" + d + "/in_anonymized.pdf' '" + d + "/raw.txt'").c_str()), 0);
    for (const char* file : {"/text.txt", "/raw.txt"}) {
        const std::string text = read_file(d + file);
        for (const char* gone : {"078-05-1120", "jq.public@example.org", "555-867-5309", "4111-1111-1111-1111",
                                 "John Q. Public", "Confidential"})
            EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in " << file;
        // Without this, a blank or unreadable output would pass the search for removed text.
        EXPECT_NE(text.find("Patient:"), std::string::npos) << file;
    }
}

// Look first, then redact: the plan --find prints is edited as a person would (a match deleted,
// an area added) and --apply redacts exactly that, with a report that names no one.
TEST(Cli, FindEditApplyRoundTripWithAReport)
{
    auto dir = fixtures::scratch_dir("cli-plan");
    const fs::path a = dir / "a.pdf", b = dir / "b.pdf";
    write_doc(a);
    write_doc(b);

    Outcome found = run_cli({"--find", "--words", "Acme Corp", a.string(), b.string()});
    ASSERT_EQ(found.status, 0) << found.err;
    // Only a.pdf and b.pdf are in the folder; the plan goes to standard output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "--find writes nothing";
    EXPECT_EQ(run_cli({"--find", "--jobs", "2", "--words", "Acme Corp", a.string(), b.string()}).out, found.out)
        << "files read side by side still come in the order given";
    const std::vector<std::string> lines = lines_of(found.out);
    // One line for the settings, then for each of the two files a line with its hash and one for
    // each of its two matches: 1 + 2 * 3 = 7. The indexes used below rest on this layout.
    ASSERT_EQ(lines.size(), 7u) << found.out;
    EXPECT_EQ(lines[0], "{\"categories\": [\"SSN\", \"Phone\", \"Email\", \"Credit Cards\"], \"custom_words\": 1, "
                        "\"case_sensitive\": false}");
    EXPECT_EQ(lines[1].rfind("{\"input\": " + umbraveil::cli::json_string(a.string()) + ", \"sha256\": \"", 0), 0u);
    EXPECT_NE(lines[2].find("\"page\": 1, \"category\": \"SSN\", \"text\": \"123-45-6789\", \"rectangles\": [["),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("\"category\": \"Custom Words\", \"text\": \"Acme Corp\""), std::string::npos) << lines[3];

    // Keep a's number; black out the word "owes" in b by hand.
    const auto owes = fixtures::search_page(b, 0, "owes").at(0);
    // Leaving out lines[2], the SSN found in a.pdf, is the deletion. The added area names its own
    // input, so it can stand at the end, and it has no "text" since nothing was matched.
    std::ofstream(dir / "plan.jsonl") << lines[0] << "\n"
                                      << lines[1] << "\n"
                                      << lines[3] << "\n"
                                      << lines[4] << "\n"
                                      << lines[5] << "\n"
                                      << lines[6] << "\n"
                                      << "{\"input\": " << umbraveil::cli::json_string(b.string())
                                      << ", \"page\": 1, \"category\": \"Manual areas\", \"rectangles\": [[" << owes.x0
                                      << ", " << owes.y0 << ", " << owes.x1 << ", " << owes.y1 << "]]}\n";
    const fs::path report = dir / "report.json";
    Outcome applied = run_cli({"--apply", (dir / "plan.jsonl").string(), "--report", report.string(), "--json"});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    const std::vector<std::string> results = lines_of(applied.out);
    ASSERT_EQ(results.size(), 2u);
    // The SSN counter is 0 because its line was deleted, although the number is still in the file:
    // applying a plan does not search again. With no areas for this file, "Manual areas" is left
    // out instead of shown as 0.
    EXPECT_NE(results[0].find("\"SSN\": 0, \"Phone\": 0, \"Email\": 0, \"Credit Cards\": 0, \"Custom Words\": 1, "
                              "\"Total Redactions\": 1"),
              std::string::npos)
        << results[0];
    // The two matches kept from the search and the added area make 3.
    EXPECT_NE(results[1].find("\"SSN\": 1, \"Phone\": 0, \"Email\": 0, \"Credit Cards\": 0, \"Custom Words\": 1, "
                              "\"Manual areas\": 1, \"Total Redactions\": 3"),
              std::string::npos)
        << results[1];

    const std::string text_a =
        fixtures::run_command("pdftotext " + fixtures::shell_quote(dir / "a_anonymized.pdf") + " -").text;
    const std::string text_b =
        fixtures::run_command("pdftotext " + fixtures::shell_quote(dir / "b_anonymized.pdf") + " -").text;
    // The counterpart of the deleted line: the number must still be readable in this output.
    EXPECT_NE(text_a.find("owes 123-45-6789"), std::string::npos) << text_a;
    EXPECT_EQ(text_a.find("Acme"), std::string::npos) << text_a;
    for (const char* gone : {"Acme", "owes", "123-45-6789"})
        EXPECT_EQ(text_b.find(gone), std::string::npos) << gone << " in " << text_b;

    const std::string written = read_file(report);
    EXPECT_NE(written.find("\"custom_words\": 1"), std::string::npos) << written;
    EXPECT_NE(written.find("\"input_unchanged\": \"passed\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"Manual areas\": 1"), std::string::npos) << written;
    // secrets_in() must give back an empty list: neither the redacted texts nor file names nor the
    // folder may appear in the report, only counts and the results of checks.
    EXPECT_EQ(fixtures::secrets_in(written, {"123-45-6789", "Acme Corp", "owes", "a.pdf", "b.pdf", dir.string()}),
              std::vector<std::string>{});

    // The same plan on a file that changed since fails that file, and the run.
    fixtures::write_pdf(a, {{612, 792, {{72, 72, "Acme Corp owes 123-45-6780", 12}}}});
    // The last digit of a.pdf's text is now different, so the file no longer matches the hash in
    // the plan. The old positions must not be used on it, while b.pdf, which is unchanged, is
    // still redacted in the same run.
    Outcome refused = run_cli({"--apply", (dir / "plan.jsonl").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lines_of(refused.out).at(0).rfind("FAILED " + a.string() + ": The file has changed since", 0), 0u)
        << refused.out;
    EXPECT_EQ(lines_of(refused.out).at(1).rfind("OK " + b.string() + " -> ", 0), 0u) << refused.out;
}

// A report that cannot be written whole leaves the one before it as it was, and nothing beside
// it: a script that reads it after the run never takes a cut-off report for a finished one.
TEST(Cli, AReportIsReplacedWholeOrNotAtAll)
{
    auto dir = fixtures::scratch_dir("cli-report-whole");
    write_doc(dir / "a.pdf");
    // The report gets a folder to itself, so that counting its entries later reveals a temporary
    // file left behind.
    const fs::path report = dir / "reports" / "report.json";
    fs::create_directories(report.parent_path());
    std::ofstream(report) << "the last run's report";

    // A child whose files may grow to a few bytes only: the report's write fails half way.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a file passes the limit. Ignored, it lets
        // the write fail with an error that the tool can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{16, 16};
        // The limit is set in the child because it holds for the whole process, and a lowered hard
        // limit cannot be raised again without privileges. The test process itself stays able to
        // write.
        setrlimit(RLIMIT_FSIZE, &small);
        const Outcome run =
            run_cli({"--quiet", "--output-dir", dir.string(), "--report", report.string(), (dir / "a.pdf").string()});
        // The 16 bytes also bind the redacted PDF, so status 1 alone would not prove that the
        // report failed, and the message is checked too. The verdict travels as the exit code,
        // since an expectation failing in the child would not reach the parent. _exit() skips the
        // exit handlers and buffered output copied from the parent.
        _exit(run.status == 1 && run.err.find("cannot write the report") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code means something only if the child was not ended
    // by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run must fail and say so";
    EXPECT_EQ(read_file(report), "the last run's report");
    EXPECT_EQ(std::distance(fs::directory_iterator(report.parent_path()), fs::directory_iterator()), 1);

    // The same call without the limit must succeed, which shows that the limit caused the failure,
    // and that the old report is replaced with nothing else left in the folder.
    Outcome written =
        run_cli({"--quiet", "--output-dir", dir.string(), "--report", report.string(), (dir / "a.pdf").string()});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(read_file(report).rfind("{", 0), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(report.parent_path()), fs::directory_iterator()), 1);
}

TEST(Cli, APlanThatCannotBeReadRedactsNothing)
{
    auto dir = fixtures::scratch_dir("cli-bad-plan");
    write_doc(dir / "a.pdf");
    const std::string plan = (dir / "plan.jsonl").string();
    // The second line gives a page and category but no rectangles, and no line with the file's
    // hash comes before it. The error must point to that line of the plan.
    std::ofstream(plan) << "{\"categories\": [], \"custom_words\": 0, \"case_sensitive\": false}\n"
                        << "{\"input\": \"" << (dir / "a.pdf").string() << "\", \"page\": 1, \"category\": \"SSN\"}\n";
    Outcome o = run_cli({"--apply", plan});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("umbraveil-redact: " + plan + ": line 2", 0), 0u) << o.err;
    Outcome missing = run_cli({"--apply", (dir / "none.jsonl").string()});
    EXPECT_EQ(missing.status, 2);
    // Compared whole: an unreadable plan shares status 2 with usage errors, but the usage text
    // does not follow it.
    EXPECT_EQ(missing.err, "umbraveil-redact: cannot read the plan " + (dir / "none.jsonl").string() + "\n");
    // a.pdf and plan.jsonl are the two entries, so neither call left an output behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "nothing written";
}

} // namespace
