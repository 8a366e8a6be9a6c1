// Data that a page shows outside its own text, and data kept elsewhere in the file, must go
// with a redaction; and a page that still shows text under a redaction must fail the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "copies/HiddenCopies.h"
#include "copies/SavedFileCheck.h"
#include "mupdf/MuPdf.h"
#include "output/Saving.h"
#include "run/RunTuning.h"
#include "text/PageText.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;
namespace fs = std::filesystem;

namespace {

// Helvetica is one of the standard PDF fonts, so it needs no embedded font file. The texts the
// tests draw also stand as plain characters in the content streams, where a byte search can find
// them.
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// The reference is fixed to object 4, so a fixture that uses this string must put its font fourth
// in the object list.
const std::string kFontRes = "/Resources << /Font << /F1 4 0 R >> >>";

// Each call opens and closes its own text object, so x and y count from the page's origin and not
// from the text shown before. The trailing newline lets calls be joined with +. The text goes into
// a literal PDF string unescaped: a lone parenthesis or a backslash in it would change what is
// drawn.
std::string show(float x, float y, const std::string& text)
{
    return "BT /F1 12 Tf " + fixtures::number(x) + " " + fixtures::number(y) + " Td (" + text + ") Tj ET\n";
}

// The tests fill this by position: content, page entries, catalog entries, resources, objects. The
// first four are all strings, so swapping two fields would still compile and put entries into the
// wrong dictionary.
struct OnePage {
    std::string content;
    std::string page_extra = "";    // more entries of the page dictionary (/Annots ...)
    std::string catalog_extra = ""; // more entries of the catalog (/AcroForm, /Outlines ...)
    // Written beside /Font inside the page's /Resources, for names the contents use, such as
    // /XObject, /Pattern or /Properties.
    std::string resources_extra = "";
    std::vector<std::string> more_objects = {}; // objects 6, 7, ...
};

// Objects: 1 catalog, 2 pages, 3 page, 4 font, 5 contents, then `more_objects` from 6 on.
void write_one_page(const fs::path& path, const OnePage& p)
{
    // The extra strings are pasted in verbatim, so a reference in them, such as "6 0 R", has to
    // agree with the place of that object in the list.
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R " + p.catalog_extra + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> " +
            p.resources_extra + " >> /Contents 5 0 R " + p.page_extra + " >>",
        kFont, fixtures::stream_object("", p.content)};
    // Appended behind the five fixed objects: more_objects[0] becomes object 6, more_objects[1]
    // object 7, and so on.
    objects.insert(objects.end(), p.more_objects.begin(), p.more_objects.end());
    fixtures::write_raw_pdf(path, objects);
}

// Checks the saved file at `path`: it passes when `where` is null, else it fails naming `where`.
void expect_saved_check(const fs::path& path, const umbraveil::RedactedFinder& finder, const char* where)
{
    // A null `where` is the passing case. Returning here keeps the null pointer away from the
    // message search below.
    if (!where) {
        EXPECT_NO_THROW(umbraveil::check_saved_file(path.string(), finder));
        return;
    }
    // The exception is caught by hand because its message matters: it has to name the right place,
    // and EXPECT_THROW would look only at the type.
    try {
        umbraveil::check_saved_file(path.string(), finder);
        // Reached only when the check returned without throwing, so a missed text is reported as a
        // failure of its own.
        ADD_FAILURE() << "nothing found";
    } catch (const std::runtime_error& e) {
        // A substring match, so a case may give just the part of the message that names the place.
        EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
    }
}

// One input page and what must be true of its redacted output. `gone` and `kept_in_file` are
// looked up in the uncompressed bytes of the file, `kept` in the text extracted from it, so a row
// can tell data stored in the file from text shown on the page.
struct LeakCase {
    const char* name;
    OnePage page;
    const char* category;                       // the counter that must have been credited
    std::vector<std::string> gone;              // nowhere in the output's bytes
    std::vector<std::string> kept;              // still in the output's text
    std::vector<std::string> kept_in_file = {}; // still in the output's bytes
};

// Holds no state of its own; it only gives the parameterised test its row type.
class LeakClosed : public ::testing::TestWithParam<LeakCase> {};

// Takes a row through the public entry point and then searches the output twice, as bytes and as
// text. Searching the bytes matters because a bookmark, a note or a field value can keep the data
// without showing it in the page's text.
TEST_P(LeakClosed, RedactedDataLeavesNoTraceInTheFile)
{
    const LeakCase& c = GetParam();
    // A directory per row name keeps the inputs and outputs of the rows apart.
    auto dir = fixtures::scratch_dir(std::string("leak-") + c.name);
    write_one_page(dir / "in.pdf", c.page);
    RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), fixtures::built_in_categories());
    // This must stop the test on failure: `detail` is the output's path after a success but the
    // failure message otherwise, and the reads below need a path.
    ASSERT_TRUE(r.success) << r.detail;
    // At least one, not an exact count, because a row may hold the same number in several places,
    // as the note lying over its data does.
    EXPECT_GE(r.stats.at(c.category), 1);
    // The uncompressed form is needed because text inside a deflated stream would not match a
    // plain byte search, and the checks for `gone` would then pass whatever the file held.
    const std::string bytes = fixtures::uncompressed_bytes(r.detail);
    const std::string text = fixtures::extract_text(r.detail);
    for (const auto& g : c.gone)
        EXPECT_EQ(bytes.find(g), std::string::npos) << g << " is still in the file";
    // Guards against redacting too much: an output with its page emptied would satisfy the `gone`
    // list but fail here.
    for (const auto& k : c.kept)
        EXPECT_NE(text.find(k), std::string::npos) << k << " was lost";
    // For structure that page text cannot show, such as a layer's /OFF list, which has to stay
    // while the text on that layer goes.
    for (const auto& k : c.kept_in_file)
        EXPECT_NE(bytes.find(k), std::string::npos) << k << " is no longer in the file";
}

// The picture of a widget or comment, holding the number a second time beside the /V or /Contents
// entry; both copies have to go. Its 200 by 20 box has the same size as the /Rect [72 600 272 620]
// that the rows give it, so it is drawn unscaled and the text at (2, 5) lands at (74, 605).
const std::string kFieldAppearance = fixtures::stream_object(
    "/Type /XObject /Subtype /Form /BBox [0 0 200 20] " + kFontRes, "/Tx BMC " + show(2, 5, "123-45-6789") + "EMC");

