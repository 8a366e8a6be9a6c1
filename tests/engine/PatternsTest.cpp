// What each category finds, and how custom words are turned into a pattern.
#include <gtest/gtest.h>

#include "ocr/OcrPatterns.h"
#include "text/OptionalPatterns.h"
#include "text/PageMarks.h"
#include "text/PersonNames.h"
#include "text/Utf8.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::Pattern;
using umbraveil::RedactionEngine;

namespace {

// The loop binds by reference, so what is returned is the entry in REGEX_PATTERNS and not a copy
// that dies with the loop. An unknown key throws, so a misspelt category fails its row instead of
// passing as "nothing found".
const Pattern& builtin(const std::string& key)
{
    for (const auto& [k, p] : RedactionEngine::REGEX_PATTERNS)
        if (k == key) return p;
    throw std::out_of_range(key);
}

// The expected strings stand in the order they occur in the text; an empty list means the pattern
// must find nothing.
struct Case {
    const char* category;
    const char* text;
    std::vector<std::string> expected;
};

class BuiltinPatterns : public ::testing::TestWithParam<Case> {};

TEST_P(BuiltinPatterns, FindsExactlyTheExpectedCandidates)
{
    const Case& c = GetParam();
    // Whole lists are compared, so an extra, missing or reordered match fails the row.
    EXPECT_EQ(builtin(c.category).find_all(c.text), c.expected) << c.category << " in \"" << c.text << "\"";
}

// Neighbouring digits decide most rows. "123-45-6789x" still gives its number because a letter may
// follow, while "1234567890" holds no SSN because a tenth digit may not. Categories are tried
// apart from each other: in "41111 1111 1111 1111" the first nine digits pass as an SSN grouped 5
// and 4, yet the 17 digits give no card. In the last row, the 15-digit number starting with 34
// counts and the one starting with 35 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, BuiltinPatterns,
    ::testing::Values(
        Case{"SSN", "123-45-6789 123 45 6789 123456789", {"123-45-6789", "123 45 6789", "123456789"}},
        Case{"SSN", "123-45 6789 and 12345-6789", {"123-45 6789", "12345-6789"}}, Case{"SSN", "123--45-6789", {}},
        Case{"SSN", "0123-45-67890 123-45-67890", {}},
        Case{"SSN", "123-45-6789x 123-45-6789-0", {"123-45-6789", "123-45-6789"}}, Case{"SSN", "1234567890", {}},
        Case{"Phone", "123456789", {}}, Case{"Phone", "1234567890", {"1234567890"}},
        Case{"SSN", "41111 1111 1111 1111", {"41111 1111"}}, Case{"Credit Cards", "41111 1111 1111 1111", {}},
        // Nine full-width digits are decimal digits too.
        Case{"SSN",
             "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96\xEF\xBC\x97\xEF\xBC\x98"
             "\xEF\xBC\x99",
             {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96\xEF\xBC\x97\xEF\xBC\x98"
              "\xEF\xBC\x99"}},
        Case{"Phone", "555-123-4567 (555) 123-4567 555.123.4567", {"555-123-4567", "(555) 123-4567", "555.123.4567"}},
        Case{"Phone",
             "+1 555 123 4567; +1 (555) 123-4567; 1-800-555-1234",
             {"+1 555 123 4567", "+1 (555) 123-4567", "1-800-555-1234"}},
        Case{"Phone", "555-1234 and +44 20 7946 0958", {}},
        Case{"Email", "Write to jane.doe@example.com.", {"jane.doe@example.com"}},
        Case{"Email", "a@b.c and user@localhost", {}}, Case{"Email", "x@a..bc", {"x@a..bc"}},
        Case{"Email", "\xC3\xA9jane@example.com", {}}, Case{"Email", "jane@example.com\xC3\xA9", {}},
        Case{"Email", "jane@example.com1", {}},
        // A top-level part in its ASCII form for an internationalised name: the match never ends
        // inside the address.
        Case{"Email",
             "Mail a@xn--d1acufc.xn--p1ai or b@example.xn--80asehdb, not c@example.com-based.",
             {"a@xn--d1acufc.xn--p1ai", "b@example.xn--80asehdb", "c@example.com-based"}},
        Case{"Credit Cards",
             "4111 1111 1111 1111 4111-1111-1111-1111 4111111111111111",
             {"4111 1111 1111 1111", "4111-1111-1111-1111", "4111111111111111"}},
        Case{"Credit Cards", "3782 822463 10005 378282246310005", {"3782 822463 10005", "378282246310005"}},
        Case{"Credit Cards", "5111 1111 1111 11111", {}},
        Case{"Credit Cards", "4111 1111 1111 1111 2222", {"4111 1111 1111 1111"}},
        Case{"Credit Cards", "3412 345678 12345 3512 345678 12345", {"3412 345678 12345"}}));

