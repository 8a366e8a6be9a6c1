// Reading scanned pages: the hand-built OCR text page must behave like native text for search
// and text-in-rectangle, and whole documents of scans must come out redacted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DegradedScans.h"
#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "ocr/OcrReadAhead.h"
#include "ocr/OcrTextPage.h"
#include "run/RunTuning.h"
#include "text/PageText.h"
#include "text/TextSearch.h"
#include "umbraveil/PlanFile.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using fixtures::read_file;
using namespace umbraveil;

namespace {

const std::vector<std::string> kLines = {"Patient record", "SSN: 123-45-6789", "Mail jane.doe@example.com today"};
const std::vector<std::string> kCandidates = {"123-45-6789", "jane.doe@example.com"};

std::string tessdata_dir()
{
    if (auto dir = RedactionEngine::_find_tessdata("eng")) return *dir;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

// The first page of a file, open with its own context.
struct OpenPage {
    mupdf::Context ctx;
    mupdf::Document doc;
    mupdf::Page page;
    explicit OpenPage(const fs::path& path) : doc(ctx, path.string()), page(doc, 0) {}
};

// Every hit of `needle` on a text page, as rectangles.
std::vector<fz_rect> search(fz_context* ctx, fz_stext_page* text, const std::string& needle)
{
    fz_quad quads[64];
    int marks[64];
    const char* n = needle.c_str();
    int count = mupdf::call(ctx, [&] { return fz_search_stext_page(ctx, text, n, marks, quads, 64); });
    std::vector<fz_rect> rects;
    for (int i = 0; i < count; ++i)
        rects.push_back(fz_rect_from_quad(quads[i]));
    return rects;
}

std::string copy_rectangle(fz_context* ctx, fz_stext_page* text, fz_rect area)
{
    char* s = mupdf::call(ctx, [&] { return fz_copy_rectangle(ctx, text, area, 0); });
    std::string out = s ? s : "";
    fz_free(ctx, s);
    return out;
}

std::string page_text(fz_context* ctx, fz_stext_page* text)
{
    fz_buffer* buf = mupdf::call(ctx, [&] { return fz_new_buffer_from_stext_page(ctx, text); });
    mupdf::BufferPtr owner(ctx, buf);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(OcrTextPage, IsCompiledIn)
{
    EXPECT_TRUE(ocr_compiled_in());
}

// A scan read by OCR, and the same lines as native text on an upright and a turned page: OCR
// must find every candidate once, as one rectangle where the native text has it, and reading
// that rectangle back must give exactly the candidate.
TEST(OcrTextPage, HitsAreSingleRectanglesWhereTheTextIs)
{
    const fs::path dir = fixtures::scratch_dir("ocr_hits");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {kLines});
    struct Case {
        const char* name;
        fs::path ocr_source;  // the page that OCR reads
        fs::path native;      // the same text as a text layer, for where each candidate lies
        float sheet_turn = 0; // the scan's pixels turned clockwise about the page centre, in degrees
    };
    // The turned page is stored sideways with /Rotate 90, so it shows the lines upright at the
    // same places; a shown point (X, Y) is the stored point (Y, X).
    std::vector<fixtures::Page> upright(1), turned(1);
    turned[0].rotate = 90;
    for (std::size_t i = 0; i < kLines.size(); ++i) {
        const float baseline = 100 + 40.0f * float(i);
        upright[0].texts.push_back({60, baseline, kLines[i], 20});
        turned[0].extra_content +=
            "BT /F1 20 Tf 0 1 -1 0 " + std::to_string(baseline) + " 60 Tm (" + kLines[i] + ") Tj ET\n";
    }
    fixtures::write_pdf(dir / "upright.pdf", upright);
    fixtures::write_pdf(dir / "turned.pdf", turned);
    // Scans that came out of the feeder upside down or on their side: only the pixels are turned.
    fixtures::write_degraded_scan(dir / "upright.pdf", dir / "upside-down.pdf", {.name = "", .skew_degrees = 180});
    fixtures::write_degraded_scan(dir / "upright.pdf", dir / "sideways.pdf", {.name = "", .skew_degrees = 90});
    fixtures::write_degraded_scan(dir / "upright.pdf", dir / "other-side.pdf", {.name = "", .skew_degrees = 270});
    const std::vector<Case> cases = {{"scan", dir / "scan.pdf", dir / "upright.pdf"},
                                     {"upright", dir / "upright.pdf", dir / "upright.pdf"},
                                     {"turned", dir / "turned.pdf", dir / "turned.pdf"},
                                     {"scan upside down", dir / "upside-down.pdf", dir / "upright.pdf", 180},
                                     {"scan on its right side", dir / "sideways.pdf", dir / "upright.pdf", 90},
                                     {"scan on its left side", dir / "other-side.pdf", dir / "upright.pdf", 270}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenPage ocr(c.ocr_source);
        mupdf::TextPage text = build_ocr_text_page(ocr.page, "eng", tessdata_dir());
        OpenPage native(c.native);
        mupdf::TextPage native_text = mupdf::whole_page_text(native.page, 0);

        const std::string all = page_text(ocr.ctx, text.get());
        // A sheet turned on its side puts the first line's ascenders past the page edge.
        const bool on_side = c.sheet_turn == 90 || c.sheet_turn == 270;
        for (std::size_t i = on_side ? 1 : 0; i < kLines.size(); ++i)
            EXPECT_NE(all.find(kLines[i]), std::string::npos) << all;
        // The engine's own lookup agrees with MuPDF's search on what OCR built.
        for (const std::string& needle : {kLines[1], kLines[2], std::string("MAIL JANE"), std::string("e")}) {
            std::vector<fz_rect> engine;
            for (const auto& hit : text.search().find(needle))
                for (const PageRect& r : hit)
                    engine.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
            const std::vector<fz_rect> reference = search(ocr.ctx, text.get(), needle);
            ASSERT_EQ(engine.size(), reference.size()) << needle;
            for (std::size_t i = 0; i < engine.size(); ++i)
                EXPECT_TRUE(engine[i].x0 == reference[i].x0 && engine[i].y0 == reference[i].y0 &&
                            engine[i].x1 == reference[i].x1 && engine[i].y1 == reference[i].y1)
                    << needle;
        }

        for (const std::string& candidate : kCandidates) {
            SCOPED_TRACE(candidate);
            const std::vector<fz_rect> hits = search(ocr.ctx, text.get(), candidate);
            ASSERT_EQ(hits.size(), 1u);
            const std::vector<fz_rect> expected = search(native.ctx, native_text.get(), candidate);
            ASSERT_EQ(expected.size(), 1u);
            fz_rect h = hits[0], e = expected[0];
            EXPECT_EQ(copy_rectangle(ocr.ctx, text.get(), h), candidate);
            // Where the ink of a turned scan lies, and both boxes seen along its lines.
            const fz_rect bounds = ocr.page.bounds();
            const float cx = (bounds.x0 + bounds.x1) / 2, cy = (bounds.y0 + bounds.y1) / 2;
            e = fz_transform_rect(
                e, fz_concat(fz_concat(fz_translate(-cx, -cy), fz_rotate(c.sheet_turn)), fz_translate(cx, cy)));
            if (on_side) {
                std::swap(h.x0, h.y0);
                std::swap(h.x1, h.y1);
                std::swap(e.x0, e.y0);
                std::swap(e.x1, e.y1);
            }
            // OCR boxes hug the ink, native ones span the font's whole height: the same run of
            // glyphs, but the OCR box lies inside the native one and is at least cap-high.
            EXPECT_NEAR(h.x0, e.x0, 3);
            EXPECT_NEAR(h.x1, e.x1, 3);
            EXPECT_LE(e.y0 - 1, h.y0);
            EXPECT_LE(h.y1, e.y1 + 1);
            EXPECT_GE(h.y1 - h.y0, 12);
        }
    }
}

TEST(OcrTextPage, UnknownLanguageFails)
{
    const fs::path dir = fixtures::scratch_dir("ocr_bad_language");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {{"SSN: 123-45-6789"}});
    OpenPage open(dir / "scan.pdf");
    try {
        build_ocr_text_page(open.page, "xxx", tessdata_dir());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("xxx"), std::string::npos) << e.what();
    }
}

