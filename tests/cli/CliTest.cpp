// The command line as a script sees it: arguments, output lines, JSON and exit status.
#include <gtest/gtest.h>

#include <fstream>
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

Outcome run_cli(std::vector<std::string> args)
{
    std::ostringstream out, err;
    int status = run(args, out, err, false);
    return {status, out.str(), err.str()};
}

TEST(Cli, UsageErrorsExitWithTwo)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {"--bogus", "a.pdf"},
             {"--words"},
             {"--no-ssn", "--no-phone", "--no-email", "--no-cards", "a.pdf"},
             {"--no-ssn", "--no-phone", "--no-email", "--no-cards", "--words", " ,; ", "a.pdf"}}) {
        Outcome o = run_cli(args);
        EXPECT_EQ(o.status, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(o.out.empty());
        EXPECT_NE(o.err.find("usage:"), std::string::npos);
    }
}

TEST(Cli, ReportsEachFileInOrderAndFailsWhenAnyFails)
{
    auto dir = fixtures::scratch_dir("cli-lines");
    fixtures::write_pdf(dir / "a.pdf", {{612, 792, {{72, 72, "Acme Corp owes 123-45-6789", 12}}}});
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
                         "\"Custom Words\": 2, \"Total Redactions\": 2, \"Pages Processed\": 1, \"OCR Pages\": 0}}\n");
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
