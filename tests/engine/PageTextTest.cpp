// When a page counts as a scan, how much of it images cover, and where language data is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "text/PageText.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::RedactionEngine;
namespace mupdf = umbraveil::mupdf;

namespace {

// The name is both the gtest row name and part of the scratch directory, so it must be unique in
// the table and hold only letters, digits and underscores.
struct ScanCase {
    const char* name;
    fixtures::Page page;
    bool image_found;
    double coverage;
    bool needs_ocr;
};

// An empty text adds no text entry at all, so the page has no text instead of an empty run. The
// defaults are letter size in points; the tiny page overrides them.
fixtures::Page page_with(std::vector<fixtures::Image> images, std::string text, float w = 612, float h = 792)
{
    fixtures::Page p;
    p.width = w;
    p.height = h;
    p.images = std::move(images);
    if (!text.empty()) p.texts.push_back({72, 72, std::move(text), 10});
    return p;
}

// 306 x 396 points is exactly a quarter of a letter page; 612 x 190.08 is 0.24 of it.
const fixtures::Image kQuarter{0, 0, 306, 396};
const fixtures::Image kPoint24{0, 0, 612, 190.08f};
const fixtures::Image kFull{0, 0, 612, 792};

class ScannedPageRule : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannedPageRule, DecidesByImagesTextAndWords)
{
    const ScanCase& c = GetParam();
    auto dir = fixtures::scratch_dir(std::string("scan-") + c.name);
    fixtures::write_pdf(dir / "p.pdf", {c.page});

    // Locals are destroyed in reverse order, so the page goes before its document and the document
    // before the context. Keep this order of declaration.
    mupdf::Context ctx;
    mupdf::Document doc(ctx, (dir / "p.pdf").string());
    mupdf::Page page(doc, 0);
    auto presence = umbraveil::page_image_presence(page);
    EXPECT_EQ(presence.image_found, c.image_found);
    // The tolerance absorbs rounding, since sides such as 190.08 and 79.2 have no exact float
    // value.
    EXPECT_NEAR(presence.coverage, c.coverage, 1e-4);
    // The native text alone: asking for the page text would also run OCR on the scans here.
    auto text = umbraveil::plain_text(mupdf::whole_page_text(page, 0));
    EXPECT_EQ(umbraveil::page_needs_ocr(page, text), c.needs_ocr);
}