namespace {

// A folder of language data holding "broken", which Tesseract cannot load.
fs::path broken_language_data(const fs::path& dir)
{
    const fs::path data = dir / "tessdata";
    fs::create_directories(data);
    std::ofstream(data / "broken.traineddata") << "not language data";
    return data;
}

} // namespace

// A whole scanned document: its one page is read by OCR, both candidates are blacked out in the
// picture itself, and the rest of the page survives.
TEST(OcrRedaction, ScannedPageIsRedacted)
{
    const fs::path dir = fixtures::scratch_dir("ocr_redact");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {kLines});
    ScopedEnv languages("UMBRAVEIL_OCR_LANGUAGES", nullptr);
    const RedactionResult result =
        RedactionEngine::redact((dir / "scan.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(result.success) << result.detail;
    EXPECT_EQ(result.stats.at("OCR Pages"), 1);
    EXPECT_EQ(result.stats.at("SSN"), 1);
    EXPECT_EQ(result.stats.at("Email"), 1);
    EXPECT_EQ(result.stats.at("Total Redactions"), 2);

    OpenPage saved(result.detail);
    mupdf::TextPage text = build_ocr_text_page(saved.page, "eng", tessdata_dir());
    const std::string all = page_text(saved.ctx, text.get());
    for (const std::string& candidate : kCandidates)
        EXPECT_EQ(all.find(candidate), std::string::npos) << all;
    EXPECT_NE(all.find("Patient record"), std::string::npos) << all;

    // Finding and then applying gives the same file; so does a plan that went through a plan
    // file, which does not say how pages were read: applying works that out again.
    fs::create_directories(dir / "planned");
    umbraveil::RedactionOptions options;
    options.output_dir = (dir / "planned").string();
    const umbraveil::FindResult found = RedactionEngine::find((dir / "scan.pdf").string(), options);
    ASSERT_TRUE(found.success) << found.detail;
    EXPECT_TRUE(found.plan.pages[0].read_by_ocr);
    std::stringstream file;
    umbraveil::write_plan(file, {options.settings(), {found.plan}});
    const umbraveil::RedactionPlan reread = umbraveil::read_plan(file);
    for (const umbraveil::FilePlan& plan : {found.plan, reread.files.at(0)}) {
        std::vector<std::string> log;
        options.log = [&](const std::string& line) { log.push_back(line); };
        const RedactionResult applied = RedactionEngine::apply(plan, options.settings(), options);
        ASSERT_TRUE(applied.success) << applied.detail;
        EXPECT_EQ(read_file(applied.detail), read_file(result.detail));
        EXPECT_EQ(applied.stats, result.stats);
        EXPECT_EQ(log.at(1), "Page 1/1: applied 2 permanent redactions using OCR.");
        fs::remove(applied.detail);
    }
}

// Language data that cannot be reached, or that Tesseract cannot load, stops the document with
// a message for the user and leaves no output behind.
TEST(OcrRedaction, UnusableLanguageDataFailsTheDocument)
{
    const fs::path dir = fixtures::scratch_dir("ocr_no_data");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {{"SSN: 123-45-6789"}});
    const fs::path data = broken_language_data(dir);
    ScopedEnv prefix("TESSDATA_PREFIX", data.c_str());
    struct Case {
        const char* languages;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"qqq", "This PDF contains scanned image pages, but Tesseract OCR language data (qqq) was not found. "
                "Install Tesseract OCR with the requested language data, then restart Umbraveil."},
        {"broken", "OCR could not process a scanned page. Confirm that Tesseract OCR and its broken language data "
                   "are installed. Details: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages);
        ScopedEnv languages("UMBRAVEIL_OCR_LANGUAGES", c.languages);
        const RedactionResult result =
            RedactionEngine::redact((dir / "scan.pdf").string(), fixtures::built_in_categories());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.detail.substr(0, c.message_start.size()), c.message_start) << result.detail;
    }
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        outputs += entry.path().extension() == ".pdf";
    EXPECT_EQ(outputs, 1);
}