// The rows differ in where the number lives: in an annotation, a link target, a bookmark, a layer
// that is off or prints only, or a form. In the last row the two scalings cancel: 2 from /Matrix
// times 0.5 from cm is 1, so text at (36, 350) in the form is at (36, 350) on the page, and a box
// placed with only one of them would miss it. In note_over_data the note must go whole, "Ask Jane"
// included. Row names become test names, so they use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, LeakClosed,
    ::testing::Values(
        LeakCase{"form_field",
                 {show(72, 700, "Form below"),
                  "/Annots [6 0 R]",
                  "/AcroForm << /Fields [6 0 R] >>",
                  "",
                  {"<< /Type /Annot /Subtype /Widget /FT /Tx /T (ssn) /V (123-45-6789) /Rect [72 600 272 620] "
                   "/P 3 0 R /AP << /N 7 0 R >> >>",
                   kFieldAppearance}},
                 "SSN",
                 {"123-45-6789"},
                 {"Form below"}},
        LeakCase{"free_text_comment",
                 {show(72, 700, "Comment below"),
                  "/Annots [6 0 R]",
                  "",
                  "",
                  {"<< /Type /Annot /Subtype /FreeText /Rect [72 600 272 620] /Contents (123-45-6789) "
                   "/DA (/Helv 12 Tf 0 g) /AP << /N 7 0 R >> >>",
                   kFieldAppearance}},
                 "SSN",
                 {"123-45-6789"},
                 {"Comment below"}},
        LeakCase{"note_over_data",
                 {show(72, 700, "SSN 123-45-6789") + show(72, 650, "Other line"),
                  "/Annots [6 0 R 7 0 R]",
                  "",
                  "",
                  {"<< /Type /Annot /Subtype /Text /Rect [110 695 130 715] /Contents (Ask Jane about 123-45-6789) "
                   "/Popup 7 0 R >>",
                   "<< /Type /Annot /Subtype /Popup /Parent 6 0 R /Rect [300 600 500 700] >>"}},
                 "SSN",
                 {"123-45-6789", "Ask Jane"},
                 {"SSN", "Other line"}},
        LeakCase{"link_over_address",
                 {show(72, 700, "Mail jane.doe@example.com today"),
                  "/Annots [6 0 R]",
                  "",
                  "",
                  {"<< /Type /Annot /Subtype /Link /Rect [100 695 210 712] /Border [0 0 0] "
                   "/A << /S /URI /URI (mailto:jane.doe@example.com) >> >>"}},
                 "Email",
                 {"jane.doe@example.com"},
                 {"Mail", "today"}},
        LeakCase{"bookmark_title",
                 {show(72, 700, "SSN 123-45-6789"),
                  "",
                  "/Outlines 6 0 R",
                  "",
                  {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                   "<< /Title (Jane Doe 123-45-6789) /Parent 6 0 R /Dest [3 0 R /Fit] >>"}},
                 "SSN",
                 {"123-45-6789"},
                 {"SSN"}},
        LeakCase{"note_elsewhere_quoting_data",
                 {show(72, 700, "SSN 123-45-6789"),
                  "/Annots [6 0 R]",
                  "",
                  "",
                  {"<< /Type /Annot /Subtype /Text /Rect [500 100 520 120] /Contents (Copy: 123-45-6789) >>"}},
                 "SSN",
                 {"123-45-6789", "Copy:"},
                 {"SSN"}},
        LeakCase{"text_on_hidden_layer",
                 {show(72, 650, "Visible line") + "/OC /oc1 BDC\n" + show(72, 700, "SSN 123-45-6789") + "EMC\n",
                  "",
                  "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>",
                  "/Properties << /oc1 6 0 R >>",
                  {"<< /Type /OCG /Name (Hidden notes) >>"}},
                 "SSN",
                 {"123-45-6789"},
                 {"Visible line"},
                 {"/OFF"}},
        LeakCase{"text_shown_when_a_layer_is_switched_off",
                 {show(72, 650, "Visible line") + "/OC /oc1 BDC\n" + show(72, 700, "SSN 123-45-6789") + "EMC\n",
                  "",
                  "/OCProperties << /OCGs [6 0 R] /D << /ON [6 0 R] >> >>",
                  "/Properties << /oc1 7 0 R >>",
                  {"<< /Type /OCG /Name (Draft) >>", "<< /Type /OCMD /OCGs [6 0 R] /P /AllOff >>"}},
                 "SSN",
                 {"123-45-6789"},
                 {"Visible line"}},
        LeakCase{"text_shown_only_in_print",
                 {show(72, 650, "Visible line") + "/OC /oc1 BDC\n" + show(72, 700, "SSN 123-45-6789") + "EMC\n",
                  "",
                  "/OCProperties << /OCGs [6 0 R] /D << /AS [<< /Event /View /OCGs [6 0 R] /Category [/View] >> "
                  "<< /Event /Print /OCGs [6 0 R] /Category [/Print] >>] >> >>",
                  "/Properties << /oc1 6 0 R >>",
                  {"<< /Type /OCG /Name (Print only) /Usage << /View << /ViewState /OFF >> "
                   "/Print << /PrintState /ON >> >> >>"}},
                 "SSN",
                 {"123-45-6789"},
                 {"Visible line"},
                 {"/PrintState"}},
        LeakCase{"form_with_matrix_under_scaled_cm",
                 {"q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q\n",
                  "",
                  "",
                  "/XObject << /Fm0 6 0 R >>",
                  {fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                           "/Matrix [2 0 0 2 0 0] " +
                                               kFontRes,
                                           show(36, 350, "SSN 123-45-6789 in a form"))}},
                 "SSN",
                 {"123-45-6789"},
                 {"in a form"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Objects 3 and 6 are two pages that both draw content stream 5. Redacting one page must neither
// leave the other with the old text nor cost it the line that should stay.
TEST(VerifiedRedaction, PagesSharingOneContentStreamAreEachRedacted)
{
    auto dir = fixtures::scratch_dir("shared-contents");
    fixtures::write_raw_pdf(
        dir / "in.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes + " /Contents 5 0 R >>", kFont,
         fixtures::stream_object("", show(72, 700, "SSN 123-45-6789") + show(72, 650, "Keep me")),
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes + " /Contents 5 0 R >>"});
    RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(r.success) << r.detail;
    // The file stores the number once but shows it twice, and the count goes by page: one for each
    // of the two.
    EXPECT_EQ(r.stats.at("SSN"), 2);
    const std::string text = fixtures::extract_text(r.detail);
    EXPECT_EQ(text.find("123-45-6789"), std::string::npos);
    // The position of the first copy is kept so that the next search can start one character after
    // it. A hit there must be a second copy, which is the line on the other page.
    const auto first = text.find("Keep me");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("Keep me", first + 1), std::string::npos) << "the second page lost its other text";
}

