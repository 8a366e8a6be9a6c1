// The report of a run, in both its forms, on a report made by hand: what it says of each file and
// page, that the page form escapes what it shows and loads nothing, and that neither form follows
// the user's locale.
#include <gtest/gtest.h>

#include "CommaLocale.h"
#include "ReportPrivacy.h"
#include "records/JsonReader.h"
#include "umbraveil/RunReport.h"

using fixtures::CommaLocale;
using umbraveil::Category;
using umbraveil::CategoryCounts;
using umbraveil::CheckResult;
using umbraveil::FileReport;
using umbraveil::PageReport;
using umbraveil::RunReport;
namespace json = umbraveil::json;

namespace {

// An entry assigns its count, so a category listed twice keeps the later number instead of the
// sum. A category left out of the list is never touched here, and the tests count on it reading as
// zero.
PageReport page(bool ocr, std::initializer_list<std::pair<Category, std::int64_t>> counts)
{
    PageReport p;
    p.read_by_ocr = ocr;
    for (const auto& [c, n] : counts)
        p.redactions[c] = n;
    return p;
}

// Three files: one redacted from a reviewed plan, one that failed a check on its second page, and
// one that could not be read at all.
RunReport hand_made()
{
    using namespace std::chrono;
    // The numbers are chosen so that each sum differs. The first file has 2 + 1 + 1234567 =
    // 1234570 redactions, the second 1 + 1 = 2, and the run 1234572. Changing a count here means
    // changing the expected totals in the tests below.
    RunReport r;
    // Month, day, hour, minute and second are all single digits, so a writer that forgets to pad
    // with zeros gives something other than 2026-03-01T09:04:05Z. sys_days counts in UTC, which
    // makes the expected text the same in any time zone.
    r.finished = sys_days{year{2026} / March / 1} + hours{9} + minutes{4} + seconds{5};
    // The third string holds the five characters that HTML must escape. Its double quotes also
    // have to survive the JSON form and come back unchanged from the parser.
    r.versions = {"0.1.0", "1.21.1", "5.3.0 <beta> & \"x\" 'y'", "10.42 2022-12-11"};
    r.settings = {{Category::SSN, Category::Email}, 2, false};

    FileReport redacted;
    redacted.input_sha256 = umbraveil::sha256_of("input one");
    redacted.output_sha256 = umbraveil::sha256_of("output one");
    redacted.page_count = 3;
    // The middle page is empty on purpose: the JSON form must still list it, while the HTML table
    // leaves its row out.
    redacted.pages = {page(false, {{Category::SSN, 2}, {Category::ManualAreas, 1}}), page(false, {}),
                      page(true, {{Category::CustomWords, 1234567}})};
    redacted.checks = {CheckResult::Passed, CheckResult::Passed, CheckResult::Passed};

    FileReport failed;
    failed.input_sha256 = umbraveil::sha256_of("input two");
    // The count is 5 but only two pages follow, as when work stops partway. The forms must
    // therefore take the page count from this field, and the pages processed from the list: 3 + 2
    // = 5 over the whole run.
    failed.page_count = 5;
    failed.pages = {page(false, {{Category::Email, 1}}), page(false, {{Category::Email, 1}})};
    failed.pages[1].pictures_read = true; // a typed page whose pasted picture OCR read
    failed.checks = {CheckResult::NotRun, CheckResult::Failed, CheckResult::NotRun};

    // Left at its defaults, with no hashes, pages or check results set, so it shows how each form
    // words what is absent.
    FileReport unreadable;
    r.files = {redacted, failed, unreadable};
    return r;
}

// Throws where the key is missing, so a test fails with the key's name instead of following a null
// pointer. The result refers into the object passed in, which has to outlive it.
const json::Value& at(const json::Value& object, std::string_view key)
{
    const json::Value* v = json::find(object, key);
    if (!v) throw std::out_of_range("no key " + std::string(key));
    return *v;
}

std::int64_t number(const json::Value& v)
{
    EXPECT_EQ(v.kind, json::Value::Kind::Number);
    // Reads the leading integer and ignores what follows it, so 3.5 would pass as 3. Text that
    // starts with no number throws, which also ends the test.
    return std::stoll(v.text);
}

TEST(RunReport, JsonSaysWhatWasDoneToEachFileAndPage)
{
    const RunReport report = hand_made();
    const json::Value doc = json::parse(umbraveil::report_json(report), 8);

    EXPECT_EQ(at(doc, "finished").text, "2026-03-01T09:04:05Z");
    EXPECT_EQ(at(at(doc, "versions"), "tesseract").text, report.versions.tesseract);
    EXPECT_EQ(at(at(doc, "versions"), "program").text, "0.1.0");
    const json::Value& settings = at(doc, "settings");
    // ASSERT and not EXPECT, because the next line indexes the second item and must not run on a
    // shorter list.
    ASSERT_EQ(at(settings, "categories").items.size(), 2u);
    EXPECT_EQ(at(settings, "categories").items[1].text, "Email");
    EXPECT_EQ(number(at(settings, "custom_words")), 2);
    EXPECT_FALSE(at(settings, "case_sensitive").boolean);

    const auto& files = at(doc, "files").items;
    ASSERT_EQ(files.size(), 3u);
    const json::Value& one = files[0];
    EXPECT_EQ(at(one, "result").text, "redacted");
    EXPECT_EQ(at(one, "input_sha256").text, umbraveil::sha256_of("input one").hex());
    EXPECT_EQ(at(one, "output_sha256").text, umbraveil::sha256_of("output one").hex());
    EXPECT_EQ(number(at(one, "pages")), 3);
    EXPECT_EQ(number(at(one, "ocr_pages")), 1);
    EXPECT_EQ(number(at(one, "pictures_read_pages")), 0);
    EXPECT_EQ(at(at(one, "checks"), "input_unchanged").text, "passed");
    const json::Value& totals = at(one, "redactions");
    EXPECT_EQ(number(at(totals, "SSN")), 2);
    // No page has a Phone count, yet the key must be there with a zero: a writer that skipped
    // empty categories would make the lookup throw.
    EXPECT_EQ(number(at(totals, "Phone")), 0);
    EXPECT_EQ(number(at(totals, "Manual areas")), 1);
    EXPECT_EQ(number(at(totals, "Custom Words")), 1234567);
    EXPECT_EQ(number(at(totals, "total")), 1234570);
    const auto& pages = at(one, "per_page").items;
    ASSERT_EQ(pages.size(), 3u);
    // Pages are numbered from 1 in the report, so index 1 is page 2.
    EXPECT_EQ(number(at(pages[1], "page")), 2);
    EXPECT_EQ(number(at(at(pages[1], "redactions"), "total")), 0);
    EXPECT_TRUE(at(pages[2], "ocr").boolean);
    EXPECT_EQ(number(at(at(pages[2], "redactions"), "Custom Words")), 1234567);

    const json::Value& two = files[1];
    EXPECT_EQ(at(two, "result").text, "failed");
    // The key has to be present with the value null; leaving it out would throw in the lookup.
    EXPECT_EQ(at(two, "output_sha256").kind, json::Value::Kind::Null);
    EXPECT_EQ(number(at(two, "pages")), 5);
    EXPECT_EQ(at(two, "per_page").items.size(), 2u);
    // A typed page with a picture read by OCR counts under pictures_read only, so the two page
    // counts stay apart: 0 and 1 here.
    EXPECT_EQ(number(at(two, "ocr_pages")), 0);
    EXPECT_EQ(number(at(two, "pictures_read_pages")), 1);
    EXPECT_FALSE(at(at(two, "per_page").items[1], "ocr").boolean);
    EXPECT_TRUE(at(at(two, "per_page").items[1], "pictures_read").boolean);
    EXPECT_FALSE(at(at(two, "per_page").items[0], "pictures_read").boolean);
    EXPECT_EQ(at(at(two, "checks"), "boxes_hold_no_text").text, "failed");
    EXPECT_EQ(at(at(two, "checks"), "saved_file_clean").text, "not run");

    EXPECT_EQ(at(files[2], "input_sha256").kind, json::Value::Kind::Null);
    EXPECT_TRUE(at(files[2], "per_page").items.empty());
}

TEST(RunReport, AnEmptyRunIsStillAWholeDocument)
{
    // Nothing is set, so the file and category lists are empty, where a stray or missing comma
    // would break the syntax. Only parsing is checked, not content.
    EXPECT_NO_THROW(json::parse(umbraveil::report_json(RunReport{}), 8));
}

TEST(RunReport, HtmlSaysTheSameForAPersonToRead)
{
    const RunReport report = hand_made();
    const std::string page = umbraveil::report_html(report);
    // Fragments are looked for anywhere in the page, so their order is not checked. The long row
    // pins the columns for page 1: SSN 2, four zeros, manual areas 1, then the total 3.
    const std::string kept[] = {
        "<h1>Redaction report</h1>",
        "on 2026-03-01 at 09:04:05 UTC",
        "3: 1 redacted, 2 failed",
        "1234572 black boxes on 5 pages processed",
        "<td>SSN, Email</td>",
        "2 (the words themselves are not recorded)",
        "<h2>File 1: redacted</h2>",
        umbraveil::sha256_of("input one").hex(),
        umbraveil::sha256_of("output one").hex(),
        "<td>3, 1 page read by OCR</td>",
        "<th scope=\"col\">Manual areas</th>",
        // Page 1, then page 3 read by OCR; page 2 had nothing and is left out.
        "<tr><th scope=\"row\">1</th><td>2</td><td class=\"zero\">0</td><td class=\"zero\">0</td><td "
        "class=\"zero\">0</td><td class=\"zero\">0</td><td>1</td><td>3</td></tr>\n<tr><th scope=\"row\">3 (OCR)</th>",
        "<tr><th scope=\"row\">All pages</th><td>2</td>",
        "<h2>File 2: failed</h2>",
        "no output was written",
        "No text is left under a black box: <span class=\"failed\">failed</span>",
        "<td>5, 0 pages read by OCR, 1 typed page with pictures read by OCR</td>",
        "<tr><th scope=\"row\">2 (pictures read by OCR)</th>",
        "<h2>File 3: failed</h2>",
        "the input could not be read",
        "Nothing was redacted in this file.",
        "@media print",
    };
    for (const std::string& text : kept)
        EXPECT_NE(page.find(text), std::string::npos) << text;
    // Cuts out the first file's section, so that a row from another file cannot affect the search
    // for its empty page 2.
    const std::string file_one = page.substr(page.find("File 1:"), page.find("File 2:") - page.find("File 1:"));
    EXPECT_EQ(file_one.find("<th scope=\"row\">2</th>"), std::string::npos);
}

TEST(RunReport, HtmlEscapesWhatItShowsAndLoadsNothing)
{
    const std::string page = umbraveil::report_html(hand_made());
    EXPECT_NE(page.find("5.3.0 &lt;beta&gt; &amp; &quot;x&quot; &#39;y&#39;"), std::string::npos);
    EXPECT_EQ(page.find("<beta>"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
    // The bare double slash also catches addresses given without a scheme. These are plain text
    // searches, so the same characters in visible wording would fail the test too.
    for (const char* fetch : {"http:", "https:", "//", "src=", "href=", "url(", "@import", "<script", "<link", "<img"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
}

TEST_F(CommaLocale, NeitherFormFollowsTheLocale)
{
    const RunReport report = hand_made();
    const std::string json_here = umbraveil::report_json(report), html_here = umbraveil::report_html(report);
    // The comma belongs to the JSON and marks the end of the number, so digits split into groups
    // or followed by decimals would not match.
    EXPECT_NE(json_here.find("\"Custom Words\": 1234567,"), std::string::npos);
    EXPECT_NE(html_here.find("1234572 black boxes"), std::string::npos);

    // Both renderings above were made under the fixture's locale. The same report is now written
    // again under the classic one, and the two must agree byte for byte.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(json_here, umbraveil::report_json(report));
    EXPECT_EQ(html_here, umbraveil::report_html(report));
}

// The check the end-to-end tests of a run use: it must see a secret through any escaping.
TEST(ReportPrivacy, FindsASecretThroughEscapesAndLetterCase)
{
    // The names are spelled as UTF-8 bytes. The last is U+1F600, which JSON writes as the
    // surrogate pair d83d de00, so the two halves must be joined before they can match.
    const std::vector<std::string> secrets = {"J\xC3\xBCrgen", "O'Brien", "123-45-6789", "ACME", "\xF0\x9F\x98\x80"};
    const struct {
        const char* document;
        // Listed in the order of the secrets, not of their appearance: the second case has O'Brien
        // first in its text but second here.
        std::vector<std::string> found;
    } cases[] = {
        {R"({"name": "J\u00fcrgen", "x": "\ud83d\ude00"})", {"J\xC3\xBCrgen", "\xF0\x9F\x98\x80"}},
        {"<td>O&#39;Brien</td><td>J&#xFC;rgen</td>", {"J\xC3\xBCrgen", "O'Brien"}},
        {"<td>O&apos;Brien of acme</td>", {"O'Brien", "ACME"}},
        {"SSN 123-45-6789", {"123-45-6789"}},
        {"SSN 123456789, Brien, Jurgen", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixtures::secrets_in(c.document, secrets), c.found) << c.document;

    // Neither form of the sample report contains any of the secrets, so this guards against false
    // finds in ordinary report text, hashes and escaped quotes included.
    const RunReport report = hand_made();
    for (const std::string& form : {umbraveil::report_json(report), umbraveil::report_html(report)})
        EXPECT_EQ(fixtures::secrets_in(form, secrets), std::vector<std::string>{});
}

} // namespace
