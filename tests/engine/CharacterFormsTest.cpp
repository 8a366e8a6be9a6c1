// An item is found whatever form its characters take in the text layer, and the output keeps no
// readable copy of it: look-alike characters that word processors put in by themselves, accents
// drawn as glyphs of their own, spread-out and overstruck letters, and rows drawn out of order.
#include <gtest/gtest.h>

#include "PdfFixtures.h"
#include "RunOptions.h"
#include "copies/SavedFileCheck.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using umbraveil::RedactionEngine;

namespace {

struct FormCase {
    const char* name;
    std::string content;                            // drawn with /F1 (Helvetica, codes mapped) and /F2 (Courier)
    std::vector<std::pair<int, std::string>> codes; // what the codes of /F1 stand for
    std::string category;                           // that must find the item
    std::vector<std::string> custom_words;
    std::vector<std::string> leaks; // none of these may be read in the output
    std::string kept;               // and this must be
    std::string field_value = "";   // a copy of the item that a form field keeps in plain characters
    int boxes = 1;                  // black boxes the item takes
};

void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string line(float y, const std::string& text)
{
    return "BT /F1 12 Tf 72 " + fixtures::number(y) + " Td (" + text + ") Tj ET\n";
}

fs::path one_page(const fs::path& path, const FormCase& c)
{
    const std::string form = c.field_value.empty() ? "" : "/AcroForm << /Fields [8 0 R] >>";
    fixtures::write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R " + form + " >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                   "/Resources << /Font << /F1 5 0 R /F2 7 0 R >> >> >>",
                                   fixtures::stream_object("", c.content),
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
                                   fixtures::stream_object("", fixtures::to_unicode_cmap(c.codes)),
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                                   "<< /FT /Tx /T (copy) /V (" + c.field_value + ") >>"});
    return path;
}

// What a reader could still make out: ASCII letters and digits, with everything between them
// (spaces, separators, invisible characters) gone.
std::string readable(const std::string& text)
{
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
}

class CharacterForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(CharacterForms, AreMatchedAndLeaveNoReadableCopy)
{
    const FormCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("forms-") + c.name);
    const fs::path input = one_page(dir / "in.pdf", c);

    const auto r = RedactionEngine::redact(input.string(), fixtures::built_in_categories(c.custom_words));
    ASSERT_TRUE(r.success) << r.detail;
    // One black box for the item (or one a word, where the words stand far apart), counted once,
    // however many glyphs it is drawn with.
    EXPECT_EQ(r.stats.at(c.category), c.boxes) << "the item was not matched, or not as one";

    const std::string mupdf = readable(fixtures::extract_text(r.detail));
    const auto poppler = fixtures::run_command("pdftotext " + fixtures::shell_quote(r.detail) + " -");
    ASSERT_EQ(poppler.status, 0);
    const std::string pdftotext = readable(poppler.text);
    for (const std::string& leak : c.leaks) {
        EXPECT_EQ(mupdf.find(leak), std::string::npos) << leak << " is still in MuPDF's text: " << mupdf;
        EXPECT_EQ(pdftotext.find(leak), std::string::npos) << leak << " is still in pdftotext's: " << pdftotext;
    }
    EXPECT_NE(mupdf.find(c.kept), std::string::npos) << "the rest of the page went too: " << mupdf;
    if (!c.field_value.empty()) {
        EXPECT_EQ(fixtures::uncompressed_bytes(r.detail).find(c.field_value), std::string::npos)
            << "the copy in the form field is still in the file";
    }
}

// Helvetica widths (thousandths): each glyph is drawn, then again 0.04 em to the right.
const std::string kOverstruck = "BT /F1 12 Tf 72 700 Td [(Name ) (W) 904 (W) (a) 516 (a) (l) 182 (l) (t) 238 (t) "
                                "(e) 516 (e) (r) 293 (r)] TJ ET\n";