TEST(VerifiedRedaction, TextThatSurvivesApplyingFailsTheFile)
{
    // MuPDF does not filter the insides of tiling patterns, so text drawn by one stays on the
    // page under the black box. The run must notice and refuse to report success.
    auto dir = fixtures::scratch_dir("check-fails");
    // The page's own contents have no text operator; they fill the whole page with pattern /P0.
    // One pattern cell is 612 by 792, the size of the page, so the cell's text appears once, at
    // (72, 700).
    write_one_page(dir / "in.pdf", {"/Pattern cs /P0 scn 0 0 612 792 re f\n",
                                    "",
                                    "",
                                    "/Pattern << /P0 6 0 R >>",
                                    {fixtures::stream_object("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                                             "/BBox [0 0 612 792] /XStep 612 /YStep 792 " +
                                                                 kFontRes,
                                                             show(72, 700, "SSN 123-45-6789"))}});
    // A reason written on the box is read back as ours only when its place reads exactly so: the
    // glyphs left under it fail the page all the same.
    for (const char* reason : {"", "(b)(6)", "123-45-6789"}) {
        // Declared inside the loop, so the count below covers one run only. The callback holds it
        // by reference, and it outlives the call to redact.
        std::vector<std::string> log;
        umbraveil::RedactionOptions options = fixtures::built_in_categories();
        options.log = [&](const std::string& m) { log.push_back(m); };
        // Three kinds of reason: none, an ordinary one, and one that is itself the redacted
        // number. With the last, the text written on the box cannot be told from the data it
        // covers.
        options.reasons.fallback = reason;
        RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), options);
        EXPECT_FALSE(r.success) << reason;
        // rfind from position 0 can match only at the start, so this tests the beginning of the
        // message and leaves its ending free.
        EXPECT_EQ(r.detail.rfind("Redaction failed: page 1 ", 0), 0u) << r.detail;
        // The output would have stood beside the input under this name. A failed run must leave
        // nothing there that could be taken for a finished file.
        EXPECT_FALSE(fs::exists(dir / "in_anonymized.pdf"));
        // A reason equal to the redacted number is left off the box, and the log says so: the
        // opening line plus that one makes 2. The other two reasons give just the opening line.
        EXPECT_EQ(log.size(), std::string(reason) == "123-45-6789" ? 2u : 1u)
            << "nothing after the opening line but a reason left off";
    }
}

TEST(VerifiedRedaction, NoOlderRevisionSurvives)
{
    // An incremental update rewrote the page; the first revision still holds the old text.
    auto dir = fixtures::scratch_dir("revisions");
    write_one_page(dir / "in.pdf", {show(72, 700, "Old: SSN 123-45-6789")});
    std::string file = fixtures::read_file(dir / "in.pdf");
    // Skips the 10 characters of "startxref\n", so `prev` begins with the offset of the first
    // cross-reference table. What follows the digits does no harm, since stoul stops at the first
    // character that is not a digit.
    const auto prev = file.substr(file.rfind("startxref\n") + 10);
    const std::string update = fixtures::stream_object("", show(72, 700, "New: SSN 123-45-6789"));
    // Taken before anything is appended: the new object 5 starts exactly at the old end of the
    // file, and the new table has to point there.
    const std::size_t offset = file.size();
    file += "5 0 obj\n" + update + "\nendobj\n";
    // Measured after the object is appended and before the table is, because startxref must give
    // the byte where "xref" begins.
    const std::size_t xref = file.size();
    char entry[32];
    // A cross-reference entry has to be exactly 20 bytes: 10 digits of offset, a space, 5 of
    // generation, a space, "n", and a two-byte line end, here a space and a newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    // "5 1" means one entry starting at object 5, so this table replaces the contents alone.
    // Objects 1 to 4 are still found through /Prev in the first table. /Size is the highest object
    // number plus one, 6.
    file += "xref\n5 1\n" + std::string(entry) + "trailer\n<< /Size 6 /Root 1 0 R /Prev " +
            std::to_string(std::stoul(prev)) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // The temporary stream is flushed and closed at the end of this statement, so the whole file
    // is on disk before the engine opens it.
    std::ofstream(dir / "in.pdf", std::ios::binary) << file;

    RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(r.success) << r.detail;
    // One, not two: the superseded contents are not part of the page, so their number is not
    // counted. It still has to vanish from the file, as the byte searches below require.
    EXPECT_EQ(r.stats.at("SSN"), 1);
    const std::string raw = fixtures::read_file(r.detail);
    // An incremental save would add a second end marker after the first. When the first and the
    // last match are at the same place, nothing was appended.
    EXPECT_EQ(raw.find("%%EOF"), raw.rfind("%%EOF")) << "the output must be one revision";
    const std::string bytes = fixtures::uncompressed_bytes(r.detail);
    EXPECT_EQ(bytes.find("123-45-6789"), std::string::npos);
    // "Old:" is no redacted text, so no clean-up of copies would remove it. Its absence shows that
    // the superseded stream itself was dropped.
    EXPECT_EQ(bytes.find("Old:"), std::string::npos) << "the older revision survived";
    EXPECT_NE(fixtures::extract_text(r.detail).find("New:"), std::string::npos);
}

TEST(VerifiedRedaction, ThousandsOfRedactedTextsStillCleanBookmarks)
{
    // A long document redacts thousands of distinct texts; one pattern of them all is more than
    // the pattern compiler takes, which once failed the whole file.
    auto dir = fixtures::scratch_dir("many-texts");
    write_one_page(dir / "in.pdf", {show(72, 700, "x"),
                                    "",
                                    "/Outlines 6 0 R",
                                    "",
                                    {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                                     "<< /Title (Case 555-99-9999 of Jane) /Parent 6 0 R /Dest [3 0 R /Fit] >>"}});
    // The list is built by hand and given to the clean-up directly. The page shows only "x", so
    // the title can be matched only through these texts.
    umbraveil::RedactedTexts redacted;
    for (int i = 0; i < 10000; ++i) {
        char text[32];
        // The last four digits are i itself, so the 10000 texts are all different. The last one, i
        // = 9999, gives 555-99-9999, the number in the bookmark's title.
        std::snprintf(text, sizeof text, "555-%02d-%04d", i % 100, i);
        // The third argument asks for a match in the same letter case. Alternating it puts 5000
        // texts in each group, so both are large.
        redacted.add(text, "Custom Words", i % 2 == 0);
    }
    umbraveil::mupdf::Context ctx;
    umbraveil::mupdf::Document doc(ctx, (dir / "in.pdf").string());
    // An assertion that stops the test, because reading the title back says nothing once the
    // clean-up has thrown.
    ASSERT_NO_THROW(umbraveil::remove_hidden_copies(doc, umbraveil::RedactedFinder(redacted)));
    // Follows the path from the trailer to the first bookmark. The returned object still belongs
    // to the document and is not dropped here.
    pdf_obj* title = pdf_dict_getp(ctx, pdf_trailer(ctx, doc.pdf()), "Root/Outlines/First/Title");
    // Only the number is cut out of the title. The spaces on either side of it both stay, hence
    // the two in a row.
    EXPECT_STREQ(pdf_to_text_string(ctx, title), "Case  of Jane");
}

