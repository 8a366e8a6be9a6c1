// Text that a reader sees on a page while the page's text layer does not say it: a picture pasted
// into a typed letter, digits drawn as outlines, glyphs whose Unicode is private use, and a
// scanner's invisible text layer that misread what its picture shows. Each output is checked
// with outside tools, as a person who wants the value back would look for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "ocr/RecognisedPage.h"
#include "ocr/UnexplainedInk.h"
#include "text/PageText.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

const std::vector<std::string> kTyped = {"Dear colleague, please find the form below.",
                                         "It was filled in by hand and scanned last week.",
                                         "Kind regards from the records office"};

std::vector<fixtures::Text> typed_lines()
{
    std::vector<fixtures::Text> texts;
    for (std::size_t i = 0; i < kTyped.size(); ++i)
        texts.push_back({72, 90 + 20.0f * float(i), kTyped[i], 12});
    return texts;
}

// A typed page in Helvetica whose ToUnicode map sends digits and the hyphen into the private use
// area, as some generators do with subset fonts; `line` is shown in larger type below the rest.
void write_private_use_digits(const fs::path& path, const std::string& line = "Employee SSN 234-56-7890")
{
    std::string content = "BT /F1 12 Tf\n";
    for (std::size_t i = 0; i < kTyped.size(); ++i)
        content += "1 0 0 1 72 " + fixtures::number(702 - 20.0 * double(i)) + " Tm (" + kTyped[i] + ") Tj\n";
    content += "/F1 16 Tf 1 0 0 1 72 600 Tm (" + line + ") Tj ET\n";
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                             "/CMapName /Private-UCS def /CMapType 2 def\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "2 beginbfrange <2D> <2D> <E02D> <30> <39> <E030> endbfrange\n"
                             "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    fixtures::write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 "
                                   "0 R >> >> /Contents 5 0 R >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                                   "/ToUnicode 6 0 R >>",
                                   fixtures::stream_object("", content), fixtures::stream_object("", cmap)});
}

// What Tesseract reads on the first page of a file drawn by poppler, or on the pictures that
// poppler's pdfimages takes out of it.
std::string read_render(const fs::path& pdf, const fs::path& dir)
{
    const fs::path png = dir / "render";
    fixtures::run_command("pdftoppm -r 200 -gray -png -singlefile " + fixtures::shell_quote(pdf) + " " +
                          fixtures::shell_quote(png));
    return fixtures::run_command("tesseract " + fixtures::shell_quote(png.string() + ".png") + " - 2>/dev/null").text;
}

std::string read_pictures(const fs::path& pdf, const fs::path& dir)
{
    fixtures::run_command("pdfimages -png " + fixtures::shell_quote(pdf) + " " + fixtures::shell_quote(dir / "img"));
    std::string read;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("img-", 0) == 0)
            read += fixtures::run_command("tesseract " + fixtures::shell_quote(entry.path()) + " - --psm 6").text;
    return read;
}

// The glyph outlines that `outlined` writes, one per glyph that has ink.
std::vector<std::string> glyph_outlines(const std::string& drawn)
{
    std::vector<std::string> glyphs;
    std::size_t at = 0;
    for (std::size_t end; (end = drawn.find("f\n", at)) != std::string::npos; at = end + 2)
        if (drawn.find(" l\n", at) < end || drawn.find(" c\n", at) < end)
            glyphs.push_back(drawn.substr(at, end + 2 - at));
    return glyphs;
}

// Label and digits drawn as outlines with a table rule running through the bottom of the item's
// box, as a form filled in by a drawing program and flattened.
const std::string kOutlinedLabel = fixtures::outlined("SSN", 72, 600, 16);
const std::string kOutlinedDigits = fixtures::outlined("456-78-9012", 120, 600, 16);
const std::string kCrossingRule = "0.5 w 60 598.5 m 420 598.5 l S";

struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;
    std::string kept, gone;
    bool in_pictures; // read the pictures pdfimages takes out as well as a render of the page
    // What else a reader could find in the output: what OCR reads of a render, and the page's
    // content, decoded.
    std::function<void(const std::string& read, const std::string& content)> also = nullptr;
};