// One digit per box, as a comb field draws them.
std::string comb(const std::string& chars)
{
    std::string out = "BT /F1 12 Tf 20 700 Td (SSN) Tj ET BT /F2 12 Tf 72 700 Td";
    for (std::size_t i = 0; i < chars.size(); ++i)
        out += std::string(i ? " 14 0 Td" : "") + " (" + chars[i] + ") Tj";
    return out + " ET\n";
}

// A comb field with cells of two widths: 16 pt for a digit, 8 pt for a dash, each character
// centred in its cell (Courier is 7.2 pt wide at 12 pt), so the digits are not evenly spaced
// across the dashes.
std::string uneven_comb(const std::string& chars)
{
    std::string out = "BT /F1 12 Tf 20 700 Td (SSN) Tj ET BT /F2 12 Tf 72 700 Td";
    float previous = 0, at = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const float cell = chars[i] == '-' ? 8 : 16, x = at + (cell - 7.2f) / 2;
        out += " " + fixtures::number(x - previous) + " 0 Td (" + chars[i] + ") Tj";
        previous = x;
        at += cell;
    }
    return out + " ET\n";
}

// A letterhead footer set with tracking: no space between the letters of a word is in the text.
std::string tracked(const std::string& text)
{
    return line(720, "Contact") + "BT /F1 11 Tf 3 Tc 72 700 Td (" + text + ") Tj ET\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharacterForms,
    ::testing::Values(
        FormCase{"zero_width_soft_hyphen_word_joiner",
                 line(700, "SSN 123\\200-45\\201-6\\202789"),
                 {{0x80, "200B"}, {0x81, "00AD"}, {0x82, "2060"}},
                 "SSN",
                 {},
                 {"6789", "123"},
                 "SSN"},
        FormCase{"byte_order_mark_and_bidi_mark",
                 line(700, "SSN 12\\2003-45-67\\20189"),
                 {{0x80, "FEFF"}, {0x81, "200E"}},
                 "SSN",
                 {},
                 {"6789", "45"},
                 "SSN"},
        FormCase{"non_breaking_hyphens",
                 line(700, "SSN 123\\20045\\2006789"),
                 {{0x80, "2011"}},
                 "SSN",
                 {},
                 {"6789"},
                 "SSN",
                 "123-45-6789"},
        FormCase{"en_dash_and_minus",
                 line(700, "Call 555\\200123\\2014567"),
                 {{0x80, "2013"}, {0x81, "2212"}},
                 "Phone",
                 {},
                 {"4567", "555"},
                 "Call"},
        FormCase{"no_break_and_narrow_spaces",
                 line(700, "Call 555\\200123\\2014567"),
                 {{0x80, "00A0"}, {0x81, "202F"}},
                 "Phone",
                 {},
                 {"4567", "555"},
                 "Call"},
        FormCase{"thin_spaces", line(700, "SSN 123\\20045\\2006789"), {{0x80, "2009"}}, "SSN", {}, {"6789"}, "SSN"},
        FormCase{
            "full_width_hyphens", line(700, "SSN 123\\20045\\2006789"), {{0x80, "FF0D"}}, "SSN", {}, {"6789"}, "SSN"},
        FormCase{"full_width_at_sign",
                 line(700, "Mail jane.doe\\200example.com"),
                 {{0x80, "FF20"}},
                 "Email",
                 {},
                 {"janedoe", "example"},
                 "Mail",
                 "jane.doe@example.com"},
        FormCase{"compatibility_ligature",
                 line(700, "Name D\\200kstra"),
                 {{0x80, "0133"}},
                 "Custom Words",
                 {"Dijkstra"},
                 {"kstra"},
                 "Name",
                 "Dijkstra"},
        FormCase{"separate_spacing_accent",
                 "BT /F1 12 Tf 72 700 Td [(Name M\\310) 445 (uller)] TJ ET\n",
                 {{0xC8, "00A8"}},
                 "Custom Words",
                 {"M\xC3\xBCller"},
                 {"uller"},
                 "Name"},
        FormCase{"combining_accent",
                 line(700, "Name Mu\\200ller"),
                 {{0x80, "0308"}},
                 "Custom Words",
                 {"M\xC3\xBCller"},
                 {"ller"},
                 "Name"},
        // A combining accent is no letter: the word typed without it ends before it, and the
        // word typed with it matches the letter and the accent.
        FormCase{"combining_accent_after_a_bare_word",
                 line(700, "Menu cafe\200 noir"),
                 {{0x80, "0301"}},
                 "Custom Words",
                 {"cafe"},
                 {"caf"},
                 "noir"},
        FormCase{"combining_accent_composed_word",
                 line(700, "Name Jose\200 Ruiz"),
                 {{0x80, "0301"}},
                 "Custom Words",
                 {"Jos\xC3\xA9"},
                 {"Jos"},
                 "Ruiz"},
        FormCase{"comb_field", comb("765-43-2109"), {}, "SSN", {}, {"2109", "765"}, "SSN"},
        FormCase{"comb_field_narrow_dash_cells", uneven_comb("765-43-2109"), {}, "SSN", {}, {"2109", "765"}, "SSN"},
        FormCase{
            "tracked_email", tracked("Mail jane.doe@example.com"), {}, "Email", {}, {"janedoe", "example"}, "Contact"},
        FormCase{"tracked_phone", tracked("Tel. 555-123-4567"), {}, "Phone", {}, {"4567", "555"}, "Contact"},
        FormCase{"wide_word_spacing",
                 line(720, "Name") + "BT /F1 12 Tf 10 Tw 72 700 Td (Dr. Gene Beck) Tj ET\n",
                 {},
                 "Custom Words",
                 {"Gene Beck"},
                 {"Gene", "Beck"},
                 "Name",
                 "",
                 2},
        FormCase{"letter_spaced",
                 line(720, "Name") + "BT /F1 12 Tf 6 Tc 72 700 Td (Q u i s t) Tj ET\n",
                 {},
                 "Custom Words",
                 {"Quist"},
                 {"Qu", "st"},
                 "Name"},
        FormCase{"overstruck_bold", kOverstruck, {}, "Custom Words", {"Walter"}, {"Wa", "ter", "WW"}, "Name"},
        // A footnote mark is no digit of the number before it.
        FormCase{"superscript_after_number",
                 line(700, "SSN 123-45-6789\\200 see below"),
                 {{0x80, "00B2"}},
                 "SSN",
                 {},
                 {"6789"},
                 "below"},
        // "SSN 123-45-" is 69.36 pt wide at 12 pt: the second half is drawn first, where it ends.
        FormCase{"second_half_drawn_first",
                 "BT /F1 12 Tf 141.36 700 Td (6789) Tj ET BT /F1 12 Tf 72 700 Td (SSN 123-45-) Tj ET\n",
                 {},
                 "SSN",
                 {},
                 {"6789", "123"},
                 "SSN"}),
    [](const auto& row) { return std::string(row.param.name); });