// The order of the words matters, since an earlier word is tried before a later one at the same
// place.
struct CustomCase {
    std::vector<std::string> words;
    bool case_sensitive;
    const char* text;
    std::vector<std::string> expected;
};

class CustomWords : public ::testing::TestWithParam<CustomCase> {};

TEST_P(CustomWords, MatchWholeWordsOnlyInTheGivenOrder)
{
    const CustomCase& c = GetParam();
    auto pattern = RedactionEngine::_custom_pattern(c.words, c.case_sensitive);
    // This must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->find_all(c.text), c.expected) << "in \"" << c.text << "\"";
}

// With "Acme" before "Acme Corp", the first word that fits wins and "Corp" stays unmatched. With
// "ab" before "abc", the text "abc" gives "abc": "ab" is refused because a letter follows it, so
// the next word gets its turn. Dots, stars and dollar signs are taken literally. Literals such as
// the sharp s followed by "e" are split in two because "e" is a hexadecimal digit and would
// otherwise join the escape before it.
INSTANTIATE_TEST_SUITE_P(Table, CustomWords,
                         ::testing::Values(CustomCase{{"Acme", "Acme Corp"}, false, "Acme Corp", {"Acme"}},
                                           CustomCase{{"Acme Corp", "Acme"}, false, "Acme Corp", {"Acme Corp"}},
                                           CustomCase{{"ab", "abc"}, false, "abc", {"abc"}},
                                           CustomCase{{"Inc."}, false, "Acme Inc. signed (Inc.)", {"Inc.", "Inc."}},
                                           CustomCase{{"Inc."}, false, "ZInc. Inc.5 Incx", {}},
                                           CustomCase{{"$100"}, false, "costs $100 but x$100", {"$100"}},
                                           CustomCase{{"a.b*c"}, false, "axbbc a.b*c", {"a.b*c"}},
                                           CustomCase{{"John  Doe"}, false, "John Doe", {}},
                                           CustomCase{{"  acme\t"}, false, "ACME Acme acme", {"ACME", "Acme", "acme"}},
                                           CustomCase{{"acme"}, true, "ACME Acme acme", {"acme"}},
                                           // Simple case mapping only: the sharp s never matches a double S.
                                           CustomCase{{"stra\xC3\x9f"
                                                       "e"},
                                                      false,
                                                      "STRASSE stra\xC3\x9f"
                                                      "e",
                                                      {"stra\xC3\x9f"
                                                       "e"}},
                                           // Letters of any script are word characters for the guards.
                                           CustomCase{{"Doe"},
                                                      false,
                                                      "\xC3\xA9"
                                                      "Doe Doe",
                                                      {"Doe"}}));

TEST(CustomWords, BlankOrEmptyWordsGiveNoPattern)
{
    // No pattern at all is expected here, so callers must check the optional before using it.
    // Words made up of white space alone count as absent, just as an empty list does.
    EXPECT_FALSE(RedactionEngine::_custom_pattern({}, false).has_value());
    EXPECT_FALSE(RedactionEngine::_custom_pattern({"", "  ", "\t\n"}, true).has_value());
}

TEST(CustomWords, SplittingFreeText)
{
    using umbraveil::split_custom_words;
    // The next three inputs must all give this list, although they differ in separators, doubled
    // separators, blanks around the words and line ends.
    const std::vector<std::string> four{"Acme Corp", "Project Titan", "Confidential", "John Doe"};
    EXPECT_EQ(split_custom_words("Acme Corp, Project Titan, Confidential, John Doe"), four);
    EXPECT_EQ(split_custom_words("Acme Corp;Project Titan;;Confidential\n\nJohn Doe\r\n"), four);
    EXPECT_EQ(split_custom_words(",,Acme Corp,,, Project Titan ,\n Confidential; John Doe ;"), four);
    // A tab or a double blank inside a word neither separates nor is tidied; the word comes back
    // byte for byte.
    EXPECT_EQ(split_custom_words("Acme\tCorp  Ltd"), std::vector<std::string>{"Acme\tCorp  Ltd"});
    EXPECT_TRUE(split_custom_words(" ,;\n \t ").empty());
}

