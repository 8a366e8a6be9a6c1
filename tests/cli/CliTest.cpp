// The command line as a script sees it: arguments, output lines, JSON and exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "CliApp.h"
#include "PdfFixtures.h"

namespace fs = std::filesystem;
using umbraveil::cli::run;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run_cli(std::vector<std::string> args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = run(args, in, out, err, false);
    return {status, out.str(), err.str()};
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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
    fixtures::write_pdf(path, {{612, 792, {{72, 72, "Acme Corp owes 123-45-6789", 12}}}});
}

TEST(Cli, UsageErrorsExitWithTwoAndSayWhat)
{
    const std::string missing_dir = (fixtures::scratch_dir("cli-usage") / "missing").string();
    const struct {
        std::vector<std::string> args;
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
        {{"--no-ssn", "--no-phone", "--no-email", "--no-cards", "a.pdf"}, "nothing to redact"},
        {{"--no-ssn", "--no-phone", "--no-email", "--no-cards", "--words", " ,; ", "a.pdf"}, "nothing to redact"},
    };
    for (const auto& c : cases) {
        Outcome o = run_cli(c.args);
        EXPECT_EQ(o.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(o.out.empty());
        EXPECT_EQ(o.err.rfind("umbraveil-redact: " + c.message, 0), 0u) << o.err;
        EXPECT_NE(o.err.find("\nusage: umbraveil-redact [OPTION]... FILE...\n"), std::string::npos) << o.err;
    }
}

TEST(Cli, HelpDescribesOptionsExitCodesAndEnvironment)
{
    Outcome o = run_cli({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, umbraveil::cli::help_text());
    EXPECT_EQ(run_cli({"-h", "--bogus-after-help-is-still-an-error"}).status, 2);
    for (const char* expected : {"usage: umbraveil-redact [OPTION]... FILE...\n",
                                 "\n      --no-ssn ",
                                 "\n      --no-phone ",
                                 "\n      --no-email ",
                                 "\n      --no-cards ",
                                 "\n      --words TEXT ",
                                 "\n      --case-sensitive ",
                                 "\n  -o, --output-dir DIR ",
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

TEST(Cli, VersionNamesTheProgramAndItsLibraries)
{
    Outcome o = run_cli({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.err.empty());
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

    Outcome o = run_cli({a, missing});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "OK " + a + " -> " + (dir / "a_anonymized.pdf").string() + "\nFAILED " + missing +
                         ": File not found: " + missing + "\n");
    EXPECT_NE(o.err.find("Opened document: a.pdf (1 pages)\n"), std::string::npos);
    EXPECT_NE(o.err.find("Saved anonymized document:\n\u2192 "), std::string::npos);

    o = run_cli({"--json", "--no-ssn", "--words", "Acme Corp;x", "--words", "owes", a});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{\"input\": \"" + a + "\", \"success\": true, \"result\": \"" +
                         (dir / "a_anonymized_2.pdf").string() +
                         "\", \"stats\": {\"SSN\": 0, \"Phone\": 0, \"Email\": 0, \"Credit Cards\": 0, "
                         "\"Custom Words\": 2, \"Manual areas\": 0, \"Total Redactions\": 2, \"Pages Processed\": 1, \"OCR Pages\": 0}}\n");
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
    std::ofstream(dir / "out" / "report_anonymized_2.pdf") << "taken";

    // The folder may be given relative to the working directory, in each of the option's forms.
    fs::current_path(dir);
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

TEST(Cli, FileListsFromStandardInput)
{
    auto dir = fixtures::scratch_dir("cli-stdin");
    for (const char* name : {"a.pdf", "b c.pdf", "d.pdf"})
        write_doc(dir / name);
    const std::string a = (dir / "a.pdf").string(), bc = (dir / "b c.pdf").string(), d = (dir / "d.pdf").string();
    auto inputs_of = [](const Outcome& o) {
        std::vector<std::string> inputs;
        for (const std::string& line : lines_of(o.out))
            inputs.push_back(line.substr(3, line.find(" -> ") - 3));
        return inputs;
    };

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
        std::istringstream in;
        std::ostringstream out, err;
        // Even on a terminal, where progress would be drawn.
        const int status = run({quiet, "--json", a, missing}, in, out, err, true);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(lines_of(out.str()).size(), 2u) << out.str();
    }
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
    std::ofstream(dir / "in.ps") << "%!PS\n/Helvetica findfont 11 scalefont setfont\n"
                                    "72 700 moveto (Patient: John Q. Public, SSN 078-05-1120) show\n"
                                    "72 680 moveto (Mail jq.public@example.org or call 555-867-5309) show\n"
                                    "72 660 moveto (Card 4111-1111-1111-1111, ward Confidential) show\n"
                                    "showpage\n";
    const std::string d = dir.string();
    ASSERT_EQ(std::system(("ps2pdf '" + d + "/in.ps' '" + d + "/in.pdf'").c_str()), 0);
    ASSERT_EQ(std::system(("'" UMBRAVEIL_CLI_EXE "' --words 'John Q. Public, Confidential' '" + d + "/in.pdf' > '" + d +
                           "/out.txt' 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("pdftotext '" + d + "/in_anonymized.pdf' '" + d + "/text.txt'").c_str()), 0);
    ASSERT_EQ(std::system(("pdftotext -raw '" + d + "/in_anonymized.pdf' '" + d + "/raw.txt'").c_str()), 0);
    for (const char* file : {"/text.txt", "/raw.txt"}) {
        std::ifstream in(d + file);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        for (const char* gone : {"078-05-1120", "jq.public@example.org", "555-867-5309", "4111-1111-1111-1111",
                                 "John Q. Public", "Confidential"})
            EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in " << file;
        EXPECT_NE(text.find("Patient:"), std::string::npos) << file;
    }
}

} // namespace