// The plan shows an item, and the line it stands in, as the page writes them, not as they were
// matched.
TEST(CharacterForms, PlanShowsTheItemAsThePageWritesIt)
{
    const FormCase page{"plan", line(700, "SSN 123\\20045\\2006789 on file"), {{0x80, "2011"}}, "SSN", {}, {}, ""};
    const fs::path dir = fixtures::scratch_dir("forms-plan");
    const fs::path input = one_page(dir / "in.pdf", page);
    const auto options = umbraveil::RedactionOptions::from_enabled_types({{"SSN", true}}, {}, false);

    const auto found = RedactionEngine::find(input.string(), options);
    ASSERT_TRUE(found.success) << found.detail;
    ASSERT_EQ(found.plan.pages.size(), 1u);
    ASSERT_EQ(found.plan.pages[0].matches.size(), 1u);
    const umbraveil::Match& match = found.plan.pages[0].matches[0];
    EXPECT_EQ(match.text, "123\u201145\u20116789");
    EXPECT_EQ(match.line, "SSN 123\u201145\u20116789 on file");
    EXPECT_EQ(match.rects.size(), 1u);
}

// Spread-out letters are one word only within their even run: a wider gap is a word gap however
// the letters around it are set, and glued across it they would make words nobody reads there.
TEST(CharacterForms, SpreadLettersAreNotGluedAcrossWordGaps)
{
    struct Negative {
        const char* name;
        std::string content;
        std::string word; // would be found only across a word gap
    };
    const std::vector<Negative> pages{
        {"tracked_label_and_address", tracked("Mail jane.doe@example.com"), "Mailjane"},
        {"tracked_two_words", tracked("Gene Beck"), "GeneBeck"},
        {"tracked_number_and_word", tracked("Tel. 555-123-4567 Fax"), "4567Fax"},
        {"letter_spaced_two_words", "BT /F1 12 Tf 6 Tc 72 700 Td (Q u i s t   Y o r k) Tj ET\n", "QuistYork"},
        {"comb_then_a_far_word", uneven_comb("765-43-2109") + "BT /F2 12 Tf 300 700 Td (X) Tj ET\n", "2109X"},
        {"tracked_beside_a_column", tracked("Room") + "BT /F1 11 Tf 3 Tc 150 700 Td (Desk) Tj ET\n", "RoomDesk"}};
    for (const Negative& page : pages) {
        const FormCase c{page.name, page.content, {}, "Custom Words", {}, {}, ""};
        const fs::path dir = fixtures::scratch_dir(std::string("forms-apart-") + page.name);
        const fs::path input = one_page(dir / "in.pdf", c);
        const auto options = umbraveil::RedactionOptions::from_enabled_types({}, {page.word}, false);
        const auto found = RedactionEngine::find(input.string(), options);
        ASSERT_TRUE(found.success) << found.detail;
        ASSERT_EQ(found.plan.pages.size(), 1u);
        EXPECT_TRUE(found.plan.pages[0].matches.empty()) << page.name << " glued into " << page.word;
    }
}