TEST(Stats, EightKeysInOrderAllZeroOthersOnlyWhenTheyApply)
{
    auto stats = RedactionEngine::_new_stats();
    // Keys are read through entries(), so the comparisons below check their order as well as their
    // presence.
    const auto keys_of = [](const umbraveil::RedactionStats& record) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : record.entries())
            keys.emplace_back(key);
        return keys;
    };
    const std::vector<std::string> eight{
        "SSN", "Phone", "Email", "Credit Cards", "Custom Words", "Total Redactions", "Pages Processed", "OCR Pages"};
    EXPECT_EQ(keys_of(stats), eight);
    for (auto v : stats.values())
        EXPECT_EQ(v, 0);
    // Changing one record and then asking for a new one would show 2 here if both shared their
    // counts.
    stats["Email"] += 2;
    EXPECT_EQ(RedactionEngine::_new_stats().at("Email"), 0) << "each record is independent";
    // Unlike a std::map, indexing with an unknown key throws instead of adding it, so a misspelt
    // category can't create a new count.
    EXPECT_THROW(stats["Fax"], std::out_of_range);

    // Areas marked by hand show once there are some; an optional category once it is looked
    // for, even at 0; a sum carries what any of its parts carries.
    umbraveil::RedactionStats areas, names;
    // Assigning a count is enough to make this key show, with no call to show().
    areas["Manual areas"] = 1;
    // The count stays 0; show() alone makes the key part of the record, and the sum below must
    // keep it.
    names.show("names");
    umbraveil::RedactionStats sum;
    // The areas are added before the names, yet "names" comes first in the expected keys: the
    // order is fixed and doesn't follow the order of adding.
    sum += areas;
    sum += names;
    EXPECT_EQ(keys_of(sum),
              (std::vector<std::string>{"SSN", "Phone", "Email", "Credit Cards", "Custom Words", "names",
                                        "Manual areas", "Total Redactions", "Pages Processed", "OCR Pages"}));
}

TEST(RectKey, RoundsToHundredthsHalfToEven)
{
    // The first value becomes 1000.4 hundredths and rounds down to 10.0; the last becomes 4012.6
    // and rounds up to 40.13.
    auto key = umbraveil::rect_key({10.004f, 20.0f, 30.5f, 40.126f});
    EXPECT_DOUBLE_EQ(key[0], 10.0);
    EXPECT_DOUBLE_EQ(key[1], 20.0);
    EXPECT_DOUBLE_EQ(key[2], 30.5);
    EXPECT_DOUBLE_EQ(key[3], 40.13);
    // 0.125 and 0.375 are exact in binary, so they are true ties: 12.5 hundredths goes to the even
    // 12, and 37.5 to the even 38.
    EXPECT_EQ(umbraveil::rect_key({0.125f, 0.375f, 0, 0})[0], 0.12);
    EXPECT_EQ(umbraveil::rect_key({0.125f, 0.375f, 0, 0})[1], 0.38);
}