namespace {

// A scan of `width` by `height` points: one small grey picture that fills the page, no text.
fs::path scan_of_size(const fs::path& path, int width, int height, int picture_width = 2)
{
    const std::string w = std::to_string(width), h = std::to_string(height);
    std::string pixels = "\x10\x80\x80\x10";
    pixels.resize(2 * std::size_t(picture_width), '\x80');
    fixtures::write_raw_pdf(
        path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                   "] /Contents 4 0 R /Resources << /XObject << /Im0 5 0 R >> >> >>",
               fixtures::stream_object("", "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q"),
               fixtures::stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(picture_width) +
                                           " /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                       pixels)});
    return path;
}

} // namespace

// A scanned page that MuPDF cannot draw for Tesseract is a damaged page, named as such: nothing
// about it suggests that Tesseract is missing.
TEST(OcrRedaction, PageThatCannotBeDrawnIsNotBlamedOnTesseract)
{
    const fs::path dir = fixtures::scratch_dir("ocr_not_drawn");
    ScopedEnv languages("UMBRAVEIL_OCR_LANGUAGES", nullptr);

    // Wider than Tesseract can take (200 inches of a picture with 200 pixels to the inch).
    const RedactionResult huge = RedactionEngine::redact(scan_of_size(dir / "huge.pdf", 14400, 700, 40000).string(),
                                                         fixtures::built_in_categories());
    EXPECT_FALSE(huge.success);
    EXPECT_EQ(huge.detail, "Redaction failed: page 1 could not be drawn for OCR: at 200 dpi it would be more than "
                           "32767 pixels across");

    // Drawing runs out of memory: the page is read as text within the budget, but even drawn no
    // finer than its picture, 5000 pixels square, it needs some 25 MB.
    mupdf::Context small(16 << 20);
    mupdf::Document doc(small, scan_of_size(dir / "large.pdf", 7000, 7000).string());
    mupdf::Page page(doc, 0);
    try {
        extract_page_text(page, {});
        FAIL() << "the page was drawn";
    } catch (const OCRUnavailableError& e) {
        FAIL() << e.what();
    } catch (const PdfError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("page 1 could not be drawn for OCR: ", 0), 0u) << e.what();
    }
}

