// Phone numbers written with a country code, read in sentences as they stand in letters and
// forms; what a number shares with another category's match: one item, boxed whole; and dates
// of birth in the forms people write them, only when the calendar has them.
#include <gtest/gtest.h>

#include <iostream>
#include <tuple>

#include "PdfFixtures.h"
#include "text/OptionalPatterns.h"
#include "text/PageMarks.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::Category;
using umbraveil::Match;
using umbraveil::PageRect;
using umbraveil::RedactionEngine;
namespace fs = std::filesystem;

namespace {

struct Sentence {
    std::string text;
    std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const Sentence& s)
{
    return out << s.text;
}

// Each sentence read by one category's pattern: exactly the expected items, whole.
class FoundInText : public ::testing::TestWithParam<std::tuple<Category, Sentence>> {};

TEST_P(FoundInText, ExactlyTheExpectedItemsWhole)
{
    const auto& [category, sentence] = GetParam();
    EXPECT_EQ(umbraveil::optional_pattern(category).find_all(sentence.text), sentence.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FoundInText,
    ::testing::Combine(
        ::testing::Values(Category::IntlPhone),
        ::testing::Values(
            // Every length a numbering plan has, country code included, in turn from 7 to 15
            // digits; a single block after the country code, a slash inside.
            Sentence{"Niue: call +683 7012 after six.", {"+683 7012"}},
            Sentence{"Stanley office +500 31234, Ascension +247 62889.", {"+500 31234", "+247 62889"}},
            Sentence{"Torshavn +298 201234 or Andorra +376 712 345", {"+298 201234", "+376 712 345"}},
            Sentence{"Aruba desk: +297 560 1234.", {"+297 560 1234"}},
            Sentence{"Gibraltar +350 57123456; Berlin +49 30 1234567", {"+350 57123456", "+49 30 1234567"}},
            Sentence{"Vienna +43 1 234567890, Bratislava +421 2/212 345 67.", {"+43 1 234567890", "+421 2/212 345 67"}},
            Sentence{"Dhaka +880 1812-345678 and Buenos Aires +54 9 11 2345-6789",
                     {"+880 1812-345678", "+54 9 11 2345-6789"}},
            Sentence{"Quito freephone +593 1800 123 4567.", {"+593 1800 123 4567"}},
            Sentence{"Hotline +49 800 1234567890 and +878 10 12345 67890",
                     {"+49 800 1234567890", "+878 10 12345 67890"}},
            // "00" for "+", the trunk in brackets, the country code in brackets, an extension.
            Sentence{"Dial 00350 57123456 or 0049 800 1234567890", {"00350 57123456", "0049 800 1234567890"}},
            Sentence{"London +44 (0)20 7946 0958, (+44) 20 7946 0958, +44 20 7946 0958 ext. 22",
                     {"+44 (0)20 7946 0958", "(+44) 20 7946 0958", "+44 20 7946 0958 ext. 22"}},
            // What follows a number is no part of it (a year, a word in brackets); two numbers
            // with only a comma between them stay two.
            Sentence{"Since 2024: +44 20 7946 0958 2024 and +61 2 9876 5432 (home)",
                     {"+44 20 7946 0958", "+61 2 9876 5432"}},
            Sentence{"Tel.+298 201234,+376 712 345", {"+298 201234", "+376 712 345"}})));

INSTANTIATE_TEST_SUITE_P(
    NotNumbers, FoundInText,
    ::testing::Combine(
        ::testing::Values(Category::IntlPhone),
        ::testing::Values(
            // ISBN-13s, order and reference numbers, amounts and changes, dates, versions, places.
            Sentence{"ISBN 978-0-306-40615-7, ISBN 978 3 16 148410 0, order 00123456789, ref 0012 3456 7890", {}},
            Sentence{"Total +12.50 EUR, +1,250.00, +12%, +3 500 units, 00 1.250,00", {}},
            Sentence{"Filed 2024-01-05, +2024-01-05, 05.01.2024; build v2.10.3, +3.4.1-beta", {}},
            Sentence{"Position +40.7128, -74.0060 and +48.8584 +2.2945", {}},
            // A number the plans hold as too long, or not valid in its country's ranges.
            Sentence{"+4915112345678901234, +44 20 7946 09581 1, +1 (555) 123-4567", {}},
            // Touching a digit or a letter: the tail of something else.
            Sentence{"1+44 20 7946 0958, x+44 20 7946 0958, 120049 30 1234567", {}})));

INSTANTIATE_TEST_SUITE_P(
    Forms, FoundInText,
    ::testing::Combine(
        ::testing::Values(Category::DateOfBirth),
        ::testing::Values(
            // Full stops (with the space German forms leave), slashes, hyphens, the year first.
            Sentence{"Date of birth: 03.11.1982; DOB 03. 11. 1982; D.O.B. 3.11.82",
                     {"03.11.1982", "03. 11. 1982", "3.11.82"}},
            Sentence{"DOB 11/03/1982, born 03-11-1982, birth date 1982-11-03, DOB: 1982/11/03",
                     {"11/03/1982", "03-11-1982", "1982-11-03", "1982/11/03"}},
            // The month by name, before or after the day.
            Sentence{"DOB: 3-Nov-1982; DOB 03-NOV-1982; born on 3rd of November, 1982; DOB 3. November 1982",
                     {"3-Nov-1982", "03-NOV-1982", "3rd of November, 1982", "3. November 1982"}},
            Sentence{"Date of birth: Nov. 3, 1982, born November 3rd 1982", {"Nov. 3, 1982", "November 3rd 1982"}},
            // Day first and month first: a day above twelve says which.
            Sentence{"DOB 25/12/1982 and DOB 12/25/1982", {"25/12/1982", "12/25/1982"}})));

INSTANTIATE_TEST_SUITE_P(
    Calendar, FoundInText,
    ::testing::Combine(
        ::testing::Values(Category::DateOfBirth),
        ::testing::Values(
            // 29 February in a leap year (2000 was one), and no other year.
            Sentence{"DOB 02/29/1984, DOB 29.02.00, DOB 29.02.1983, DOB 02/29/1900", {"02/29/1984", "29.02.00"}},
            // Days the month does not have, in either order and in words.
            Sentence{"DOB 02/30/1975, DOB 30/02/1975, DOB 04/31/1982, DOB 31 April 1982, DOB February 30, 1975", {}},
            // A month or a year no person's birth has.
            Sentence{"DOB 13/13/1984, DOB 1984-13-01, DOB 3 Nov 1492, DOB 00.11.1982", {}})));

// Boxes as a page would give them: characters of 5 points along one line of 10.
PageRect box(float from, float to, float line = 0)
{
    return {5 * from, 100 + 20 * line, 5 * to, 110 + 20 * line};
}

struct Overlap {
    const char* what;
    std::vector<Match> found;
    std::vector<Match> joined;
};

std::ostream& operator<<(std::ostream& out, const Overlap& o)
{
    return out << o.what;
}

class JoinedMatches : public ::testing::TestWithParam<Overlap> {};

TEST_P(JoinedMatches, OverlappingMatchesAreOneItem)
{
    umbraveil::PageMarks marks;
    marks.matches = GetParam().found;
    umbraveil::join_overlapping_matches(marks);
    ASSERT_EQ(marks.matches.size(), GetParam().joined.size());
    for (std::size_t i = 0; i < marks.matches.size(); ++i) {
        const Match& got = marks.matches[i];
        const Match& want = GetParam().joined[i];
        EXPECT_EQ(got.category, want.category) << i;
        EXPECT_EQ(got.text, want.text) << i;
        EXPECT_EQ(got.line, want.line) << i;
        ASSERT_EQ(got.rects.size(), want.rects.size()) << i;
        for (std::size_t r = 0; r < got.rects.size(); ++r)
            EXPECT_TRUE(got.rects[r].x0 == want.rects[r].x0 && got.rects[r].x1 == want.rects[r].x1 &&
                        got.rects[r].y0 == want.rects[r].y0 && got.rects[r].y1 == want.rects[r].y1)
                << i << "/" << r;
    }
}

const std::string kLine = "Vienna +43 1 234567890 or IBAN DE89 3704 0044 0532 0130 00";

INSTANTIATE_TEST_SUITE_P(
    Table, JoinedMatches,
    ::testing::Values(
        // The SSN-like digits inside an international number: the number's box and category.
        Overlap{"number over SSN",
                {{Category::SSN, "234567890", kLine, {box(13, 22)}, true},
                 {Category::IntlPhone, "+43 1 234567890", kLine, {box(7, 22)}, true}},
                {{Category::IntlPhone, "+43 1 234567890", kLine, {box(7, 22)}, true}}},
        // A card-like group inside an IBAN; a separate number beside them stays its own item.
        Overlap{"IBAN over card",
                {{Category::CreditCards, "3704 0044 0532 0130", kLine, {box(36, 55)}, true},
                 {Category::SSN, "234567890", kLine, {box(13, 22)}, true},
                 {Category::Iban, "DE89 3704 0044 0532 0130 00", kLine, {box(31, 58)}, true}},
                {{Category::SSN, "234567890", kLine, {box(13, 22)}, true},
                 {Category::Iban, "DE89 3704 0044 0532 0130 00", kLine, {box(31, 58)}, true}}},
        // Two matches crossing: one box over both, the texts read as one.
        Overlap{"crossing",
                {{Category::CustomWords, "Vienna +43", kLine, {box(0, 10)}, true},
                 {Category::IntlPhone, "+43 1 234567890", kLine, {box(7, 22)}, true}},
                {{Category::IntlPhone, "Vienna +43 1 234567890", kLine, {box(0, 22)}, true}}},
        // The same text found twice: the category the user turned on, once.
        Overlap{"tie",
                {{Category::Phone, "+1 212 555 0100", "x", {box(0, 15)}, true},
                 {Category::IntlPhone, "+1 212 555 0100", "x", {box(0, 15)}, true}},
                {{Category::IntlPhone, "+1 212 555 0100", "x", {box(0, 15)}, true}}},
        // Broken over two lines: each line keeps its own box.
        Overlap{"two lines",
                {{Category::SSN, "234567890", "x", {box(40, 49, 1)}, true},
                 {Category::IntlPhone, "+43 1 234567890", "x", {box(70, 75, 0), box(40, 49, 1)}, true}},
                {{Category::IntlPhone, "+43 1 234567890", "x", {box(70, 75, 0), box(40, 49, 1)}, true}}},
        // Side by side, touching, or on the next line: no overlap.
        Overlap{"apart",
                {{Category::SSN, "234567890", "x", {box(13, 22)}, true},
                 {Category::IntlPhone, "+43 1 2345", "x", {box(0, 13)}, true},
                 {Category::IpAddress, "10.0.0.1", "x", {box(13, 22, 1)}, true}},
                {{Category::SSN, "234567890", "x", {box(13, 22)}, true},
                 {Category::IntlPhone, "+43 1 2345", "x", {box(0, 13)}, true},
                 {Category::IpAddress, "10.0.0.1", "x", {box(13, 22, 1)}, true}}}));

// With the optional categories on, a number and the built-in match inside it are one black box
// over the whole number, counted once under the number's category; nothing of it stays
// readable. A run without them keeps each box to the first category that reached it.
TEST(OverlapsRun, ANumberAndTheMatchInsideItAreOneItem)
{
    const fs::path dir = fixtures::scratch_dir("intl-overlaps");
    fixtures::Page page;
    page.texts = {{72, 72, "Vienna office +43 1 234567890 until May.", 11},
                  {72, 92, "Pay to DE89 3704 0044 0532 0130 00 by Friday.", 11}};
    fixtures::write_pdf(dir / "bank.pdf", {page});
    umbraveil::RedactionOptions options;
    options.output_dir = dir.string();
    const umbraveil::FindResult plain = RedactionEngine::find((dir / "bank.pdf").string(), options);
    ASSERT_TRUE(plain.success) << plain.detail;
    ASSERT_EQ(plain.plan.pages.at(0).matches.size(), 2u);
    EXPECT_EQ(plain.plan.pages[0].matches[0].text, "234567890");
    EXPECT_EQ(plain.plan.pages[0].matches[1].text, "3704 0044 0532 0130");

    options.categories = {Category::IntlPhone, Category::Iban};
    const umbraveil::FindResult found = RedactionEngine::find((dir / "bank.pdf").string(), options);
    ASSERT_TRUE(found.success) << found.detail;
    const std::vector<Match>& matches = found.plan.pages.at(0).matches;
    ASSERT_EQ(matches.size(), 2u);
    // In the order of their categories, as every match of a page is.
    EXPECT_EQ(matches[0].category, Category::Iban);
    EXPECT_EQ(matches[0].text, "DE89 3704 0044 0532 0130 00");
    EXPECT_EQ(matches[1].category, Category::IntlPhone);
    EXPECT_EQ(matches[1].text, "+43 1 234567890");
    for (const Match& m : matches)
        EXPECT_EQ(m.rects.size(), 1u) << m.text;
    EXPECT_EQ(found.stats.at("SSN"), 0);
    EXPECT_EQ(found.stats.at("Credit Cards"), 0);
    EXPECT_EQ(found.stats.at("intl-phone"), 1);
    EXPECT_EQ(found.stats.at("iban"), 1);
    EXPECT_EQ(found.stats.at("Total Redactions"), 2);

    const umbraveil::RedactionResult run = RedactionEngine::redact((dir / "bank.pdf").string(), options);
    ASSERT_TRUE(run.success) << run.detail;
    const std::string left = fixtures::extract_text(run.detail);
    for (const char* gone : {"+43", "234567890", "DE89", "0130 00"})
        EXPECT_EQ(left.find(gone), std::string::npos) << gone << " in " << left;
    for (const char* kept : {"Vienna office", "until May.", "Pay to", "by Friday."})
        EXPECT_NE(left.find(kept), std::string::npos) << kept << " not in " << left;
}

} // namespace