// The last check before an output is kept reads a page as matching does: a number it was told
// was redacted counts as found where the page still draws it in look-alike characters, spread
// out or in pieces out of order; the same page with another number drawn the same way passes.
TEST(CharacterForms, TheSavedFileCheckSeesThemToo)
{
    const struct {
        FormCase page;
        bool holds_the_number;
    } cases[] = {
        {{"nb_hyphens", line(700, "SSN 123\\20045\\2006789"), {{0x80, "2011"}}, "SSN", {}, {}, ""}, true},
        {{"nb_hyphens_other_number", line(700, "SSN 123\\20045\\2006780"), {{0x80, "2011"}}, "SSN", {}, {}, ""}, false},
        {{"comb", comb("123-45-6789"), {}, "SSN", {}, {}, ""}, true},
        {{"comb_other_number", comb("123-45-6780"), {}, "SSN", {}, {}, ""}, false},
        {{"second_half_first",
          "BT /F1 12 Tf 141.36 700 Td (6789) Tj ET BT /F1 12 Tf 72 700 Td (SSN 123-45-) Tj ET\n",
          {},
          "SSN",
          {},
          {},
          ""},
         true},
        {{"second_half_first_other_number",
          "BT /F1 12 Tf 141.36 700 Td (6780) Tj ET BT /F1 12 Tf 72 700 Td (SSN 123-45-) Tj ET\n",
          {},
          "SSN",
          {},
          {},
          ""},
         false}};
    umbraveil::RedactedTexts redacted;
    redacted.add("123-45-6789", "SSN", false);
    const umbraveil::RedactedFinder finder(redacted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.name);
        const fs::path dir = fixtures::scratch_dir(std::string("forms-check-") + c.page.name);
        const fs::path file = one_page(dir / "in.pdf", c.page);
        if (c.holds_the_number)
            EXPECT_THROW(umbraveil::check_saved_file(file.string(), finder), std::runtime_error);
        else
            EXPECT_NO_THROW(umbraveil::check_saved_file(file.string(), finder));
    }
}

} // namespace
