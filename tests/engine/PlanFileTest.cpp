// The plan file a person reads and edits between finding and applying: what is written reads back
// exactly, edits a person makes are taken, and every fault is refused with the line it is on,
// however hostile the file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "CommaLocale.h"
#include "umbraveil/JsonText.h"
#include "umbraveil/PlanFile.h"

using fixtures::CommaLocale;
using umbraveil::Category;
using umbraveil::FilePlan;
using umbraveil::Match;
using umbraveil::PagePlan;
using umbraveil::PageRect;
using umbraveil::PlanFileError;
using umbraveil::RedactionPlan;

namespace {

// The 64 hexadecimal digits are also cut up below to build a digest in mixed case, so this has to
// stay a full digest.
const std::string kDigest = umbraveil::sha256_of("letter").hex();
const std::string kSettings = R"({"categories": ["SSN", "Email"], "custom_words": 1, "case_sensitive": false})";

std::string written(const RedactionPlan& plan)
{
    std::ostringstream out;
    umbraveil::write_plan(out, plan);
    return out.str();
}

// Faults come out as a PlanFileError, which the tests on malformed plans catch; elsewhere an
// exception simply fails the test.
RedactionPlan read(const std::string& text)
{
    std::istringstream in(text);
    return umbraveil::read_plan(in);
}

// A plan as finding would make it: every page, sizes and page text, and one match unticked.
RedactionPlan found_plan()
{
    RedactionPlan plan;
    plan.settings = {{Category::SSN, Category::Phone, Category::Email, Category::CreditCards}, 2, true};
    // The quotes and the blank in the path make the writer escape it, on the file line and on each
    // line that names this input.
    FilePlan letter{"/home/jane/Briefe/Zeugnis \"final\".pdf", umbraveil::sha256_of("letter"), 3, {}};
    // Page indexes count from 0 here, while the plan file counts from 1. The second page holds
    // neither matches nor areas, so it leaves no trace in the file and must be gone after reading.
    // The unticked phone match must vanish too, while its page stays for the sake of the other
    // matches.
    letter.pages = {
        {0,
         612,
         792,
         false,
         {{Category::SSN, "123-45-6789", "SSN 123-45-6789", {{72.5f, 90.25f, 150.125f, 102}}, true, "(b)(6)"},
          {Category::Phone, "555-123-4567", "Invoice 555-123-4567", {{0.1f, 1e-7f, 123456.79f, 3.4e38f}}, false},
          // A name broken over two lines, control characters, quotes, a backslash and characters
          // beyond the basic plane.
          {Category::CustomWords,
           "J\xC3\xBCrgen \"Jo\"\\ M\xC3\xBCller\t\x01\x7F\xE2\x80\xA8 \xF0\x9F\x98\x80",
           "",
           {{300, 700, 612, 712}, {0, 714, 40, 726}},
           true}},
         {{10, 20, 30, 40}}},
        {1, 612, 792, false, {}, {}},
        {2, 612, 792, true, {{Category::Email, "jane@example.com", "", {{-5.5f, -0.0f, 1, 2}}, true}}, {}},
    };
    // The relative path must come back as it was given, not made absolute.
    FilePlan scan{"relative/scan.pdf", umbraveil::sha256_of("scan"), 1, {}};
    // Reasons: one on a match, one on the second of two areas.
    scan.pages = {{0, 612, 792, true, {}, {{1, 1, 2, 2}, {3, 3, 4, 4}}, {"", "\u00a7 40 \"(b)\""}}};
    plan.files = {letter, scan};
    return plan;
}

// What a plan file keeps of it: ticked matches, areas and the pages holding either; not the page
// text, the page sizes or whether OCR read the page, which applying finds out again.
RedactionPlan kept_of(RedactionPlan plan)
{
    // This has to come before the pages are erased: a page whose matches are all unticked becomes
    // empty only through this step, and the file holds no line for it.
    plan = umbraveil::ticked_only(std::move(plan));
    for (FilePlan& file : plan.files) {
        std::erase_if(file.pages, [](const PagePlan& p) { return p.matches.empty() && p.areas.empty(); });
        for (PagePlan& page : file.pages) {
            // The file has no place for these values, so a plan read back has zero sizes. They are
            // cleared here so that the comparison covers only what is written.
            page.width = page.height = 0;
            page.read_by_ocr = false;
            for (Match& m : page.matches)
                m.line.clear();
        }
    }
    return plan;
}

TEST(PlanFile, WhatIsWrittenReadsBackExactly)
{
    // The plan is compared with its reduced form, not with itself, since writing drops unticked
    // matches and whatever applying finds out again.
    const RedactionPlan plan = found_plan();
    const std::string text = written(plan);
    EXPECT_EQ(read(text), kept_of(plan)) << text;
    // Reading and writing again changes nothing.
    EXPECT_EQ(written(read(text)), text);
}

TEST(PlanFile, TheWrittenFormIsOneThingPerLine)
{
    RedactionPlan plan;
    plan.settings = {{Category::SSN}, 0, false};
    FilePlan file{"/tmp/a.pdf", umbraveil::sha256_of("letter"), 2, {}};
    // Index 1 must be written as page 2. The second match is unticked and must leave no line,
    // while the area gets a line of its own, without a text.
    file.pages = {{1,
                   612,
                   792,
                   false,
                   {{Category::SSN, "123-45-6789", "", {{72, 90.5f, 150.25f, 102}}, true},
                    {Category::SSN, "987-65-4321", "", {{1, 2, 3, 4}}, false}},
                   {{100, 100, 200, 150}}}};
    plan.files = {file};
    // The whole output is compared, so the order of keys, the spacing and the final line end are
    // all part of the form. Whole coordinates appear without a decimal point, as 72, and others
    // without trailing zeros, as 90.5.
    EXPECT_EQ(written(plan),
              R"({"categories": ["SSN"], "custom_words": 0, "case_sensitive": false}
{"input": "/tmp/a.pdf", "sha256": ")" +
                  kDigest + R"(", "pages": 2}
{"input": "/tmp/a.pdf", "page": 2, "category": "SSN", "text": "123-45-6789", "rectangles": [[72, 90.5, 150.25, 102]]}
{"input": "/tmp/a.pdf", "page": 2, "category": "Manual areas", "rectangles": [[100, 100, 200, 150]]}
)");
}

// What a person does to a plan in an editor: lines removed, moved and added, keys in another
// order, white space, Windows line ends, a byte-order mark, escapes instead of characters.
TEST(PlanFile, EditsAPersonMakesAreTaken)
{
    // The lines stand in an unusual order: an area on page 3 first, then the settings, a match on
    // page 1, and the file line last. The reader therefore can't need a file line before the lines
    // that refer to it, and can check pages against the page count only once it knows both.
    const std::string text =
        std::string("\xEF\xBB\xBF") +
        R"({"input": "/tmp/a.pdf", "page": 3, "category": "Manual areas", "rectangles": [[1, 2, 3, 4], [5e1, 6.5E-1, 70, 80]]})" +
        "\r\n\r\n   \t\r\n" + R"(  {  "case_sensitive" : true ,"custom_words":3, "categories":[ "Email","SSN" ] }  )" +
        "\r\n" +
        R"({"rectangles": [], "text": "\u00e9t\u00C9 \ud83d\ude00 \/ \"q\" \\", "category": "Custom Words", "page": 1, "input": "/tmp/a.pdf"})" +
        "\n" + R"({"pages": 3, "sha256": ")" + kDigest.substr(0, 10) + "ABCDEF" + kDigest.substr(16) +
        R"(", "input": "/tmp/a.pdf"})"; // no line end at the end

    const RedactionPlan plan = read(text);
    // The file lists Email before SSN, but the settings come back with SSN first, so the order in
    // which a person types the categories doesn't matter.
    EXPECT_EQ(plan.settings, (umbraveil::RunSettings{{Category::SSN, Category::Email}, 3, true}));
    ASSERT_EQ(plan.files.size(), 1u);
    const FilePlan& file = plan.files[0];
    EXPECT_EQ(file.path, "/tmp/a.pdf");
    // Characters 10 to 15 of the digest were replaced by capitals; hex() gives them back in lower
    // case, so either case is accepted.
    EXPECT_EQ(file.sha256.hex(), kDigest.substr(0, 10) + "abcdef" + kDigest.substr(16));
    EXPECT_EQ(file.page_count, 3);
    // Page 3 comes first in the text, yet the pages are sorted by index: 0, then 2. Page 2 of the
    // file has no lines and gets no entry.
    ASSERT_EQ(file.pages.size(), 2u);
    EXPECT_EQ(file.pages[0].index, 0);
    ASSERT_EQ(file.pages[0].matches.size(), 1u);
    EXPECT_EQ(file.pages[0].matches[0].text, "\xC3\xA9t\xC3\x89 \xF0\x9F\x98\x80 / \"q\" \\");
    EXPECT_EQ(file.pages[0].matches[0].category, Category::CustomWords);
    // An empty list of rectangles is valid, and the match is kept without any.
    EXPECT_TRUE(file.pages[0].matches[0].rects.empty());
    EXPECT_EQ(file.pages[1].index, 2);
    // The exponents are worked out on reading: 5e1 becomes 50 and 6.5E-1 becomes 0.65. Both
    // rectangles of the one line end up as areas of the page.
    EXPECT_EQ(file.pages[1].areas, (std::vector<PageRect>{{1, 2, 3, 4}, {50, 0.65f, 70, 80}}));
}