// Numbers and addresses are looked up among thousands of others: each is found in any layout,
// repeats and texts that share a beginning do not hide one another, and a near neighbour is not
// taken for one.
TEST(VerifiedRedaction, ManyRedactedNumbersAndAddressesAreEachFoundAndNothingElse)
{
    // Steps of 3 give 1000 numbers and 1000 addresses, for i = 0, 3, up to 2997. The values in
    // between are left out on purpose: they are the near neighbours that must not match.
    umbraveil::RedactedTexts redacted;
    for (int i = 0; i < 3000; i += 3) {
        char ssn[32], mail[32];
        std::snprintf(ssn, sizeof ssn, "555-%02d-%04d", i % 100, i);
        std::snprintf(mail, sizeof mail, "Person%d@Example.com", i);
        redacted.add(ssn, "SSN", false);
        redacted.add(ssn, "SSN", false); // the same number on another page
        redacted.add(mail, "Email", false);
    }
    // Stored with brackets and a space but looked up below as 555-010-1234, so the match has to go
    // by the digits and not by the layout.
    redacted.add("(555) 010-1234", "Phone", false);
    const umbraveil::RedactedFinder finder(redacted);
    // 1512 is a multiple of 3, so 555-12-1512 is in the list, while 555-13-1513 is one step on and
    // is not. person29 is not a multiple either, yet person291 and person297 begin with the same
    // characters, so a match on a shared beginning would show up here. The addresses are also
    // tried in lower and upper case, though they were added in mixed case.
    const struct {
        const char* text;
        bool held;
    } cases[] = {
        {"SSN 555-00-0000", true},        {"SSN 555000000", true},           {"SSN 555-97-2997", true},
        {"SSN 555-12-1512", true},        {"SSN 555-13-1513", false},        {"SSN 555-00-0001", false},
        {"call 555-010-1234", true},      {"call 555-010-1235", false},      {"mail person0@example.com", true},
        {"PERSON2997@EXAMPLE.COM", true}, {"person2998@example.com", false}, {"person29@example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(finder.holds(c.text), c.held) << c.text;
}

// One file as it might have been saved, and the place the check should name. The rows are filled
// by position, so the order of the fields matters here too.
struct SavedFileCase {
    const char* name;
    std::string content;                // the page's contents
    std::vector<std::string> more = {}; // objects 6, 7, ...
    std::string catalog_extra = "";
    const char* where = nullptr; // what the failure names; null: nothing is found
};

// googletest calls this to print the parameter and finds it by its namespace, so it has to stay in
// the same one as the struct. Without it, a failure would print the raw bytes of the row.
void PrintTo(const SavedFileCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries only the row type. Its test writes a file and checks it with no redaction in between, so
// what is found depends on the row alone.
class SavedFileCheck : public ::testing::TestWithParam<SavedFileCase> {};

// The check reads the file as any reader would, in every encoding a PDF string or stream uses,
// and does not mistake figures in drawing instructions, pictures or fonts for data.
TEST_P(SavedFileCheck, FindsRedactedTextsWhereverTheyAre)
{
    const SavedFileCase& c = GetParam();
    auto dir = fixtures::scratch_dir(std::string("saved-check-") + c.name);
    // The row's fields go into OnePage in another order: the two empty strings stand for the page
    // entries and the resources, which no row here needs.
    write_one_page(dir / "out.pdf", {c.content, "", c.catalog_extra, "", c.more});
    umbraveil::RedactedTexts redacted;
    // The category decides how loosely a text is matched. As an SSN this is also found as
    // 123456789, without its separators.
    redacted.add("123-45-6789", "SSN", false);
    redacted.add("jane.doe@example.com", "Email", false);
    // Case-sensitive, so "JOHN DOE" is not a match. A line break between the two words still is
    // one.
    redacted.add("John Doe", "Custom Words", true);
    expect_saved_check(dir / "out.pdf", umbraveil::RedactedFinder(redacted), c.where);
}

// Becomes object 6 and names object 7 as its only bookmark. Rows that use it must put the title
// second in `more`, and the failure then names object 7.
const std::string kOutline = "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>";

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedFileCheck,
    ::testing::Values(
        SavedFileCase{"page_text", show(72, 700, "SSN 123-45-6789"), {}, "", "the text of page 1"},
        SavedFileCase{"phrase_broken_over_lines",
                      show(72, 700, "Signed by John") + show(72, 686, "Doe today"),
                      {},
                      "",
                      "the text of page 1"},
        SavedFileCase{"case_sensitive_word_in_other_case", show(72, 700, "Signed by JOHN DOE"), {}, "", nullptr},
        SavedFileCase{"literal_string_with_escapes",
                      show(72, 700, "x"),
                      {kOutline, "<< /Title (Case \061\062\063-45-6789) /Parent 6 0 R >>"},
                      "/Outlines 6 0 R",
                      "object 7"},
        SavedFileCase{"hex_string",
                      show(72, 700, "x"),
                      {kOutline, "<< /Title <4A414E452E444F45406578616D706C652E636F6D> /Parent 6 0 R >>"},
                      "/Outlines 6 0 R",
                      "object 7"},
        SavedFileCase{"utf16_text_string",
                      show(72, 700, "x"),
                      {kOutline, "<< /Title <FEFF004A006F0068006E00200044006F0065> /Parent 6 0 R >>"},
                      "/Outlines 6 0 R",
                      "object 7"},
        SavedFileCase{"number_without_separators",
                      show(72, 700, "x"),
                      {"<< /FT /Tx /T (a) /V (123456789) >>"},
                      "/AcroForm << /Fields [6 0 R] >>",
                      "object 6"},
        SavedFileCase{"embedded_file_data",
                      show(72, 700, "x"),
                      {fixtures::stream_object("/Type /EmbeddedFile", "Notes: 123-45-6789")},
                      "/Names << /EmbeddedFiles << /Names [(a) << /Type /Filespec /F (a) /EF << /F 6 0 R >> >>] >> >>",
                      "the stream of object 6 (/EmbeddedFile)"},
        SavedFileCase{"utf16_metadata",
                      show(72, 700, "x"),
                      {fixtures::stream_object("/Type /Metadata /Subtype /XML",
                                               std::string("\xFE\xFF\0J\0a\0n\0e\0.\0D\0o\0e\0@\0e\0x\0a\0m"
                                                           "\0p\0l\0e\0.\0c\0o\0m",
                                                           42))},
                      "/Metadata 6 0 R",
                      "the stream of object 6 (/Metadata)"},
        SavedFileCase{"property_list_in_contents",
                      "/Span << /ActualText (123-45-6789) >> BDC EMC\n",
                      {},
                      "",
                      "the stream of object 5"},
        // Figures in drawing instructions, picture samples and font programs are no data.
        SavedFileCase{"figures_in_drawing_instructions", "123 45 6789 0 0 1 cm 1234 567 89 re f\n", {}, "", nullptr},
        SavedFileCase{"picture_and_font_bytes",
                      show(72, 700, "x"),
                      {fixtures::stream_object("/Type /XObject /Subtype /Image /Width 11 /Height 1 "
                                               "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                               "123-45-6789"),
                       fixtures::stream_object("/Length1 11", "123-45-6789")},
                      "/Extra [6 0 R 7 0 R]",
                      nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// The bytes that zlib gives back from a deflated stream, read to its end; nothing when they are
// not one.
std::string inflated(const std::string& packed)
{
    // Zeroing the struct matters: zlib reads the allocator fields in inflateInit, and null there
    // selects its own.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    // By default zlib declares its input pointer without const. inflate only reads through it, so
    // the caller's string is not changed.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char chunk[16384];
    int status = Z_OK;
    // Z_OK means there is more to do. The loop ends at Z_STREAM_END, at an error, or at
    // Z_BUF_ERROR when the input runs out early, so a truncated stream cannot keep it going.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this round wrote: with 384
        // bytes left of 16384, 16000 are added.
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    // Input left after the end of the stream counts as a failure too, so the result stands for all
    // the packed bytes and not just a valid beginning.
    return status == Z_STREAM_END && z.avail_in == 0 ? out : std::string();
}

// Reading a page back, its new content is deflated on another core and put in place before
// anything of the page is kept; the file comes out exactly as when it is deflated in place, and
// each page's content is zlib's own default deflating of bytes that draw what the page kept.
TEST(VerifiedRedaction, ContentDeflatedAsideGivesTheSameFile)
{
    const auto dir = fixtures::scratch_dir("deflated-aside");
    std::vector<fixtures::Page> pages;
    // Each page has a number and a telephone to redact and a third line to keep. The last digit
    // differs from page to page, so every page's contents are different.
    for (int i = 0; i < 3; ++i)
        pages.push_back({612,
                         792,
                         {{72, 72, "Claim " + std::to_string(i) + " for SSN 123-45-678" + std::to_string(i), 12},
                          {72, 100, "Call (555) 010-123" + std::to_string(i) + " about it", 12},
                          {72, 130, "Nothing else here", 12}}});
    fixtures::write_pdf(dir / "in.pdf", pages);
    // Indexed by the loop's bool: [0] holds the output deflated in place, [1] the one whose pages
    // were read back.
    std::string bytes[2];
    fs::path out;
    for (bool read_back : {false, true}) {
        umbraveil::RunTuning tuning;
        tuning.verify_pages = read_back;
        umbraveil::RedactionOptions options = fixtures::built_in_categories();
        // Both runs take the same input, so each gets its own output directory; the second would
        // otherwise write to the same place as the first.
        options.output_dir = (dir / (read_back ? "read-back" : "in-place")).string();
        fs::create_directories(options.output_dir);
        const RedactionResult r = umbraveil::redact_tuned((dir / "in.pdf").string(), options, tuning);
        ASSERT_TRUE(r.success) << r.detail;
        // Two redactions on each of 3 pages. The same total is expected of both runs, so reading
        // back must neither add to the count nor lose any.
        EXPECT_EQ(r.stats.at("Total Redactions"), 6);
        bytes[read_back] = fixtures::read_file(r.detail);
        // After the loop this is the output of the read-back run, the one examined below.
        out = r.detail;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the outputs differ";

    umbraveil::mupdf::Context context;
    fz_context* ctx = context.get();
    umbraveil::mupdf::Document doc(context, out.string());
    ASSERT_EQ(doc.page_count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        umbraveil::mupdf::Page page(doc, i);
        pdf_obj* contents = umbraveil::mupdf::call(ctx, [&] { return pdf_page_contents(ctx, page.pdf()); });
        // /Contents may also be an array of streams. The steps below read a single stream, so an
        // array stops the test here.
        ASSERT_TRUE(pdf_is_stream(ctx, contents));
        // Comparing pointers is enough, because MuPDF represents its predefined names by fixed
        // values. It also requires a single filter: an array of filters would not be equal.
        EXPECT_EQ(pdf_dict_get(ctx, contents, PDF_NAME(Filter)), PDF_NAME(FlateDecode));
        // The raw load returns the stream as stored, still deflated, which is what has to be
        // compared with zlib's output.
        umbraveil::mupdf::BufferPtr raw(
            ctx, umbraveil::mupdf::call(ctx, [&] { return pdf_load_raw_stream(ctx, contents); }));
        unsigned char* data = nullptr;
        // `data` points into the buffer and is valid only while `raw` lives; the next line makes a
        // copy.
        const std::size_t length = fz_buffer_storage(ctx, raw.get(), &data);
        const std::string packed(reinterpret_cast<const char*>(data), length);
        const std::string content = inflated(packed);
        // inflated returns an empty string for anything that is not one complete zlib stream, so
        // such contents stop the test here.
        ASSERT_FALSE(content.empty());
        // compressBound gives the largest size the result can have, and `size` goes in as that
        // limit. compress then overwrites it with the real length, to which the string is cut
        // below.
        uLongf size = compressBound(static_cast<uLong>(content.size()));
        std::string deflated(size, '\0');
        ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
                           reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size())),
                  Z_OK);
        deflated.resize(size);
        // Byte equality is stricter than unpacking to the same text: a different level or a stream
        // cut into blocks elsewhere would inflate alike and still fail here.
        EXPECT_TRUE(deflated == packed) << "not deflated as zlib deflates by default";

        // What the page draws, as another reader inflates and reads it.
        const auto text = fixtures::run_command("pdftotext -f " + std::to_string(i + 1) + " -l " +
                                                std::to_string(i + 1) + " " + fixtures::shell_quote(out) + " -");
        ASSERT_EQ(text.status, 0);
        // The last digit is left off so that one search covers the numbers of all three pages; the
        // telephone search below does the same.
        EXPECT_EQ(text.text.find("123-45-678"), std::string::npos) << text.text;
        EXPECT_EQ(text.text.find("010-123"), std::string::npos) << text.text;
        for (const std::string& kept :
             {"Claim " + std::to_string(i) + " for SSN", std::string("about it"), std::string("Nothing else here")})
            EXPECT_NE(text.text.find(kept), std::string::npos) << kept << " in " << text.text;
    }
}

// A file of many objects is searched on two cores, each taking every other object. It fails
// wherever the text is, and names the place a search in order meets first: a page before any
// object, then the object of the lowest number, whichever core found it.
TEST(VerifiedRedaction, ManyObjectsAreSearchedAsInOrder)
{
    // The pairs put one number in an odd object and one in an even object, so each half of the
    // search has something to find. Object 401 must win over 602, and 400 over 601, whichever half
    // finishes first. The space after each number ends it, so "object 400 " cannot match a longer
    // number.
    const struct {
        const char* name;
        std::vector<int> holding; // objects that carry the number; 0 for the page's text
        const char* where;
    } cases[] = {
        {"clean", {}, nullptr},
        {"odd_object", {601}, "object 601 "},
        {"even_object", {602}, "object 602 "},
        {"both_lowest_odd", {401, 602}, "object 401 "},
        {"both_lowest_even", {400, 601}, "object 400 "},
        {"last_object", {700}, "object 700 "},
        {"page_before_objects", {0, 7}, "the text of page 1"},
    };
    umbraveil::RedactedTexts redacted;
    redacted.add("123-45-6789", "SSN", false);
    // One finder serves all the cases, as the redacted text is the same and only its place
    // changes.
    const umbraveil::RedactedFinder finder(redacted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnePage page{show(72, 700, "Nothing here"), "", "", "", {}};
        // Numbering starts at 6 because write_one_page uses 1 to 5 itself, and it runs to 700 so
        // that the last_object case really is the last one.
        for (int num = 6; num <= 700; ++num) {
            const bool holds = std::find(c.holding.begin(), c.holding.end(), num) != c.holding.end();
            // Objects without the number get "none" in the same entry, so they differ from the
            // ones that hold it by that text alone.
            page.more_objects.push_back(std::string("<< /Type /Note /T (") + (holds ? "SSN 123-45-6789" : "none") +
                                        ") >>");
        }
        // The loop never reaches 0, so the marker for the page's text is handled on its own, by
        // replacing the contents.
        if (std::find(c.holding.begin(), c.holding.end(), 0) != c.holding.end())
            page.content = show(72, 700, "SSN 123-45-6789");
        const auto dir = fixtures::scratch_dir(std::string("many-objects-") + c.name);
        write_one_page(dir / "out.pdf", page);
        expect_saved_check(dir / "out.pdf", finder, c.where);
    }
}

// Whatever the clean-up before saving misses, the check of the saved file catches: the file
// fails, says where, and no output is kept.
TEST(VerifiedRedaction, WhatTheCleanUpMissesFailsTheFile)
{
    auto dir = fixtures::scratch_dir("saved-check-fails");
    write_one_page(dir / "in.pdf", {show(72, 700, "SSN 123-45-6789"),
                                    "",
                                    "/Outlines 6 0 R",
                                    "",
                                    {"<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
                                     "<< /Title (Case 123-45-6789) /Parent 6 0 R /Dest [3 0 R /Fit] >>"}});
    umbraveil::RunTuning tuning;
    // With this step off, the page is redacted as usual but the bookmark's title keeps the number,
    // leaving only the check of the saved file to catch it.
    tuning.remove_copies = false;
    const RedactionResult r = umbraveil::redact_tuned((dir / "in.pdf").string(), {}, tuning);
    EXPECT_FALSE(r.success);
    // The object's number is not part of the expectation; only the start of the message is
    // compared.
    EXPECT_EQ(r.detail.rfind("Redaction failed: the saved file still holds a redacted text in object ", 0), 0u)
        << r.detail;
    // Counts the directory's entries. A rejected output or a temporary file left behind would make
    // it more than 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "only the input is left";
}

// The saved file's check searches the text a page read back after applying instead of reading
// the saved page again only where nothing the page's drawing depends on has changed since; any
// change that could alter what the page shows makes it read the page itself.
struct ReadBackCase {
    const char* name;
    // Gets the open document after the page's text was kept and before the file is saved, so what
    // it alters goes into the saved file but not into the kept text.
    std::function<void(fz_context*, pdf_document*)> change; // made after the page was read
    bool same;                                              // the page read stands for the saved one
};

// Needed again for this row type, which holds a function that would otherwise print as raw bytes.
void PrintTo(const ReadBackCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries only the row type; check_reuse below does the work for both ways of reading.
class ReadBackReuse : public ::testing::TestWithParam<ReadBackCase> {};

// Box, resources and fonts come from the page tree; a form and a layer hang off them.
void write_read_back_fixture(const fs::path& path, const std::string& page_extra = "")
{
    // The cases address these objects by number: 2 the page tree node, 3 the page, 4 the font, 5
    // the contents, 6 the form, 7 the layer. The page has no /MediaBox or /Resources of its own
    // and takes both from object 2, so a change there alters the page while object 3 stays as it
    // was.
    fixtures::write_raw_pdf(
        path, {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [7 0 R] /D << /Order [7 0 R] >> >> >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] "
               "/Resources << /Font << /F1 4 0 R >> /XObject << /X1 6 0 R >> >> >>",
               "<< /Type /Page /Parent 2 0 R /Contents 5 0 R " + page_extra + " >>", kFont,
               fixtures::stream_object("", "BT /F1 12 Tf 72 700 Td (Plain words here) Tj ET\n"
                                           "/OC /L1 BDC q 1 0 0 1 72 600 cm /X1 Do Q EMC\n"),
               fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 300 50] "
                                       "/Resources << /Font << /F1 4 0 R >> >>",
                                       "BT /F1 12 Tf 0 10 Td (Inside a form) Tj ET"),
               "<< /Type /OCG /Name (Layer) >>"});
}

// Used by the cases that change what a stream draws. The object keeps its number, so whatever
// refers to it now gets the new data.
void replace_stream(fz_context* ctx, pdf_document* doc, int num, const char* data)
{
    pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), strlen(data));
    // The final 0 says the data is not compressed, so MuPDF also removes the /Filter that
    // deflate_stream had set. The document takes its own reference to the buffer, which is why the
    // local ones are dropped afterwards.
    pdf_update_stream(ctx, doc, ref, buf, 0);
    fz_drop_buffer(ctx, buf);
    pdf_drop_obj(ctx, ref);
}