class PicturesAndOutlines : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(PicturesAndOutlines, WhatAReaderSeesIsRedacted)
{
    const Case& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("unexplained_ink_") + c.name);
    const fs::path input = dir / "input.pdf";
    c.write(input);
    fs::create_directories(dir / "out");
    RedactionOptions options;
    options.output_dir = (dir / "out").string();
    std::vector<std::string> log;
    options.log = [&](const std::string& line) { log.push_back(line); };
    const RedactionResult result = RedactionEngine::redact(input.string(), options);

    ASSERT_TRUE(result.success) << result.detail;
    EXPECT_EQ(result.stats.at("SSN"), 1) << ::testing::PrintToString(log);
    // A typed page stays a typed page though OCR read its ink: the report counts it apart.
    EXPECT_EQ(result.stats.at("OCR Pages"), 0);
    ASSERT_EQ(result.report.pages.size(), 1u);
    EXPECT_TRUE(result.report.pages[0].pictures_read);
    EXPECT_FALSE(result.report.pages[0].read_by_ocr);
    EXPECT_EQ(log.at(1).rfind("  Pictures or drawn text without a text layer found", 0), 0u)
        << ::testing::PrintToString(log);
    EXPECT_EQ(log.at(2), "Page 1/1: applied 1 permanent redactions.") << ::testing::PrintToString(log);

    const std::string read =
        read_render(result.detail, dir) + (c.in_pictures ? read_pictures(result.detail, dir) : std::string());
    EXPECT_NE(read.find(c.kept), std::string::npos) << read;
    EXPECT_EQ(read.find(c.gone), std::string::npos) << read;
    const std::string text = fixtures::extract_text(result.detail);
    EXPECT_EQ(text.find(c.gone), std::string::npos) << text;
    if (c.also) c.also(read, fixtures::uncompressed_bytes(result.detail));
}