TEST(PlanFile, APlanWithSettingsAloneHasNoFiles)
{
    // A plan without files is accepted; only the settings line is required.
    EXPECT_EQ(read(kSettings + "\n"), (RedactionPlan{{{Category::SSN, Category::Email}, 1, false}, {}}));
}

struct Malformed {
    const char* name;
    std::string text;
    // 0 means that no single line is at fault, as when the settings are missing altogether.
    std::size_t line; // where the fault is reported
    // It is searched for anywhere in the message, so a row can name only the words that matter to
    // it.
    const char* says; // part of the message
};

std::string file_line(const std::string& input = "/tmp/a.pdf", int pages = 2)
{
    return R"({"input": ")" + input + R"(", "sha256": ")" + kDigest + R"(", "pages": )" + std::to_string(pages) + "}";
}

// A match line on /tmp/a.pdf with `fields` in place of the usual category, text and rectangles.
std::string match_line(const std::string& fields)
{
    // No line end is added, so a caller can leave this line as an unended last one or append its
    // own.
    return R"({"input": "/tmp/a.pdf", "page": 1, )" + fields + "}";
}

std::string with_match(const std::string& fields)
{
    return kSettings + "\n" + file_line() + "\n" + match_line(fields) + "\n";
}

// It ends in a comma and a blank so that the rectangles or another key can follow directly.
const std::string kSsn = R"("category": "SSN", "text": "123-45-6789", )";