namespace {

// A picture as pdfimages writes it, a grey map (P5) or a colour one (P6) turned grey.
struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    unsigned char at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * std::size_t(width) + std::size_t(x)];
    }
};

Grey read_pnm(const fs::path& path)
{
    Grey g;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return g;
    int kind = 0, max = 0;
    if (std::fscanf(f, "P%d %d %d %d", &kind, &g.width, &g.height, &max) == 4 && std::fgetc(f) != EOF &&
        (kind == 5 || kind == 6)) {
        const std::size_t channels = kind == 6 ? 3 : 1;
        std::vector<unsigned char> raw(std::size_t(g.width) * std::size_t(g.height) * channels);
        if (std::fread(raw.data(), 1, raw.size(), f) == raw.size()) {
            g.pixels.resize(std::size_t(g.width) * std::size_t(g.height));
            for (std::size_t i = 0; i < g.pixels.size(); ++i) {
                std::size_t sum = 0;
                for (std::size_t c = 0; c < channels; ++c)
                    sum += raw[i * channels + c];
                g.pixels[i] = static_cast<unsigned char>(sum / channels);
            }
        } else {
            g = Grey{};
        }
    }
    std::fclose(f);
    return g;
}

} // namespace

// A scan with an invisible text layer, as OCR software writes it, is read by its text layer and
// its picture is read by OCR as well; the layer's glyph boxes are lower than the scanned glyphs,
// and what both find of one item is one redaction. The picture itself, taken out of the
// output by poppler's pdfimages, must have lost every pixel of the matched text, and Tesseract
// must read none of it there.
TEST(OcrRedaction, ScanWithATextLayerLosesTheInkOfTheMatch)
{
    const fs::path dir = fixtures::scratch_dir("ocr_text_layer");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {kLines}, true);
    const RedactionResult result =
        RedactionEngine::redact((dir / "scan.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(result.success) << result.detail;
    // Its text layer makes it a typed page; the picture is read as well, and counted apart.
    EXPECT_EQ(result.stats.at("OCR Pages"), 0);
    ASSERT_EQ(result.report.pages.size(), 1u);
    EXPECT_TRUE(result.report.pages[0].pictures_read);
    EXPECT_EQ(result.stats.at("SSN"), 1);
    EXPECT_EQ(result.stats.at("Email"), 1);

    fixtures::run_command("pdfimages '" + result.detail + "' '" + (dir / "img").string() + "'");
    const fs::path picture = fs::exists(dir / "img-000.pgm") ? dir / "img-000.pgm" : dir / "img-000.ppm";
    const Grey scan = read_pnm(picture);
    ASSERT_GT(scan.width, 0) << "pdfimages found no grey picture";
    // The scanned SSN: 20-point Helvetica at 200 dpi, baseline 140 pt from the top, its digits
    // from 112 to 226 pt across (the fixture's own layout). Every pixel there is blank or boxed.
    const double px = scan.width / 612.0;
    int ink = 0, blank = 0;
    for (int y = static_cast<int>(124 * px); y < static_cast<int>(144 * px); ++y)
        for (int x = static_cast<int>(113 * px); x < static_cast<int>(225 * px); ++x) {
            const unsigned char v = scan.at(x, y);
            ink += v > 16 && v < 200; // neither a redacted (solid) pixel nor paper
            blank += v >= 200;
        }
    EXPECT_EQ(ink, 0) << "pixels of the scanned SSN are left";
    const std::string read = fixtures::run_command("tesseract '" + picture.string() + "' - --psm 6").text;
    EXPECT_NE(read.find("Patient"), std::string::npos) << read;
    for (const char* gone : {"6789", "123-45", "jane", "example.com"})
        EXPECT_EQ(read.find(gone), std::string::npos) << gone << " read in: " << read;
}

// What OCR garbles is matched on OCR text only: the same garbled items in a page's own text layer
// are what the page says, and the built-in patterns judge them alone.
TEST(OcrRedaction, ToleranceAppliesToOcrTextOnly)
{
    const fs::path dir = fixtures::scratch_dir("ocr_tolerance");
    const std::vector<std::string> lines = {"SSN 123~45-6789 on file", "Mail jane. doe@example .com today",
                                            "Card 4111 1111 .1111 1111 kept"};
    std::vector<fixtures::Page> native(1);
    for (std::size_t i = 0; i < lines.size(); ++i)
        native[0].texts.push_back({60, 100 + 40.0f * float(i), lines[i], 20});
    fixtures::write_pdf(dir / "native.pdf", native);
    fixtures::write_scanned_pdf(dir / "scan.pdf", {lines});
    ScopedEnv languages("UMBRAVEIL_OCR_LANGUAGES", nullptr);

    const RedactionResult text =
        RedactionEngine::redact((dir / "native.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(text.success) << text.detail;
    EXPECT_EQ(text.stats.at("Total Redactions"), 0);
    const std::string kept = fixtures::extract_text(text.detail);
    for (const std::string& line : lines)
        EXPECT_NE(kept.find(line), std::string::npos) << line << " in\n" << kept;

    const RedactionResult scan = RedactionEngine::redact((dir / "scan.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(scan.success) << scan.detail;
    EXPECT_EQ(scan.stats.at("SSN"), 1);
    EXPECT_EQ(scan.stats.at("Email"), 1);
    EXPECT_EQ(scan.stats.at("Credit Cards"), 1);
    EXPECT_EQ(scan.stats.at("Total Redactions"), 3);
}

// On a scan, one item is one match however many patterns find it, and a table of payments
// keeps its receipt numbers, amounts and dates readable: the currency sign is no digit.
TEST(OcrRedaction, OneItemIsOneMatchAndAmountsStay)
{
    const fs::path dir = fixtures::scratch_dir("ocr_one_item");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {{"Call (617) 482-3910 today", "RCPT-20417  $ 412.50  03/14/2024",
                                                    "RCPT-20418  $ 97.15  03/15/2024"}});
    ScopedEnv languages("UMBRAVEIL_OCR_LANGUAGES", nullptr);
    const umbraveil::FindResult found = RedactionEngine::find((dir / "scan.pdf").string(), {});
    ASSERT_TRUE(found.success) << found.detail;
    std::vector<std::string> matches;
    for (const umbraveil::Match& m : found.plan.pages.at(0).matches)
        matches.push_back(std::string(umbraveil::category_key(m.category)) + " " + m.text);
    ASSERT_EQ(matches.size(), 1u) << ::testing::PrintToString(matches);
    EXPECT_EQ(matches[0].substr(0, 6), "Phone ");
    EXPECT_EQ(found.stats.at("Phone"), 1);
    EXPECT_EQ(found.stats.at("Total Redactions"), 1);
}

// Pages after a scan are read ahead, with OCR on more than one core, and typed pages before the
// first scan are read and matched in a second opening of the file; the run must report exactly
// what reading page after page reports: the same log lines in the same order, the same counts,
// the same text left in the output, and the same failure at the same page.
TEST(OcrRedaction, ReadingAheadChangesNothingARunReports)
{
    const fs::path dir = fixtures::scratch_dir("ocr_read_ahead");
    fixtures::write_pdf(dir / "text.pdf", {{612, 792, {{72, 72, "Typed page, SSN 078-05-1120", 12}}}});
    fixtures::write_scanned_pdf(dir / "scans.pdf", {{"Nothing to see"},
                                                    kLines,
                                                    {"Call 555-123-4567 now"},
                                                    {"SSN: 219-09-9999", "jo@example.org"},
                                                    {"Plain words only"}});
    // A typed page first and between the scans, so reading ahead starts mid-document and meets
    // pages that need no OCR.
    const std::string mixed = (dir / "mixed.pdf").string();
    ASSERT_EQ(fixtures::run_command(
                  "qpdf --empty --pages " + fixtures::shell_quote(dir / "text.pdf") + " " +
                  fixtures::shell_quote(dir / "scans.pdf") + " 1-3 " + fixtures::shell_quote(dir / "text.pdf") + " " +
                  fixtures::shell_quote(dir / "scans.pdf") + " 4-5 -- " + fixtures::shell_quote(mixed))
                  .status,
              0);
    const fs::path data = broken_language_data(dir);
    ScopedEnv prefix("TESSDATA_PREFIX", data.c_str());

    struct Run {
        RedactionResult result;
        std::vector<std::string> log;
        std::string text;
    };
    auto run = [&](bool ahead, const char* languages) {
        ScopedEnv language("UMBRAVEIL_OCR_LANGUAGES", languages);
        RunTuning tuning;
        tuning.ocr_read_ahead = ahead;
        tuning.find_ahead = ahead;
        Run r;
        RedactionOptions options;
        options.custom_words = {"Nothing"};
        options.output_dir = (dir / (std::string(ahead ? "ahead-" : "in-turn-") + languages)).string();
        options.log = [&](const std::string& line) { r.log.push_back(line); };
        fs::create_directories(options.output_dir);
        r.result = redact_tuned(mixed, options, tuning);
        if (r.result.success) {
            r.text = fixtures::extract_text(r.result.detail);
            r.result.detail = fs::path(r.result.detail).filename().string();
            r.log.back() = fs::path(r.log.back()).filename().string();
        }
        return r;
    };
    for (const char* languages : {"eng", "broken"}) {
        SCOPED_TRACE(languages);
        const Run in_turn = run(false, languages), ahead = run(true, languages);
        EXPECT_EQ(ahead.result.success, in_turn.result.success);
        EXPECT_EQ(ahead.result.detail, in_turn.result.detail);
        EXPECT_EQ(ahead.result.stats.values(), in_turn.result.stats.values());
        EXPECT_EQ(ahead.log, in_turn.log);
        EXPECT_EQ(ahead.text, in_turn.text);
        if (std::string(languages) == "eng") {
            EXPECT_TRUE(ahead.result.success) << ahead.result.detail;
            EXPECT_EQ(ahead.result.stats.at("OCR Pages"), 5);
            EXPECT_EQ(ahead.result.stats.at("Total Redactions"), 8) << ::testing::PrintToString(ahead.log);
        } else {
            EXPECT_FALSE(ahead.result.success);
        }
    }
}

// "OCR Pages" counts the scans alone: pages whose text layer decides them as typed stay typed
// though OCR reads their pictures (a logo, the threshold pages with a text over a picture), and
// the run report counts those apart. One document, so the whole table is one run, whose log
// words each page as its own kind.
TEST(OcrRedaction, OcrPagesCountScansAlone)
{
    struct Row {
        const char* name;
        fixtures::Page page;
        bool scan, pictures;
    };
    const auto page_with = [](std::vector<fixtures::Image> images, std::vector<fixtures::Text> texts) {
        return fixtures::Page{612, 792, std::move(texts), std::move(images)};
    };
    // 306 x 396 points is a quarter of the page; 612 x 190.08 is 0.24 of it. The pictures on the
    // typed threshold pages show a line, so that they are read; those of the scans are blank.
    const fixtures::Image quarter{0, 0, 306, 396}, point24{0, 0, 612, 190.08f};
    const fixtures::Image quarter_shown{0, 0, 306, 396, {"Site plan"}},
        point24_shown{0, 0, 612, 190.08f, {"Site plan"}};
    const std::vector<fixtures::Text> invoice = {{72, 200, "Invoice 2041 for the records office", 12},
                                                 {72, 220, "Amount due within thirty days of receipt", 12}};
    const std::vector<Row> rows = {
        {"typed invoice with an 80 x 60 pt logo", page_with({{72, 60, 152, 120, {"ACME"}}}, invoice), false, true},
        {"quarter picture, 20 characters in 4 words",
         page_with({quarter_shown}, {{72, 72, "ABCDE FGHIJ KLMNO PQRST", 10}}), false, true},
        {"0.24 picture, 5 characters", page_with({point24_shown}, {{72, 72, "ABCDE", 10}}), false, true},
        {"quarter picture, 19 characters", page_with({quarter}, {{72, 72, "ABCDEFGHIJKLMNOPQRS", 10}}), true, false},
        {"full-page scan with a short header", page_with({{0, 0, 612, 792}}, {{72, 72, "Scan 2024", 10}}), true, false},
        {"typed page without pictures", page_with({}, invoice), false, false},
        {"typed page with a blank picture", page_with({point24}, invoice), false, false},
    };
    const fs::path dir = fixtures::scratch_dir("ocr_pages_count");
    std::vector<fixtures::Page> pages;
    for (const Row& row : rows)
        pages.push_back(row.page);
    fixtures::write_pdf(dir / "table.pdf", pages);
    fs::create_directories(dir / "out");
    RedactionOptions options = fixtures::built_in_categories();
    options.output_dir = (dir / "out").string();
    std::vector<std::string> log;
    options.log = [&](const std::string& line) { log.push_back(line); };
    const RedactionResult result = RedactionEngine::redact((dir / "table.pdf").string(), options);
    ASSERT_TRUE(result.success) << result.detail;
    ASSERT_EQ(result.report.pages.size(), rows.size());

    int scans = 0, pictured = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        scans += rows[i].scan;
        pictured += rows[i].pictures;
        EXPECT_EQ(result.report.pages[i].read_by_ocr, rows[i].scan);
        EXPECT_EQ(result.report.pages[i].pictures_read, rows[i].pictures);
        const std::string line = "Page " + std::to_string(i + 1) + "/" + std::to_string(rows.size()) +
                                 ": no sensitive matches" + (rows[i].scan ? " after OCR." : ".");
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << ::testing::PrintToString(log);
    }
    EXPECT_EQ(result.stats.at("OCR Pages"), scans);
    EXPECT_EQ(result.report.pictures_read_pages(), pictured);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "  Pictures or drawn text without a text layer found; running local OCR (eng)..."),
              pictured)
        << ::testing::PrintToString(log);
}

// A letterhead: the same picture on every page is handed to Tesseract once a run, and what it
// shows is found on every page, where that page shows it. The same picture placed lower down is
// drawn into pixels of its own and read again: only pixels known to be the same are taken as
// read, since the page around a picture may add ink of its own.
TEST(OcrRedaction, RepeatedPictureIsReadOnce)
{
    const fs::path dir = fixtures::scratch_dir("ocr_letterhead");
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 4; ++i) {
        fixtures::Page p;
        p.texts = {{72, 300, "Letter page " + std::to_string(i + 1) + " from the records office", 12}};
        p.images = {{336, 24, 552, 84, {"ACME", "SSN 078-05-1120"}}};
        pages.push_back(p);
    }
    pages.back().images[0] = {336, 480, 552, 540, {"ACME", "SSN 078-05-1120"}};
    fixtures::write_pdf(dir / "letter.pdf", pages);

    {
        mupdf::Context ctx;
        mupdf::Document doc(ctx, (dir / "letter.pdf").string());
        std::vector<std::string> log;
        const LogCallback log_line = [&](const std::string& line) { log.push_back(line); };
        OcrReadAhead reader(doc, log_line, 2, false);
        for (int i = 0; i < doc.page_count(); ++i) {
            mupdf::Page page(doc, i);
            const PageText text = reader.text_of(page);
            EXPECT_NE(text.ink_text.find("078-05-1120"), std::string::npos) << i << ": " << text.ink_text;
        }
        EXPECT_EQ(reader.pictures_recognised(), 2);
    }
    RedactionOptions options = fixtures::built_in_categories();
    const FindResult found = RedactionEngine::find((dir / "letter.pdf").string(), options);
    ASSERT_TRUE(found.success) << found.detail;
    ASSERT_EQ(found.plan.pages.size(), 4u);
    for (const PagePlan& page : found.plan.pages) {
        SCOPED_TRACE(page.index);
        ASSERT_EQ(page.matches.size(), 1u);
        EXPECT_EQ(page.matches[0].category, Category::SSN);
        const float top = page.index == 3 ? 480 : 24;
        for (const PageRect& r : page.matches[0].rects) {
            EXPECT_GE(r.y0, top);
            EXPECT_LE(r.y1, top + 60);
        }
    }
}