// Held deflated, as a run holds the contents it rewrote, so that saving stores the same bytes.
void deflate_stream(fz_context* ctx, pdf_document* doc, int num)
{
    // Loads the stream decoded, so the data is deflated once and not on top of a filter it already
    // had.
    fz_buffer* plain = pdf_load_stream_number(ctx, doc, num);
    size_t length = 0;
    unsigned char* data = fz_new_deflated_data_from_buffer(ctx, &length, plain, FZ_DEFLATE_DEFAULT);
    // The buffer takes over `data` and frees it when it is dropped, so the array must not be freed
    // separately.
    fz_buffer* packed = fz_new_buffer_from_data(ctx, data, length);
    pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
    // The final 1 says the bytes are already compressed. MuPDF then leaves /Filter to the caller,
    // and without the next line a reader would take the deflated bytes for drawing instructions.
    pdf_update_stream(ctx, doc, ref, packed, 1);
    pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_drop_obj(ctx, ref);
    fz_drop_buffer(ctx, packed);
    fz_drop_buffer(ctx, plain);
}

pdf_obj* object(fz_context* ctx, pdf_document* doc, int num)
{
    return pdf_load_object(ctx, doc, num); // borrowed below: the document keeps it
}

// How the run came by the page's text: read back after its redactions were applied, or read
// for matching on a page that then had none.
enum class Reading { ReadBack, ReadForMatching };