// An SSN match on the page written as `page`.
std::string with_page(const std::string& page)
{
    // The page is put in as raw JSON, which allows a quoted "1", the fraction 1.0 or a number too
    // large for an int.
    return kSettings + "\n" + file_line() + "\n" + R"({"input": "/tmp/a.pdf", "page": )" + page + ", " + kSsn +
           R"("rectangles": []})";
}

// The rows go from text that isn't JSON, through JSON that isn't a plan line, to lines that are
// each valid but don't fit together. For a clear result each row should hold one fault only, since
// reading stops at the first one it reports.
std::vector<Malformed> malformed_cases()
{
    return {
        // Not JSON, or not an object.
        {"unclosed_string", with_match(R"("category": "SSN", "text": "123)"), 3,
         "line 3, column 63: the string that starts here has no closing quote"},
        {"unclosed_object", kSettings + "\n" + R"({"input": "/tmp/a.pdf")", 2, "expected ',' or '}'"},
        {"after_the_object", kSettings + " x\n", 1, "unexpected 'x' after the value"},
        {"array_line", "[1, 2]\n", 1, "one JSON object in braces"},
        {"single_quotes", "{'input': 1}\n", 1, "expected a key in double quotes"},
        {"trailing_comma", with_match(kSsn + R"("rectangles": [],)"), 3, "expected a key in double quotes"},
        {"control_character",
         with_match(R"("category": "SSN", "text": "a)"
                    "\t"
                    R"(b", "rectangles": [])"),
         3, "control character"},
        {"unknown_escape", with_match(R"("category": "SSN", "text": "\x41", "rectangles": [])"), 3,
         "unknown escape \\x"},
        {"short_u_escape", with_match(R"("category": "SSN", "text": "\u41", "rectangles": [])"), 3,
         "four hexadecimal digits"},
        {"lone_high_surrogate", with_match(R"("category": "SSN", "text": "\ud83d", "rectangles": [])"), 3,
         "high surrogate without the low one"},
        {"high_then_no_low", with_match(R"("category": "SSN", "text": "\ud83d\u0041", "rectangles": [])"), 3,
         "high surrogate without the low one"},
        {"lone_low_surrogate", with_match(R"("category": "SSN", "text": "\ude00", "rectangles": [])"), 3,
         "low surrogate without the high one"},
        {"broken_utf8", with_match("\"category\": \"SSN\", \"text\": \"a\xFF\", \"rectangles\": []"), 3,
         "not valid UTF-8"},
        {"overlong_utf8", with_match("\"category\": \"SSN\", \"text\": \"\xC0\xAF\", \"rectangles\": []"), 3,
         "not valid UTF-8"},
        {"utf8_surrogate", with_match("\"category\": \"SSN\", \"text\": \"\xED\xA0\x80\", \"rectangles\": []"), 3,
         "not valid UTF-8"},
        {"leading_zero", with_match(kSsn + R"("rectangles": [[01, 2, 3, 4]])"), 3, "may not start with 0"},
        {"bare_decimal_point", with_match(kSsn + R"("rectangles": [[1., 2, 3, 4]])"), 3, "after its decimal point"},
        {"nan", with_match(kSsn + R"("rectangles": [[NaN, 2, 3, 4]])"), 3, "expected a value, found 'N'"},
        {"infinity", with_match(kSsn + R"("rectangles": [[-Infinity, 2, 3, 4]])"), 3, "a number needs a digit"},
        {"decimal_comma", with_match(kSsn + R"("rectangles": [[1,5; 2, 3, 4]])"), 3, "expected ',' or ']'"},
        {"repeated_key", with_match(kSsn + R"("rectangles": [], "text": "x")"), 3, "the key \"text\" is given twice"},
        {"nested_too_deep", with_match(kSsn + R"("rectangles": [[[1, 2, 3, 4]]])"), 3, "nest too deeply"},

        // JSON, but not a plan line.
        {"empty_object", kSettings + "\n{}\n", 2, "not a plan line"},
        {"unknown_key", with_match(kSsn + R"("rectangles": [], "colour": "red")"), 3,
         "a match line has no key \"colour\""},
        {"missing_text", with_match(R"("category": "SSN", "rectangles": [])"), 3, "a match line needs \"text\""},
        {"empty_text", with_match(R"("category": "SSN", "text": "", "rectangles": [])"), 3, "must not be empty"},
        {"area_with_text", with_match(R"("category": "Manual areas", "text": "x", "rectangles": [])"), 3,
         "an area line has no \"text\""},
        {"unknown_category", with_match(R"("category": "ssn", "text": "x", "rectangles": [])"), 3,
         "unknown category \"ssn\"; the categories are SSN, Phone, Email, Credit Cards, Custom Words, intl-phone, "
         "iban, dob, ip, names and"},
        {"text_not_a_string", with_match(R"("category": "SSN", "text": 123456789, "rectangles": [])"), 3,
         "\"text\" must be a text in double quotes"},
        {"reason_not_a_string", with_match(kSsn + R"("reason": 6, "rectangles": [])"), 3,
         "\"reason\" must be a text in double quotes"},
        {"reason_empty", with_match(kSsn + R"("reason": " ", "rectangles": [])"), 3, "a reason must not be empty"},
        {"reason_two_lines", with_match(kSsn + "\"reason\": \"(b)\\n(6)\", \"rectangles\": []"), 3, "one line"},
        {"page_as_text", with_page(R"("1")"), 3, "\"page\" must be a whole number from 1 to 2147483647"},
        {"page_zero", with_page("0"), 3, "not 0"},
        {"page_fraction", with_page("1.0"), 3, "whole number"},
        {"page_huge", with_page("99999999999"), 3, "not 99999999999"},
        {"page_beyond_the_file", with_page("3"), 3,
         "page 3 is beyond the 2 pages of \"/tmp/a.pdf\" (its file line is line 2)"},
        {"rectangles_not_a_list", with_match(kSsn + R"("rectangles": 4)"), 3, "must be a list of rectangles"},
        {"three_numbers", with_match(kSsn + R"("rectangles": [[1, 2, 3, 4], [1, 2, 3]])"), 3,
         "rectangle 2 must be four numbers [x0, y0, x1, y1]"},
        {"text_coordinate", with_match(kSsn + R"("rectangles": [["1", 2, 3, 4]])"), 3, "rectangle 1 must be four"},
        {"beyond_float", with_match(kSsn + R"("rectangles": [[1e39, 2, 3, 4]])"), 3, "out of range: 1e39"},
        {"inside_out", with_match(kSsn + R"("rectangles": [[10, 2, 3, 4]])"), 3, "rectangle 1 is turned inside out"},
        {"upside_down", with_match(kSsn + R"("rectangles": [[1, 20, 3, 4]])"), 3, "turned inside out"},

        // File lines and how the lines fit together.
        {"short_digest", kSettings + "\n" + R"({"input": "/tmp/a.pdf", "sha256": "abc", "pages": 2})" + "\n", 2,
         "64 hexadecimal digits"},
        {"no_pages", kSettings + "\n" + R"({"input": "/tmp/a.pdf", "sha256": ")" + kDigest + "\"}\n", 2,
         "a file line needs \"pages\""},
        {"zero_pages", kSettings + "\n" + file_line("/tmp/a.pdf", 0) + "\n", 2, "from 1 to"},
        {"empty_input", kSettings + "\n" + file_line("") + "\n", 2, "\"input\" must name a file"},
        {"nul_in_input", kSettings + "\n" + file_line("a\\u0000b") + "\n", 2, "\"input\" must name a file"},
        {"input_twice", kSettings + "\n" + file_line() + "\n\n" + file_line() + "\n", 4,
         "the input \"/tmp/a.pdf\" has a file line already, on line 2"},
        {"no_file_line", kSettings + "\n" + file_line("/tmp/b.pdf") + "\n" + match_line(kSsn + R"("rectangles": [])"),
         3, "no file line gives the digest and pages of the input \"/tmp/a.pdf\""},
        {"no_settings", file_line() + "\n", 0, "the plan has no settings line"},
        {"empty_file", "", 0, "the plan has no settings line"},
        {"settings_twice", kSettings + "\n" + kSettings + "\n", 2, "the settings are given twice, first on line 1"},
        {"custom_words_in_categories",
         R"({"categories": ["SSN", "Custom Words"], "custom_words": 1, "case_sensitive": false})", 1,
         "the categories searched for: SSN, Phone, Email, Credit Cards, intl-phone, iban, dob, ip and names; not "
         "\"Custom Words\""},
        {"category_twice", R"({"categories": ["SSN", "SSN"], "custom_words": 1, "case_sensitive": false})", 1,
         "lists \"SSN\" twice"},
        {"negative_custom_words", R"({"categories": [], "custom_words": -1, "case_sensitive": false})", 1,
         "\"custom_words\" must be a whole number from 0"},
        {"case_as_text", R"({"categories": [], "custom_words": 1, "case_sensitive": "no"})", 1, "true or false"},
        // Text a terminal would act on is shown escaped in the message.
        {"escape_sequence_in_message", with_match(R"("category": "\u001b[2J", "text": "x", "rectangles": [])"), 3,
         "unknown category \"\\u001b[2J\""},
    };
}

