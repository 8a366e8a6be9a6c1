// Reading scanned pages: the hand-built OCR text page must behave like native text for search
// and text-in-rectangle, and whole documents of scans must come out redacted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MuPdf.h"
#include "OcrTextPage.h"
#include "PdfFixtures.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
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
    fz_quad quads[16];
    int marks[16];
    const char* n = needle.c_str();
    int count = mupdf::call(ctx, [&] { return fz_search_stext_page(ctx, text, n, marks, quads, 16); });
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
        fs::path ocr_source; // the page that OCR reads
        fs::path native;     // the same text as a text layer, for where each candidate lies
    };
    // The turned page is stored sideways with /Rotate 90, so it shows the lines upright at the
    // same places; a shown point (X, Y) is the stored point (Y, X).
    std::vector<fixtures::Page> upright(1), turned(1);
    turned[0].rotate = 90;
    for (std::size_t i = 0; i < kLines.size(); ++i) {
        const float baseline = 100 + 40.0f * i;
        upright[0].texts.push_back({60, baseline, kLines[i], 20});
        turned[0].extra_content +=
            "BT /F1 20 Tf 0 1 -1 0 " + std::to_string(baseline) + " 60 Tm (" + kLines[i] + ") Tj ET\n";
    }
    fixtures::write_pdf(dir / "upright.pdf", upright);
    fixtures::write_pdf(dir / "turned.pdf", turned);
    const std::vector<Case> cases = {{"scan", dir / "scan.pdf", dir / "upright.pdf"},
                                     {"upright", dir / "upright.pdf", dir / "upright.pdf"},
                                     {"turned", dir / "turned.pdf", dir / "turned.pdf"}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenPage ocr(c.ocr_source);
        mupdf::TextPage text = build_ocr_text_page(ocr.page, "eng", tessdata_dir());
        OpenPage native(c.native);
        mupdf::TextPage native_text = mupdf::whole_page_text(native.page, 0);

        const std::string all = page_text(ocr.ctx, text.get());
        for (const std::string& line : kLines)
            EXPECT_NE(all.find(line), std::string::npos) << all;

        for (const std::string& candidate : kCandidates) {
            SCOPED_TRACE(candidate);
            const std::vector<fz_rect> hits = search(ocr.ctx, text.get(), candidate);
            ASSERT_EQ(hits.size(), 1u);
            const std::vector<fz_rect> expected = search(native.ctx, native_text.get(), candidate);
            ASSERT_EQ(expected.size(), 1u);
            const fz_rect h = hits[0], e = expected[0];
            // OCR boxes hug the ink, native ones span the font's whole height: the same run of
            // glyphs, but the OCR box lies inside the native one and is at least cap-high.
            EXPECT_NEAR(h.x0, e.x0, 3);
            EXPECT_NEAR(h.x1, e.x1, 3);
            EXPECT_LE(e.y0 - 1, h.y0);
            EXPECT_LE(h.y1, e.y1 + 1);
            EXPECT_GE(h.y1 - h.y0, 12);
            EXPECT_EQ(copy_rectangle(ocr.ctx, text.get(), h), candidate);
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

EnabledTypes all_categories()
{
    return {{"SSN", true}, {"Phone", true}, {"Email", true}, {"Credit Cards", true}};
}

} // namespace

// A whole scanned document: its one page is read by OCR, both candidates are blacked out in the
// picture itself, and the rest of the page survives.
TEST(OcrRedaction, ScannedPageIsRedacted)
{
    const fs::path dir = fixtures::scratch_dir("ocr_redact");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {kLines});
    ScopedEnv languages("UMBRAVEIL_OCR_LANGUAGES", nullptr);
    const RedactionResult result = RedactionEngine::redact_pdf((dir / "scan.pdf").string(), all_categories(), {});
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
}

// Language data that cannot be reached, or that Tesseract cannot load, stops the document with
// a message for the user and leaves no output behind.
TEST(OcrRedaction, UnusableLanguageDataFailsTheDocument)
{
    const fs::path dir = fixtures::scratch_dir("ocr_no_data");
    fixtures::write_scanned_pdf(dir / "scan.pdf", {{"SSN: 123-45-6789"}});
    const fs::path data = dir / "tessdata";
    fs::create_directories(data);
    {
        std::FILE* f = std::fopen((data / "broken.traineddata").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not language data", f);
        std::fclose(f);
    }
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
        const RedactionResult result = RedactionEngine::redact_pdf((dir / "scan.pdf").string(), all_categories(), {});
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.detail.substr(0, c.message_start.size()), c.message_start) << result.detail;
    }
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        outputs += entry.path().extension() == ".pdf";
    EXPECT_EQ(outputs, 1);
}