// The order is the point: keep the page's text, change the document, save it, then check the saved
// file with the kept text at hand. Planting a false text at the end makes it visible whether the
// check used the kept text or read the page.
void check_reuse(const ReadBackCase& c, Reading reading)
{
    // The suffix keeps the two readings of one case in separate directories.
    const auto dir =
        fixtures::scratch_dir(std::string("read-back-") + c.name + (reading == Reading::ReadBack ? "" : "-matching"));
    write_read_back_fixture(dir / "in.pdf");
    umbraveil::mupdf::Context ctx;
    umbraveil::mupdf::Document doc(ctx, (dir / "in.pdf").string());
    // Done before the page is read, so the streams are already in the form that will be saved when
    // the text is kept.
    deflate_stream(ctx, doc.pdf(), 5);
    deflate_stream(ctx, doc.pdf(), 6);
    umbraveil::KnownPageTexts known;
    {
        // The page lives only in this block, so it is closed before the case changes the objects
        // it was loaded from.
        umbraveil::mupdf::Page page(doc, 0);
        if (reading == Reading::ReadBack) {
            // Flags 0 are also what the comparison with the saved page uses below; a text read
            // with other flags could differ from it.
            const auto text = umbraveil::mupdf::whole_page_text(page, 0);
            umbraveil::keep_known_text(known, ctx, doc.pdf(), 0, page.pdf()->obj, text.get());
        } else {
            // An output argument that the call requires; its value plays no part here.
            bool scanned = false;
            const umbraveil::PageText text = umbraveil::read_own_text(page, scanned);
            umbraveil::keep_unchanged_page_text(known, page, *text.native_text_page);
        }
    }
    // Has to hold before the change is made. If nothing had been kept, the cases that expect the
    // page to be read afresh would pass without testing anything.
    ASSERT_EQ(known.pages.count(0), 1u);
    c.change(ctx, doc.pdf());
    {
        const int fd = ::open((dir / "out.pdf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Writes to a descriptor that the test opened and closes itself, so the file is complete
        // before it is opened again below.
        umbraveil::save_document(doc, fd);
        ::close(fd);
    }
    if (c.same) {
        // What was kept is exactly what the check reads on the saved page.
        umbraveil::mupdf::Context saved_ctx;
        // Opened in a context of its own, so what is read comes from the saved file and not from
        // the changed document in memory.
        umbraveil::mupdf::Document saved(saved_ctx, (dir / "out.pdf").string());
        umbraveil::mupdf::Page page(saved, 0);
        EXPECT_EQ(known.pages[0].text.unpacked(),
                  umbraveil::checked_page_text(umbraveil::mupdf::whole_page_text(page, 0).get()));
        // Shows that the form's text is part of what was kept; otherwise the case that changes the
        // form would prove nothing.
        EXPECT_NE(known.pages[0].text.unpacked().find("Inside a form"), std::string::npos);
    }
    // The kept text now says the page shows a redacted name, which the file holds nowhere: the
    // check fails exactly when it takes the kept text for the page.
    known.pages[0].text = umbraveil::PackedText("John Doe");
    umbraveil::RedactedTexts redacted;
    redacted.add("John Doe", "Custom Words", false);
    const umbraveil::RedactedFinder finder(redacted);
    // An exception means that the planted "John Doe" was searched, so the kept text was used. No
    // exception means that the page itself was read, where the name does not occur.
    if (c.same)
        EXPECT_THROW(umbraveil::check_saved_file((dir / "out.pdf").string(), finder, &known), std::runtime_error);
    else
        EXPECT_NO_THROW(umbraveil::check_saved_file((dir / "out.pdf").string(), finder, &known));
}

TEST_P(ReadBackReuse, OnlyAnUnchangedPageIsTakenAsRead)
{
    // The verdict may not depend on how the text was obtained, so each case runs with both
    // readings.
    for (Reading reading : {Reading::ReadBack, Reading::ReadForMatching}) {
        SCOPED_TRACE(reading == Reading::ReadBack ? "read back" : "read for matching");
        check_reuse(GetParam(), reading);
    }
}

// The one change that keeps `same` true gives the form an equal copy of the font. The others each
// alter something the page's drawing depends on: contents, form, font, inherited box, layer state
// or annotations. Some lie outside the page's own dictionary, so comparing that dictionary alone
// would not notice them.
INSTANTIATE_TEST_SUITE_P(
    ReadBack, ReadBackReuse,
    ::testing::Values(ReadBackCase{"unchanged", [](fz_context*, pdf_document*) {}, true},
                      // Renumbering and merging equal objects change no value.
                      ReadBackCase{"merged copy of the font",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       // The copy becomes a new object, and the reference to it is
                                       // handed on to the _drop call below, which releases it. The
                                       // page keeps font 4 while the form uses its twin.
                                       pdf_obj* copy =
                                           pdf_add_object_drop(ctx, doc, pdf_copy_dict(ctx, object(ctx, doc, 4)));
                                       pdf_dict_putp_drop(ctx, object(ctx, doc, 6), "Resources/Font/F1", copy);
                                   },
                                   true},
                      ReadBackCase{"contents",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       replace_stream(ctx, doc, 5, "BT /F1 12 Tf 72 700 Td (Other words here) Tj ET");
                                   },
                                   false},
                      ReadBackCase{"a form it draws",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       // "fork" in place of "form" changes one letter and keeps
                                       // the length, so comparing sizes would not notice it.
                                       replace_stream(ctx, doc, 6, "BT /F1 12 Tf 0 10 Td (Inside a fork) Tj ET");
                                   },
                                   false},
                      ReadBackCase{"the font",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       // The characters stay the same and only the font's name
                                       // changes. That is enough to make the page be read again.
                                       pdf_dict_put_name(ctx, object(ctx, doc, 4), PDF_NAME(BaseFont), "Courier");
                                   },
                                   false},
                      ReadBackCase{"the box it inherits",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       // The inherited box shrinks to 300 by 300, which leaves the
                                       // line at y = 700 outside the page, though neither the
                                       // page's dictionary nor its contents were touched.
                                       pdf_obj* box = pdf_new_array(ctx, doc, 4);
                                       for (int v : {0, 0, 300, 300})
                                           pdf_array_push_int(ctx, box, v);
                                       pdf_dict_put_drop(ctx, object(ctx, doc, 2), PDF_NAME(MediaBox), box);
                                   },
                                   false},
                      ReadBackCase{"a layer switched off",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       // Only the catalog's layer settings change here; the page,
                                       // its contents and the form stay as they are. The array
                                       // passes to the _drop call, so it is not released
                                       // separately.
                                       pdf_obj* off = pdf_new_array(ctx, doc, 1);
                                       pdf_array_push_drop(ctx, off, pdf_new_indirect(ctx, doc, 7, 0));
                                       pdf_dict_putp_drop(ctx, pdf_trailer(ctx, doc), "Root/OCProperties/D/OFF", off);
                                   },
                                   false},
                      ReadBackCase{"an annotation added",
                                   [](fz_context* ctx, pdf_document* doc) {
                                       // The dictionary is filled before pdf_add_object_drop takes
                                       // it over; after that call only the reference in the array
                                       // stands for it.
                                       pdf_obj* annot = pdf_new_dict(ctx, doc, 3);
                                       pdf_dict_put(ctx, annot, PDF_NAME(Type), PDF_NAME(Annot));
                                       pdf_dict_put(ctx, annot, PDF_NAME(Subtype), PDF_NAME(Square));
                                       pdf_dict_put_rect(ctx, annot, PDF_NAME(Rect), fz_make_rect(10, 10, 50, 50));
                                       pdf_obj* annots = pdf_new_array(ctx, doc, 1);
                                       pdf_array_push_drop(ctx, annots, pdf_add_object_drop(ctx, doc, annot));
                                       pdf_dict_put_drop(ctx, object(ctx, doc, 3), PDF_NAME(Annots), annots);
                                   },
                                   false}),
    [](const ::testing::TestParamInfo<ReadBackCase>& row) {
        // googletest accepts only letters, digits and underscores in a test's name, and the names
        // here contain spaces: "the font" becomes "the_font".
        std::string name = row.param.name;
        // The cast to unsigned char is needed because isalnum is undefined for negative values,
        // which a plain char can have.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A page whose reading depends on more than can be compared keeps nothing: one with annotations
// (their drawing depends on the form and on appearances MuPDF makes), and a reading that kept
// ligatures whole, which the check's own reading splits into letters.
TEST(ReadBackReuse, KeepsNothingItCannotStandBehind)
{
    const auto dir = fixtures::scratch_dir("read-back-nothing");
    write_read_back_fixture(dir / "annotated.pdf", "/Annots [<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] >>]");
    // The /Differences entry makes code 65, the letter A, draw the "fi" ligature, so the string
    // "Aeld" shows as "field".
    fixtures::write_raw_pdf(dir / "ligature.pdf",
                            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + kFontRes + " /Contents 5 0 R >>",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                             "/Encoding << /Differences [65 /fi] >> >>",
                             fixtures::stream_object("", show(72, 700, "Aeld"))});
    // Each file has a single reason to be refused: the annotated page is read with flags 0, as the
    // check would, and the ligature page has no annotations.
    for (const auto& [file, flags] :
         {std::pair{"annotated.pdf", 0}, std::pair{"ligature.pdf", int(FZ_STEXT_PRESERVE_LIGATURES)}}) {
        umbraveil::mupdf::Context ctx;
        umbraveil::mupdf::Document doc(ctx, (dir / file).string());
        umbraveil::mupdf::Page page(doc, 0);
        const auto text = umbraveil::mupdf::whole_page_text(page, flags);
        umbraveil::KnownPageTexts known;
        // Refusing is silent: the call returns normally and adds no entry, so the proof is that
        // the map stays empty.
        umbraveil::keep_known_text(known, ctx, doc.pdf(), 0, page.pdf()->obj, text.get());
        EXPECT_TRUE(known.pages.empty()) << file;
    }
    // Read as the check reads it, the same ligature page is kept.
    umbraveil::mupdf::Context ctx;
    umbraveil::mupdf::Document doc(ctx, (dir / "ligature.pdf").string());
    umbraveil::mupdf::Page page(doc, 0);
    umbraveil::KnownPageTexts known;
    // The temporary text page lives until the end of this statement, which is long enough for the
    // call to take what it keeps.
    umbraveil::keep_known_text(known, ctx, doc.pdf(), 0, page.pdf()->obj,
                               umbraveil::mupdf::whole_page_text(page, 0).get());
    ASSERT_EQ(known.pages.count(0), 1u);
    // Flags 0 split the ligature into "f" and "i", so the kept text reads "field" in plain
    // letters, which a search for a redacted word could match.
    EXPECT_NE(known.pages[0].text.unpacked().find("field"), std::string::npos) << known.pages[0].text.unpacked();
}

} // namespace
