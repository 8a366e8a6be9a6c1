// Text that a reader sees on a page while the page's text layer does not say it: a picture pasted
// into a typed letter, digits drawn as outlines, glyphs whose Unicode is private use, and a
// scanner's invisible text layer that misread what its picture shows. Each output is checked
// with outside tools, as a person who wants the value back would look for it.
#include <gtest/gtest.h>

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

// Fills the outlines of `text`'s Helvetica glyphs into a buffer as PDF path operators, the
// baseline starting at (x, y) in PDF space. C-style.
void outline_text(fz_context* ctx, fz_buffer* out, const char* text, float x, float y, float size)
{
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    fz_path* path = nullptr;
    float pen = x;
    fz_var(path);
    fz_var(pen);
    fz_try(ctx)
    {
        static const fz_path_walker walker = {
            [](fz_context* c, void* b, float px, float py) {
                fz_append_printf(c, static_cast<fz_buffer*>(b), "%g %g m\n", px, py);
            },
            [](fz_context* c, void* b, float px, float py) {
                fz_append_printf(c, static_cast<fz_buffer*>(b), "%g %g l\n", px, py);
            },
            [](fz_context* c, void* b, float x1, float y1, float x2, float y2, float x3, float y3) {
                fz_append_printf(c, static_cast<fz_buffer*>(b), "%g %g %g %g %g %g c\n", x1, y1, x2, y2, x3, y3);
            },
            [](fz_context* c, void* b) { fz_append_string(c, static_cast<fz_buffer*>(b), "h\n"); },
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        for (const char* p = text; *p; ++p) {
            const int gid = fz_encode_character(ctx, font, static_cast<unsigned char>(*p));
            path = fz_outline_glyph(ctx, font, gid, fz_pre_scale(fz_translate(pen, y), size, size));
            if (path) {
                fz_walk_path(ctx, path, &walker, out);
                fz_append_string(ctx, out, "f\n");
            }
            fz_drop_path(ctx, path);
            path = nullptr;
            pen += fz_advance_glyph(ctx, font, gid, 0) * size;
        }
    }
    fz_always(ctx)
    {
        fz_drop_path(ctx, path);
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

std::string outlined(const std::string& text, float x, float y, float size)
{
    mupdf::Context context;
    fz_context* ctx = context.get();
    mupdf::BufferPtr buffer(ctx, mupdf::call(ctx, [&] { return fz_new_buffer(ctx, 1024); }));
    fz_buffer* b = buffer.get();
    const char* t = text.c_str();
    mupdf::call(ctx, [&] { outline_text(ctx, b, t, x, y, size); });
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, b, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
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
const std::string kOutlinedLabel = outlined("SSN", 72, 600, 16);
const std::string kOutlinedDigits = outlined("456-78-9012", 120, 600, 16);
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