class MalformedPlan : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedPlan, IsRefusedNamingTheLine)
{
    const Malformed& c = GetParam();
    try {
        // Only a PlanFileError is caught, so an exception of another type also fails the row. The
        // result is dropped; getting one at all is the failure.
        read(c.text);
        FAIL() << "accepted:\n" << c.text;
    } catch (const PlanFileError& e) {
        EXPECT_EQ(e.line(), c.line) << e.what();
        const std::string message = e.what();
        // A fault on no single line has no line number in its message, so the start is checked for
        // the others only.
        if (c.line) {
            const std::string line = "line " + std::to_string(c.line);
            EXPECT_TRUE(message.starts_with(line + ": ") || message.starts_with(line + ", column ")) << message;
        }
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MalformedPlan, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Whatever a hostile file holds, reading it ends in a message, soon, and within little memory.
TEST(PlanFile, HostileLinesAreRefusedWithoutExhaustingTheReader)
{
    // At a million bytes this stays below the line limit of 1048576, so it is the nesting that
    // must be refused. A reader that called itself for each bracket without a bound would run out
    // of stack.
    const std::string deep = std::string(1'000'000, '[');
    // Only the last key repeats an earlier one. At about 13 bytes a key the line takes some 780000
    // bytes, again below the line limit. Comparing each key with all those before it would need
    // about 1.8 billion comparisons, so a slow check for repeated keys shows up here as a long
    // run.
    const std::string many_keys = [] {
        std::string line = "{";
        for (int i = 0; i < 60000; ++i)
            line += "\"k" + std::to_string(i) + "\": 0, ";
        return line + "\"k7\": 1}";
    }();
    // The two long lines have 3 and 5 million bytes and must be refused for their length. The one
    // of blanks matters because a blank line is otherwise skipped: the limit has to apply before
    // that is decided. Zero bytes, in contrast, are not white space and are reported as an
    // unexpected byte.
    const struct {
        std::string text;
        std::size_t line;
        const char* says;
    } cases[] = {
        {kSettings + "\n" + deep + "\n", 2, "nest too deeply"},
        {kSettings + "\n{\"a\":" + deep + "\n", 2, "nest too deeply"},
        {many_keys + "\n", 1, "the key \"k7\" is given twice"},
        // A line longer than any plan needs is refused before the reader holds all of it.
        {kSettings + "\n" + match_line(R"("category": "SSN", "text": ")" + std::string(3 << 20, 'x')), 2,
         "longer than 1048576 bytes"},
        {kSettings + "\n" + std::string(5 << 20, ' '), 2, "longer than"},
        {kSettings + "\n" + std::string(1000, '\0') + "\n", 2, "found the byte 0x00"},
    };
    for (const auto& c : cases) {
        try {
            read(c.text);
            // This records the failure without leaving the test, so the remaining cases still run.
            // It prints the size because the text itself can be megabytes long.
            ADD_FAILURE() << "accepted a hostile line of " << c.text.size() << " bytes";
        } catch (const PlanFileError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(PlanFile, ALineAsLongAsAllowedIsRead)
{
    const std::string prefix = R"({"input": "/tmp/a.pdf", "page": 1, "category": "Custom Words", "text": ")";
    const std::string suffix = R"(", "rectangles": []})";
    // The text fills the line to exactly the limit, one byte for each x since none needs escaping.
    // The Windows line end comes on top, so the line is accepted only if neither of its two bytes
    // counts.
    const std::string text(umbraveil::MAX_PLAN_LINE_BYTES - prefix.size() - suffix.size(), 'x');
    const RedactionPlan plan = read(kSettings + "\n" + file_line() + "\r\n" + prefix + text + suffix + "\r\n");
    // The size is asserted before the next line indexes into the matches without a check.
    ASSERT_EQ(plan.files.at(0).pages.at(0).matches.size(), 1u);
    EXPECT_EQ(plan.files[0].pages[0].matches[0].text, text);
}

// Page text can hold anything a PDF string holds; whatever it is, the line stays valid JSON.
TEST(JsonText, AnyBytesBecomeAValidStringLiteral)
{
    // The third text is built with an explicit length because it starts with a zero byte, where a
    // plain literal would end. The slash stays unescaped on writing, although the reader takes it
    // escaped as well. Broken bytes are replaced one by one with U+FFFD, so such text doesn't come
    // back as it was.
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "\"plain \xC3\xA9 \xF0\x9F\x98\x80\""},
        {"\"\\/\b\f\n\r\t", R"("\"\\/\b\f\n\r\t")"},
        {std::string("\0\x1F\x7F", 3), R"("\u0000\u001f\u007f")"},
        // They end a line for some readers of JSON lines.
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         R"("a\u2028b\u2029")"},
        // Broken UTF-8: a stray continuation byte, a truncated sequence, an encoded surrogate.
        {"\x80x\xC3", "\"\xEF\xBF\xBDx\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(umbraveil::json_string(c.text), c.json) << c.text;
}

TEST(PlanFile, ACoordinateThatIsNotFiniteIsNotWritten)
{
    // JSON has no number for infinity or NaN, so there is nothing valid to write.
    for (float bad : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
        RedactionPlan plan;
        // Only the area's third coordinate is at fault. The empty digest and the zero page size
        // are not what is tested, but the same exception type for them would hide the difference.
        plan.files = {{"/tmp/a.pdf", {}, 1, {{0, 0, 0, false, {}, {{0, 0, bad, 1}}}}}};
        std::ostringstream out;
        // The writer must throw instead of leaving out the area, since a dropped rectangle would
        // go unnoticed.
        EXPECT_THROW(umbraveil::write_plan(out, plan), std::invalid_argument);
    }
}

// The desktop writes and reads plans under the user's locale.
TEST_F(CommaLocale, APlanIsWrittenAndReadTheSameUnderADecimalComma)
{
    const RedactionPlan plan = found_plan();
    const std::string text = written(plan);
    // These are the coordinates of the first match in found_plan(). Formatted by the locale, 72.5
    // would become "72,5", which in a JSON list reads as two numbers.
    EXPECT_NE(text.find("[[72.5, 90.25, 150.125, 102]]"), std::string::npos) << text;
    EXPECT_EQ(text.find("72,5"), std::string::npos);
    EXPECT_EQ(read(text), kept_of(plan));
    // Reading is checked on its own, with fractions and exponents. A parser that followed the
    // locale would stop at the point in 0.5 and take it for 0.
    EXPECT_EQ(
        read(kSettings + "\n" + file_line() + "\n" + match_line(kSsn + R"("rectangles": [[0.5, 1e2, 1.5, 2E+2]])"))
            .files[0]
            .pages[0]
            .matches[0]
            .rects,
        (std::vector<PageRect>{{0.5f, 100, 1.5f, 200}}));
}

} // namespace
