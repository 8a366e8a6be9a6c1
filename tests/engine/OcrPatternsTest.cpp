// What the OCR-tolerant patterns accept of what OCR does to an item, and where they stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "ocr/OcrPatterns.h"
#include "umbraveil/Category.h"

using umbraveil::ocr_tolerant_patterns;

namespace {

// What all tolerant patterns of a category find, each text once, in the order found.
std::vector<std::string> candidates(const std::string& category, const std::string& text)
{
    std::vector<std::string> out;
    for (const umbraveil::Pattern& pattern : ocr_tolerant_patterns(category))
        for (const std::string& match : pattern.find_all(text))
            if (std::find(out.begin(), out.end(), match) == out.end()) out.push_back(match);
    return out;
}

struct Case {
    const char* category;
    const char* text;
    std::vector<std::string> expected;
};

class OcrTolerantPatterns : public ::testing::TestWithParam<Case> {};

TEST_P(OcrTolerantPatterns, FindExactlyTheExpectedCandidates)
{
    const Case& c = GetParam();
    EXPECT_EQ(candidates(c.category, c.text), c.expected) << c.category << " in \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, OcrTolerantPatterns,
                         ::testing::Values(
                             // Stray marks between groups, as OCR reads hyphens and spaces on poor scans.
                             Case{"SSN", "SSN 123~45-6789 and 536- 82- -4197", {"123~45-6789", "536- 82- -4197"}},
                             // An en dash, and a hyphen broken into two middle dots.
                             Case{"SSN",
                                  "id 123\xE2\x80\x93"
                                  "45\xC2\xB7\xC2\xB7"
                                  "6789 ok",
                                  {"123\xE2\x80\x93"
                                   "45\xC2\xB7\xC2\xB7"
                                   "6789"}},
                             Case{"Phone",
                                  "(555). 123-4567 or 555-123\xC2\xB7\xC2\xB7"
                                  "4567",
                                  {"(555). 123-4567", "555-123\xC2\xB7\xC2\xB7"
                                                      "4567"}},
                             Case{"Credit Cards", "card 4111 1111 .1111 1111 ok", {"4111 1111 .1111 1111"}},
                             // A space OCR put inside a group, in an item that has marks.
                             Case{"SSN", "SSN 536-82-41 97 and 536-8241 97", {"536-82-41 97", "536-8241 97"}},
                             Case{"Phone", "Phone (44 5) 738-2960 today", {"(44 5) 738-2960"}},
                             Case{"Credit Cards", "card 531 2-7744-091 8-3367", {"531 2-7744-091 8-3367"}},
                             // ... but not in numbers set apart by spaces only, as in a table.
                             Case{"SSN", "Rooms 101 102 103 and 1 536 82 4197", {"536 82 4197"}},
                             Case{"Phone", "12 34 56 78 90", {}},
                             Case{"Credit Cards", "12 34 56 78 90 12 34 56 and 4929 1 808 66 97 2488", {}},
                             // A card number may have one such space, as no table row is sixteen digits long.
                             Case{"Credit Cards", "card 371 4 496353 98431", {"371 4 496353 98431"}},
                             // One digit read as a look-alike, never two, never beside a letter.
                             Case{"SSN",
                                  "SSN \xC2\xA7"
                                  "36-82-4197 and 5l6-8Z-4197",
                                  {"\xC2\xA7"
                                   "36-82-4197"}},
                             Case{"SSN", "Is 536-82-4197", {"536-82-4197"}},
                             Case{"Phone", "Fax + 212 B49 6083", {"212 B49 6083", "+ 212 B49 6083"}},
                             Case{"Credit Cards",
                                  "\xC2\xA7"
                                  "312-7744-0918-3367 and $714 496353 98431",
                                  {"\xC2\xA7"
                                   "312-7744-0918-3367",
                                   "$714 496353 98431"}},
                             // The shapes and guards of the built-in patterns hold.
                             Case{"SSN", "0123-45-67890 123-45-67890 12345678", {}},
                             Case{"Phone", "555-1234 and +1 212 549 6083", {"+1 212 549 6083"}},
                             // A piece of a longer number is no item, however the gaps are loosened.
                             Case{"Phone", "card 4111 1111 .1111 1111 and 4929 1805. 6637 2 2488", {}},
                             Case{"SSN", "Ref 123 536-82-4197 and 1234-536~82-4197", {}},
                             // A short number beside an item, or a list of items, is no longer number.
                             Case{"Credit Cards", "card 4111 1111 .1111 1111 12/25", {"4111 1111 .1111 1111"}},
                             Case{"Phone", "call 555~123-4567, 555-987-6543", {"555~123-4567", "555-987-6543"}},
                             // Addresses with the spaces and dots OCR garbles.
                             Case{"Email", "Mail jane. doe@example .com today", {"jane. doe@example .com"}},
                             Case{"Email",
                                  "t. okonkwo@vantressa org for r.delacroix@mirewood, net please",
                                  {"t. okonkwo@vantressa org", "r.delacroix@mirewood, net"}},
                             Case{"Email",
                                  "jane @ example.com and t,okonkwo@vantr\xC3\xA9ssa:Org",
                                  {"jane @ example.com", "t,okonkwo@vantr\xC3\xA9ssa:Org"}},
                             // An initial whose dot OCR lost; a longer word before the address stays out.
                             Case{"Email",
                                  "Email t okonkwo@vantressa.org, copy to jane@example.com",
                                  {"t okonkwo@vantressa.org", "jane@example.com"}},
                             // ... without taking the word after the address, or the label before it, on its line or
                             // the line above (lines are matched joined by a space).
                             Case{"Email", "kept aside . Email .okonkwo@vantressa.org", {"okonkwo@vantressa.org"}},
                             Case{"Email", "Write to jane@example.com. We reply", {"jane@example.com"}},
                             Case{"Email", "Email: jane@example.com, then call", {"jane@example.com"}},
                             Case{"Email", "user@localhost and a@b.c", {}},
                             // After its label, a number with a digit lost or gained, or its groups moved.
                             Case{"SSN", "SSN 536-841 97 and _SSN: 5396-82-41 97", {"536-841 97", "5396-82-41 97"}},
                             Case{"SSN", "Social Security No. 5368 24197 x", {"5368 24197"}},
                             Case{"Credit Cards", "Amex 3714 496353 9843: kept", {"3714 496353 9843"}},
                             Case{"Credit Cards", "Card 4929 1805. 6637 2 2488 x", {"4929 1805. 6637 2 2488"}},
                             Case{"Phone", "Mobile 628-417 905 x", {"628-417 905"}},
                             // ... but not without a label, nor two off, nor where the number runs on.
                             Case{"SSN", "Ref 536-841 97 and SSN 536-84 7", {}},
                             Case{"Credit Cards", "Card 12 of 2024 and card 4929 1805 6637 2488 1234", {}},
                             // A currency sign before an amount is no digit: tables of payments, dates and reference
                             // numbers stay readable ...
                             Case{"SSN", "RCPT-20417  $ 412.50  03/14/2024", {}},
                             Case{"SSN", "INV-88213 $1,250.00 2024-02-29 | REF 20418 $ 97.15 | 20419 $2,400", {}},
                             Case{"Phone", "Order 44812 $ 612.40 paid 04/02/2024; 44813 $ 1,912.00", {}},
                             Case{"Credit Cards", "Batch 4411 2290 $ 881.20 and 3312 0098 $4,120.75", {}},
                             // ... while a sign read inside a group of digits still counts as the 5 it stands for.
                             Case{"SSN", "SSN 123-45-$789 and 1$3-45-6789", {"123-45-$789", "1$3-45-6789"}}));

TEST(OcrTolerantPatterns, OnlyBuiltInCategoriesHaveThem)
{
    EXPECT_TRUE(ocr_tolerant_patterns("Custom Words").empty());
    for (umbraveil::Category c : umbraveil::BUILT_IN_CATEGORIES) {
        const std::string category(umbraveil::category_key(c));
        EXPECT_FALSE(ocr_tolerant_patterns(category).empty()) << category;
    }
}

} // namespace