INSTANTIATE_TEST_SUITE_P(
    Ink, PicturesAndOutlines,
    ::testing::Values(Case{"picture_on_a_text_page",
                           [](const fs::path& path) {
                               fixtures::Page page;
                               page.texts = typed_lines();
                               page.images.push_back({72, 200, 372, 260, {"Applicant: Rosa Feld", "SSN 321-54-9876"}});
                               fixtures::write_pdf(path, {page});
                           },
                           "Applicant", "9876", true},
                      // Turned a quarter by the page's /Rotate: the picture is read as the reader
                      // sees it, and the box lands on the pixels in the page's own coordinates.
                      Case{"picture_on_a_rotated_page",
                           [](const fs::path& path) {
                               fixtures::Page page;
                               page.texts = typed_lines();
                               page.rotate = 90;
                               page.images.push_back({72, 200, 372, 260, {"Applicant: Rosa Feld", "SSN 321-54-9876"}});
                               fixtures::write_pdf(path, {page});
                           },
                           "Applicant", "9876", true},
                      Case{"outline_digits",
                           [](const fs::path& path) {
                               fixtures::Page page;
                               page.texts = typed_lines();
                               page.extra_content = "0 g\n" + kOutlinedLabel + kOutlinedDigits + kCrossingRule + "\n";
                               fixtures::write_pdf(path, {page});
                           },
                           "SSN", "456-78-9012", false,
                           [](const std::string& read, const std::string& content) {
                               EXPECT_EQ(read.find_first_of("0123456789"), std::string::npos) << read;
                               // The label and the rule stay byte for byte; not one point of a
                               // digit's outline is left to draw it again from.
                               for (const std::string& glyph : glyph_outlines(kOutlinedLabel))
                                   EXPECT_NE(content.find(glyph), std::string::npos) << glyph;
                               EXPECT_NE(content.find(kCrossingRule), std::string::npos);
                               const std::vector<std::string> digits = glyph_outlines(kOutlinedDigits);
                               ASSERT_EQ(digits.size(), 11u);
                               for (const std::string& glyph : digits) {
                                   std::istringstream lines(glyph);
                                   for (std::string line; std::getline(lines, line);)
                                       if (line.size() > 2) {
                                           EXPECT_EQ(content.find(line), std::string::npos) << line;
                                       }
                               }
                           }},
                      Case{"private_use_glyphs", [](const fs::path& path) { write_private_use_digits(path); },
                           "Employee", "7890", false},
                      Case{"invisible_layer_misread",
                           [](const fs::path& path) {
                               const std::vector<std::string> shown = {
                                   "Payroll record for March", "Employee SSN 198-76-5432", "Approved by the office"};
                               std::vector<std::string> said = shown;
                               said[1] = "Employee SSN I98-76-5432";
                               fixtures::write_scanned_pdf(path, {shown}, true, {said});
                           },
                           "Payroll", "5432", true}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A text page whose only picture is a plain placeholder, with rules and boxes drawn as
// rectangles and a round bullet drawn as a shape, and one whose only unmapped glyph is a lone
// bullet, hold nothing to read: no OCR runs, and the page reads as it did.
TEST(UnexplainedInk, PlainPicturesRectanglesAndLoneSymbolsAreNotRead)
{
    const fs::path dir = fixtures::scratch_dir("unexplained_ink_plain");
    fixtures::Page page;
    page.texts = typed_lines();
    page.texts.push_back({72, 400, "SSN 078-05-1120", 12});
    page.images.push_back({72, 200, 372, 300});
    // Rules and a box, and a round bullet before the SSN's line.
    page.extra_content = "0 g 72 100 300 0.5 re f 72 120 200 40 re f 1 0 0 RG 72 180 m 300 180 l S\n"
                         "60 396 m 60 398.2 58.2 400 56 400 c 53.8 400 52 398.2 52 396 c 52 393.8 53.8 392 56 392 c "
                         "58.2 392 60 393.8 60 396 c f\n";
    fixtures::write_pdf(dir / "plain.pdf", {page});
    write_private_use_digits(dir / "bullet.pdf", "- Employee SSN on file");
    for (const char* name : {"plain.pdf", "bullet.pdf"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> log;
        RedactionOptions options;
        options.custom_words = {"Employee"};
        options.log = [&](const std::string& line) { log.push_back(line); };
        const RedactionResult result = RedactionEngine::redact((dir / name).string(), options);
        ASSERT_TRUE(result.success) << result.detail;
        EXPECT_EQ(result.stats.at("OCR Pages"), 0);
        EXPECT_EQ(result.stats.at("Total Redactions"), 1);
        EXPECT_EQ(log.at(1), "Page 1/1: applied 1 permanent redactions.") << ::testing::PrintToString(log);
    }
}

// Without the language data, a page whose picture needs reading fails the file with a message
// that says why, and nothing is written; a page with nothing to read needs no OCR and succeeds.
TEST(UnexplainedInk, PictureWithoutLanguageDataFailsTheFile)
{
    const fs::path dir = fixtures::scratch_dir("unexplained_ink_no_data");
    fixtures::Page picture, plain;
    picture.texts = plain.texts = typed_lines();
    picture.images.push_back({72, 200, 372, 260, {"SSN 321-54-9876"}});
    plain.images.push_back({72, 200, 372, 260});
    fixtures::write_pdf(dir / "picture.pdf", {picture});
    fixtures::write_pdf(dir / "plain.pdf", {plain});
    const char* old = std::getenv("UMBRAVEIL_OCR_LANGUAGES");
    const std::string kept = old ? old : "";
    setenv("UMBRAVEIL_OCR_LANGUAGES", "zzz", 1);
    fs::create_directories(dir / "out");
    RedactionOptions options;
    options.output_dir = (dir / "out").string();
    const RedactionResult failed = RedactionEngine::redact((dir / "picture.pdf").string(), options);
    const RedactionResult passed = RedactionEngine::redact((dir / "plain.pdf").string(), options);
    if (old)
        setenv("UMBRAVEIL_OCR_LANGUAGES", kept.c_str(), 1);
    else
        unsetenv("UMBRAVEIL_OCR_LANGUAGES");

    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.detail, "This PDF shows text in pictures or drawn shapes that only OCR can read, but Tesseract "
                             "OCR language data (zzz) was not found. Install Tesseract OCR with the requested "
                             "language data, then restart Umbraveil.");
    EXPECT_TRUE(passed.success) << passed.detail;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1)
        << "only the page with nothing to read was written";
}

// The categories a user turns on are looked for in what OCR reads of a pasted picture as in the
// typed text; a name that only the picture shows to be a name is blacked out in the typed text
// too, and the saved file's check looks for it there.
TEST(UnexplainedInk, OptionalCategoriesAreFoundInPictures)
{
    const fs::path dir = fixtures::scratch_dir("unexplained_ink_optional");
    const fs::path input = dir / "input.pdf";
    fixtures::Page page;
    page.texts = typed_lines();
    page.texts.push_back({72, 420, "A copy went to Quist in March.", 12});
    page.images.push_back(
        {72, 200, 472, 290, {"Dear Walter Quist,", "IBAN DE89 3704 0044 0532 0130 00", "Server 192.168.10.4"}});
    fixtures::write_pdf(input, {page});
    fs::create_directories(dir / "out");
    RedactionOptions options =
        fixtures::only_categories({Category::Iban, Category::IpAddress, Category::Names, Category::SSN});
    options.output_dir = (dir / "out").string();
    std::vector<std::string> log;
    options.log = [&](const std::string& line) { log.push_back(line); };
    const RedactionResult result = RedactionEngine::redact(input.string(), options);

    ASSERT_TRUE(result.success) << result.detail;
    EXPECT_EQ(result.stats.at("iban"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(result.stats.at("ip"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(result.stats.at("names"), 2) << ::testing::PrintToString(log);
    EXPECT_EQ(result.stats.at("OCR Pages"), 0);
    const std::string read = read_render(result.detail, dir) + read_pictures(result.detail, dir);
    EXPECT_NE(read.find("IBAN"), std::string::npos) << read;
    for (const char* gone : {"Quist", "DE89", "0532", "192.168"})
        EXPECT_EQ(read.find(gone), std::string::npos) << gone << " in " << read;
    const std::string text = fixtures::extract_text(result.detail);
    EXPECT_EQ(text.find("Quist"), std::string::npos) << text;
    EXPECT_NE(text.find("went to"), std::string::npos) << text;
}

// A poster of about 35 by 28 inches: its charts (bars, pies, areas, axes) are no text and are not
// read, its outlined labels are, piece by piece at the resolution their size needs and in tiles
// of bounded size, and an item among the labels is still found and blacked out.
TEST(UnexplainedInk, LargePageIsReadOnlyWhereTextMayBe)
{
    const fs::path dir = fixtures::scratch_dir("unexplained_ink_poster");
    const fs::path input = dir / "poster.pdf";
    fixtures::write_pdf(input, {fixtures::chart_poster("Contact SSN 456-78-9012")});
    {
        mupdf::Context ctx;
        mupdf::Document doc(ctx, input.string());
        mupdf::Page page(doc, 0);
        bool scanned = true;
        const PageText text = read_own_text(page, scanned, false);
        ASSERT_FALSE(scanned);
        const fz_rect bounds = page.bounds();
        const std::vector<InkTile> tiles = plan_ink_tiles(text.ink, bounds);
        ASSERT_FALSE(tiles.empty());
        double read = 0;
        for (const InkTile& t : tiles) {
            const double w = double(t.area.x1 - t.area.x0) * t.dpi / 72, h = double(t.area.y1 - t.area.y0) * t.dpi / 72;
            EXPECT_LE(w * h, 2600.0 * 2600.0) << "a tile larger than a page at 300 dpi";
            read += (t.area.x1 - t.area.x0) * (t.area.y1 - t.area.y0);
            // The centres of the pies (panels B and E), in page space: no glyph is there.
            for (const fz_point pie : {fz_make_point(1290, 2016 - 500), fz_make_point(1290, 2016 - 1420)})
                EXPECT_FALSE(fz_is_point_inside_rect(pie, t.area)) << "a pie is read";
        }
        EXPECT_LT(read, 0.5 * (bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0)) << "most of the sheet is read";
    }
    fs::create_directories(dir / "out");
    RedactionOptions options;
    options.output_dir = (dir / "out").string();
    const RedactionResult result = RedactionEngine::redact(input.string(), options);
    ASSERT_TRUE(result.success) << result.detail;
    EXPECT_EQ(result.stats.at("SSN"), 1);
    EXPECT_EQ(result.stats.at("OCR Pages"), 0);
    EXPECT_TRUE(result.report.pages.at(0).pictures_read);
}

// Where ink is read: type at the resolution its height needs, a large picture in tiles whose own
// parts cover it once, and what overlaps read as one area.
TEST(UnexplainedInk, TilesFollowTheTypeAndBoundTheDrawing)
{
    const fz_rect page{0, 0, 2520, 2016};
    const auto run = [](float x, float y, float h, int glyphs) {
        std::vector<fz_rect> boxes;
        for (int i = 0; i < glyphs; ++i)
            boxes.push_back({x + float(i) * h * 0.7f, y, x + float(i) * h * 0.7f + h * 0.6f, y + h});
        return boxes;
    };
    struct Row {
        const char* name;
        InkSurvey survey;
        std::size_t tiles;
        int dpi;
    };
    const std::vector<Row> rows = {
        {"small print", {{}, run(100, 100, 8, 10), {}}, 1, kOcrDpi},
        {"a title", {{}, run(100, 100, 48, 10), {}}, 1, 100},
        {"24-point glyphs without Unicode", {{}, {}, run(100, 100, 24, 10)}, 1, 180},
        {"a title and small print apart",
         {{},
          [&] {
              std::vector<fz_rect> both = run(100, 100, 48, 10);
              for (const fz_rect& r : run(100, 400, 8, 10))
                  both.push_back(r);
              return both;
          }(),
          {}},
         2,
         100},
        {"a picture under small print", {{{90, 90, 400, 140}}, run(100, 100, 8, 10), {}}, 1, kOcrDpi},
        {"a poster-sized picture", {{{0, 0, 2520, 2016}}, {}, {}}, 30, kOcrDpi},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<InkTile> tiles = plan_ink_tiles(row.survey, page);
        ASSERT_EQ(tiles.size(), row.tiles);
        EXPECT_EQ(tiles.front().dpi, row.dpi);
        double owned = 0;
        for (const InkTile& t : tiles) {
            const double w = double(t.area.x1 - t.area.x0) * t.dpi / 72, h = double(t.area.y1 - t.area.y0) * t.dpi / 72;
            EXPECT_LE(std::max(w, h), 2560.5) << "a tile drawn larger than its bound";
            if (tiles.size() > 1 && row.survey.pictures.size() == 1) {
                owned += double(t.keep.x1 - t.keep.x0) * (t.keep.y1 - t.keep.y0);
                EXPECT_TRUE(fz_contains_rect(t.area, t.keep));
            }
        }
        if (row.tiles > 1 && row.survey.pictures.size() == 1) {
            EXPECT_NEAR(owned, 2520.0 * 2016.0, 1.0);
        }
    }
}

// Words read on tiles at any resolution come back in page pixels at the OCR resolution, each
// word from the one tile that owns its centre, each tile starting a block of its own.
TEST(UnexplainedInk, PiecesJoinWithEachWordOnce)
{
    // One line of two words, "AB" and "CD", at 150 dpi from the piece's origin.
    RecognisedPage line;
    line.symbols = {{10, 10, 20, 30, true, true, true, "A"},
                    {20, 10, 30, 30, false, false, false, "B"},
                    {100, 10, 110, 30, false, false, true, "C"},
                    {110, 10, 120, 30, false, false, false, "D"}};
    line.lines = {{10, 30, true, 10, 28, 120, 28}};
    line.words = {{10, 30}, {100, 120}};
    // Two tiles side by side reading the same line: the left owns points up to 72 (150 pixels
    // at 150 dpi from 0), the right the rest; "AB" lies in the left, "CD" straddles into the right
    // tile's overlap but is centred in the left as well, so the right tile takes nothing.
    const RecognisedPage joined = join_pieces({{0, 0, 150, {0, 0, 72, 100}, &line},
                                               {0, 0, 150, {72, 0, 200, 100}, &line},
                                               {100, 200, 150, fz_infinite_rect, &line}});
    std::string text;
    for (const Symbol& s : joined.symbols)
        text += (s.new_block ? "|" : s.new_word ? " " : "") + s.text;
    EXPECT_EQ(text, "|AB CD|AB CD");
    ASSERT_EQ(joined.lines.size(), 2u);
    ASSERT_EQ(joined.words.size(), 4u);
    // Doubled to 300 dpi, and moved by the third piece's origin.
    EXPECT_EQ(joined.symbols[0].left, 20);
    EXPECT_EQ(joined.symbols[4].left, 220);
    EXPECT_EQ(joined.symbols[4].top, 420);
    EXPECT_EQ(joined.lines[1].by1, 456);
    EXPECT_EQ(joined.words[3].right, 440);
}