// The rows sit on both sides of each limit. At a quarter covered, 19 letters still need OCR; 20
// letters (blanks not counted) need it in three words but not in four. At 0.24, even five letters
// are enough to skip it. Two full images give 1.0, not 2.0. An image starting at x 700 on a page
// 612 wide is found but covers 0. The tiny page gives 0.5 / 1.0 = 0.5, where dividing by its real
// area of 0.5 would give 1.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannedPageRule,
    ::testing::Values(
        ScanCase{"empty", page_with({}, ""), false, 0.0, false},
        ScanCase{"text_only", page_with({}, "Plain text page"), false, 0.0, false},
        ScanCase{"small_image_no_text", page_with({{0, 0, 61.2f, 79.2f}}, ""), true, 0.01, true},
        ScanCase{"scan_with_short_header", page_with({kFull}, "Scan 2024"), true, 1.0, true},
        ScanCase{"quarter_19_chars", page_with({kQuarter}, "ABCDEFGHIJKLMNOPQRS"), true, 0.25, true},
        ScanCase{"quarter_20_chars_3_words", page_with({kQuarter}, "ABCDEFG HIJKLMN OPQRST"), true, 0.25, true},
        ScanCase{"quarter_20_chars_4_words", page_with({kQuarter}, "ABCDE FGHIJ KLMNO PQRST"), true, 0.25, false},
        ScanCase{"point24_5_chars", page_with({kPoint24}, "ABCDE"), true, 0.24, false},
        ScanCase{"two_full_images", page_with({kFull, kFull}, ""), true, 1.0, true},
        ScanCase{"off_page_with_text", page_with({{700, 0, 800, 100}}, "Native text here"), true, 0.0, false},
        ScanCase{"off_page_no_text", page_with({{700, 0, 800, 100}}, ""), true, 0.0, true},
        // Half a square point of page: measured against the floor of 1.0.
        ScanCase{"tiny_page", page_with({{0, 0, 1, 0.5f}}, "", 1, 0.5f), true, 0.5, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Sets or unsets an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string before the change, because setenv may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was set but empty is restored as empty, not unset, since old_ then holds an
    // empty string.
    ~EnvVar()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(OcrLanguages, DefaultTrimAndPassThrough)
{
    // A null value stands for an unset variable. Blanks are trimmed at the ends only: those around
    // the plus sign stay, and so does the upper case.
    const std::vector<std::pair<const char*, std::string>> cases{
        {nullptr, "eng"}, {"", "eng"}, {"  \t ", "eng"}, {" eng+deu ", "eng+deu"}, {"eng + DEU", "eng + DEU"}};
    for (const auto& [value, expected] : cases) {
        EnvVar v("UMBRAVEIL_OCR_LANGUAGES", value);
        EXPECT_EQ(RedactionEngine::_ocr_languages(), expected) << (value ? value : "(unset)");
    }
}

void touch(const std::filesystem::path& p)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(FindTessdata, PrefixNamesTheDirectoryOrTheOneAbove)
{
    auto root = fixtures::scratch_dir("tessdata-prefix");
    touch(root / "direct" / "zqa.traineddata");
    touch(root / "above" / "tessdata" / "zqa.traineddata");

    {
        EnvVar p("TESSDATA_PREFIX", (root / "direct").c_str());
        EXPECT_EQ(RedactionEngine::_find_tessdata("zqa"), (root / "direct").string());
    }
    {
        EnvVar p("TESSDATA_PREFIX", (root / "above").c_str());
        EXPECT_EQ(RedactionEngine::_find_tessdata("zqa"), (root / "above" / "tessdata").string());
    }
    {
        // HOME points at the scratch root, so the tilde in the prefix must expand to that root for
        // the direct directory to be found.
        EnvVar home("HOME", root.c_str());
        EnvVar p("TESSDATA_PREFIX", "~/direct");
        EXPECT_EQ(RedactionEngine::_find_tessdata("zqa"), (root / "direct").string());
    }
    {
        // With no prefix set, nothing may be found, so this also needs a machine without language
        // data named zqa.
        EnvVar p("TESSDATA_PREFIX", nullptr);
        EXPECT_EQ(RedactionEngine::_find_tessdata("zqa"), std::nullopt);
    }
}

TEST(FindTessdata, AllLanguagesMustShareOneDirectory)
{
    auto root = fixtures::scratch_dir("tessdata-split");
    touch(root / "a" / "zqa.traineddata");
    touch(root / "a" / "tessdata" / "zqb.traineddata");
    // Each language could be found alone, zqa in the directory itself and zqb in its tessdata, but
    // no single directory holds both.
    EnvVar p("TESSDATA_PREFIX", (root / "a").c_str());
    EXPECT_EQ(RedactionEngine::_find_tessdata("zqa+zqb"), std::nullopt);
    // Empty pieces are dropped for the search; blanks are part of the name and are not trimmed.
    EXPECT_EQ(RedactionEngine::_find_tessdata("zqa++"), (root / "a").string());
    // Splitting at the plus sign leaves "zqa " and " zqa", and no file has a name with those
    // blanks.
    EXPECT_EQ(RedactionEngine::_find_tessdata("zqa + zqa"), std::nullopt);
    // A link to a regular file counts.
    std::filesystem::create_symlink(root / "a" / "zqa.traineddata", root / "a" / "zqc.traineddata");
    EXPECT_EQ(RedactionEngine::_find_tessdata("zqc"), (root / "a").string());
}

} // namespace