// A page of ASCII alone is matched by a twin of each ASCII pattern compiled without Unicode
// classes; the same page with one character beyond ASCII after it takes the Unicode way. Both
// must find the same things in it, wherever digits, letters, underscores and spaces meet.
TEST(AsciiPages, MatchAsTheUnicodeWayDoes)
{
    // Only addresses are stored, so every pattern must stay alive and in place until the loops
    // below are done. The functions that supply them must therefore return references to lasting
    // objects, not temporaries, and the custom words and known names are kept in locals of this
    // test.
    std::vector<std::pair<std::string, const Pattern*>> patterns;
    for (const auto& [key, p] : RedactionEngine::REGEX_PATTERNS) {
        patterns.emplace_back(key, &p);
        for (const Pattern& tolerant : umbraveil::ocr_tolerant_patterns(key))
            patterns.emplace_back(key + " as OCR reads it", &tolerant);
    }
    for (auto c : {umbraveil::Category::IntlPhone, umbraveil::Category::Iban, umbraveil::Category::DateOfBirth,
                   umbraveil::Category::IpAddress})
        patterns.emplace_back(umbraveil::category_key(c), &umbraveil::optional_pattern(c));
    // These words begin or end in letters, digits, brackets, an underscore or a dot, so the guards
    // at their edges are tried against different kinds of neighbour.
    const auto words = RedactionEngine::_custom_pattern({"acme corp", "K-9", "(draft)", "x_y", "St."}, false);
    const auto exact = RedactionEngine::_custom_pattern({"Acme Corp", "ss"}, true);
    patterns.emplace_back("custom words", &*words);
    patterns.emplace_back("custom words with their case", &*exact);
    // Both names must be added before patterns() is called below, since the addresses of its
    // elements are kept from then on.
    umbraveil::KnownNames known;
    known.add("Jane Doe");
    known.add("KIM, LEE");
    for (const Pattern& p : known.patterns())
        patterns.emplace_back("known name", &p);

    // Real finds are mixed with near misses, such as an address part of 256 or a number inside
    // underscores, because the two ways could differ on either. One literal is split after the
    // control character so that the digits that follow don't join its hexadecimal escape. The
    // empty page checks that neither way reports a span in nothing.
    const std::vector<std::string> pages{
        "SSN 123-45-6789, 123 45 6789 and 1234-56-789; tel (555) 123-4567 or +1 555.123.4567 x12",
        "card 4111 1111 1111 1111 4111-1111-1111-1111 378282246310005; 3782 822463 10005x",
        "mail a.b_c+d@example.co.uk, first@x.io-2 and @nobody.com. e@e.e",
        "Intl +49 30 1234567 / 0044 20 7946 0958 (0)1, IBAN DE89 3704 0044 0532 0130 00 GB82WEST12345698765432",
        "born 01/02/1980, DOB: 1980-02-01, date of birth 2 Feb 1980; ip 192.168.0.1 and 10.0.0.256 ::1",
        "Dear Jane Doe, Mr. KIM LEE met Dr Sarah Chen; Name: Doe, Jane A. signed by Maria Garcia",
        "acme corp ACME CORP Acme Corpx _acme corp k-9 K-9x (draft) x_y St. Sts ss SS sS",
        "digits\t123\v45\f6789\r\n555\x01"
        "123 4567 under_score_123_45_6789 and 9_123-45-6789_9",
        "",
    };
    for (const auto& [what, pattern] : patterns)
        for (const std::string& page : pages) {
            // A line end and a letter beyond ASCII after the page, which no match can reach into.
            const std::string unicode = page + "\n\u00e9";
            std::vector<std::pair<std::size_t, std::size_t>> expected;
            // Spans are byte offsets, so they can be compared with the page's size. The added tail
            // comes after the page and shifts nothing, which lets spans from both texts be
            // compared directly; a span ending in the tail is left out.
            for (const auto& span : pattern->spans(unicode))
                if (span.second <= page.size()) expected.push_back(span);
            // Comparing positions is stricter than comparing texts: the same word found at another
            // place would fail.
            EXPECT_EQ(pattern->spans(page), expected) << what << " in \"" << page << "\"";
            EXPECT_EQ(pattern->find_all(page).size(), expected.size()) << what;
        }
}

// A typed word that is not ASCII keeps to the Unicode way even on an ASCII page: caseless, the
// Kelvin sign is a "k".
TEST(AsciiPages, AWordBeyondAsciiStillMatchesItsCaseFolds)
{
    // The pattern holds the Kelvin sign and the text only ASCII, so an ASCII twin of the pattern
    // would miss both words. "Kelvins" stays out because a letter follows the word.
    const auto kelvin = RedactionEngine::_custom_pattern({"\u212Aelvin"}, false);
    EXPECT_EQ(kelvin->find_all("Kelvin kelvin Kelvins"), (std::vector<std::string>{"Kelvin", "kelvin"}));
}

} // namespace

// Text is matched as valid UTF-8: each byte that begins no valid sequence becomes U+FFFD, and
// everything else, U+FFFD itself included, stays as it was.
TEST(Utf8, SanitizeReplacesOnlyBrokenBytes)
{
    // Replacement goes byte by byte, not once per broken sequence: the cut "\xE2\x82" becomes two
    // U+FFFD and the three-byte surrogate three. Each takes three bytes, so the text can grow to
    // three times its length and offsets into the input don't carry over.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain ASCII 123-45-6789", "plain ASCII 123-45-6789"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
        {"a\xFF-", "a\xEF\xBF\xBD-"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},           // a sequence cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // an overlong form
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"}, // a surrogate
    };
    // The input is printed escaped because its broken bytes could garble the test output.
    for (const auto& c : cases)
        EXPECT_EQ(umbraveil::utf8::sanitize(c.in), c.out) << ::testing::PrintToString(c.in);
}
