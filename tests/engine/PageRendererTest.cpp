// Page pictures for the review preview: where a mark on the page lands in the picture, for pages
// rotated and cropped, and how the renderer fails.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "PdfFixtures.h"
#include "umbraveil/PageRenderer.h"

namespace fs = std::filesystem;
using umbraveil::PagePicture;
using umbraveil::PageRect;
using umbraveil::PageRenderer;

namespace {

// A black square drawn in PDF user space (y up, on the uncropped, unrotated page).
const std::string kSquare = "0 0 0 rg 100 600 50 40 re f\n";

struct Case {
    const char* name;
    int rotate;
    std::vector<float> crop;
    PageRect page;   // the page as shown, in points
    PageRect square; // where the square must appear on it, worked out by hand
};

// The page is 612 x 792 points. The crop box 50 100 550 700 moves the origin to (50, 100) and
// leaves 500 x 600; /Rotate turns the shown page clockwise.
const Case kCases[] = {
    {"plain", 0, {}, {0, 0, 612, 792}, {100, 152, 150, 192}},
    {"crop_rect_offset", 0, {50, 100, 550, 700}, {0, 0, 500, 600}, {50, 60, 100, 100}},
    {"rotate_90", 90, {}, {0, 0, 792, 612}, {600, 100, 640, 150}},
    {"rotate_270_cropped", 270, {50, 100, 550, 700}, {0, 0, 600, 500}, {60, 400, 100, 450}},
};

int grey(const PagePicture& p, int x, int y)
{
    const unsigned char* px = p.rgb.data() + (std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3;
    return (px[0] + px[1] + px[2]) / 3;
}

class PageRendererCases : public ::testing::TestWithParam<Case> {};

TEST_P(PageRendererCases, SquareLandsWhereThePageShowsIt)
{
    const Case& c = GetParam();
    const fs::path file = fixtures::scratch_dir(std::string("renderer-") + c.name) / "page.pdf";
    fixtures::Page page;
    page.extra_content = kSquare;
    page.rotate = c.rotate;
    page.crop_box = c.crop;
    fixtures::write_pdf(file, {page});

    PageRenderer renderer(file.string());
    ASSERT_EQ(renderer.page_count(), 1);
    const PageRect page_area = renderer.page_rect(0);
    EXPECT_FLOAT_EQ(page_area.x0, c.page.x0);
    EXPECT_FLOAT_EQ(page_area.y0, c.page.y0);
    EXPECT_FLOAT_EQ(page_area.width(), c.page.width());
    EXPECT_FLOAT_EQ(page_area.height(), c.page.height());

    for (const float scale : {0.5f, 1.37f}) {
        SCOPED_TRACE(scale);
        const PagePicture pic = renderer.render(0, scale);
        EXPECT_FLOAT_EQ(pic.scale, scale);
        EXPECT_EQ(pic.width, static_cast<int>(std::ceil(c.page.width() * scale - 0.01f)));
        EXPECT_EQ(pic.height, static_cast<int>(std::ceil(c.page.height() * scale - 0.01f)));
        ASSERT_EQ(pic.rgb.size(), std::size_t(pic.width) * std::size_t(pic.height) * 3);

        const auto px = [&](float pt, float origin) { return static_cast<int>(std::lround((pt - origin) * scale)); };
        const int x0 = px(c.square.x0, pic.area.x0), x1 = px(c.square.x1, pic.area.x0);
        const int y0 = px(c.square.y0, pic.area.y0), y1 = px(c.square.y1, pic.area.y0);
        for (int y = y0 + 2; y < y1 - 2; ++y)
            for (int x = x0 + 2; x < x1 - 2; ++x)
                ASSERT_LT(grey(pic, x, y), 40) << "inside the square at pixel " << x << "," << y;
        // Just outside every edge the page is white.
        for (int y = y0 + 2; y < y1 - 2; ++y) {
            EXPECT_GT(grey(pic, x0 - 3, y), 215);
            EXPECT_GT(grey(pic, x1 + 2, y), 215);
        }
        for (int x = x0 + 2; x < x1 - 2; ++x) {
            EXPECT_GT(grey(pic, x, y0 - 3), 215);
            EXPECT_GT(grey(pic, x, y1 + 2), 215);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageRendererCases, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PageRenderer, FailuresSayWhatWentWrong)
{
    const fs::path dir = fixtures::scratch_dir("renderer-failures");
    std::ofstream(dir / "noise.pdf") << "this is not a PDF at all";
    fixtures::write_pdf(dir / "two.pdf", {fixtures::Page{}, fixtures::Page{}});

    EXPECT_THROW(PageRenderer((dir / "missing.pdf").string()), umbraveil::PdfError);
    EXPECT_THROW(PageRenderer((dir / "noise.pdf").string()), umbraveil::PdfError);

    PageRenderer renderer((dir / "two.pdf").string());
    EXPECT_EQ(renderer.page_count(), 2);
    for (int index : {-1, 2}) {
        try {
            renderer.render(index, 1);
            ADD_FAILURE() << "page " << index << " rendered";
        } catch (const umbraveil::PdfError& e) {
            EXPECT_STREQ(e.what(), index < 0 ? "page 0 does not exist; the file has 2 page(s)"
                                             : "page 3 does not exist; the file has 2 page(s)");
        }
    }
    EXPECT_THROW(renderer.render(0, 0), umbraveil::PdfError);
    EXPECT_THROW(renderer.render(0, std::nanf("")), umbraveil::PdfError);
    // Still usable after a failure.
    EXPECT_EQ(renderer.render(1, 0.25f).width, 153);
}

// A picture without a width cannot be loaded; viewers leave it out and show the rest of the page.
TEST(PageRenderer, PictureThatCannotBeLoadedIsLeftOut)
{
    const fs::path file = fixtures::scratch_dir("renderer-broken-picture") / "broken.pdf";
    fixtures::write_raw_pdf(
        file, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im0 "
               "5 0 R >> >> >>",
               fixtures::stream_object("", "q 200 0 0 200 300 300 cm /Im0 Do Q\n" + kSquare),
               fixtures::stream_object("/Type /XObject /Subtype /Image /Height 4 /ColorSpace /DeviceGray "
                                       "/BitsPerComponent 8",
                                       std::string(16, '\0'))});
    const PagePicture picture = PageRenderer(file.string()).render(0, 1);
    EXPECT_LT(grey(picture, 125, 172), 10);  // the square
    EXPECT_GT(grey(picture, 400, 392), 245); // where the picture would be
}

// A TIFF of 60 by 30 grey pixels that states no resolution, a black block at columns 20 to 39 of
// rows 10 to 19, written by hand: tag, type, count and value per entry.
std::string small_tiff()
{
    const auto u16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    const auto u32 = [&](unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    const auto entry = [&](unsigned tag, unsigned type, unsigned value) {
        return u16(tag) + u16(type) + u32(1) + (type == 3 ? u16(value) + u16(0) : u32(value));
    };
    constexpr unsigned kShort = 3, kLong = 4, kData = 8 + 2 + 9 * 12 + 4;
    std::string tiff = "II*" + std::string(1, '\0') + u32(8) + u16(9) + entry(256, kShort, 60) +
                       entry(257, kShort, 30) + entry(258, kShort, 8) + entry(259, kShort, 1) + entry(262, kShort, 1) +
                       entry(273, kLong, kData) + entry(277, kShort, 1) + entry(278, kShort, 30) +
                       entry(279, kLong, 60 * 30) + u32(0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            tiff += (y >= 10 && y < 20 && x >= 20 && x < 40) ? '\0' : '\xFF';
    return tiff;
}

// The review shows a picture as the run reads it: at 300 dpi when it states no resolution, so
// that an area marked on it is applied where it was marked.
TEST(PageRenderer, APictureIsShownAsTheRunReadsIt)
{
    const fs::path file = fixtures::scratch_dir("renderer-picture") / "scan.tif";
    std::ofstream(file, std::ios::binary) << small_tiff();
    PageRenderer renderer(file.string());
    ASSERT_EQ(renderer.page_count(), 1);
    const PageRect page = renderer.page_rect(0);
    EXPECT_FLOAT_EQ(page.x1 - page.x0, 14.4f);
    EXPECT_FLOAT_EQ(page.y1 - page.y0, 7.2f);
    // At 300 dpi a point is 300 / 72 pixels: the block is where its pixels were.
    const PagePicture picture = renderer.render(0, 300.0f / 72);
    EXPECT_EQ(picture.width, 60);
    EXPECT_LT(grey(picture, 30, 15), 10);
    EXPECT_GT(grey(picture, 10, 5), 245);
}

TEST(PageRenderer, HugePageIsScaledDownToThePixelLimit)
{
    const fs::path file = fixtures::scratch_dir("renderer-huge") / "huge.pdf";
    fixtures::Page page;
    page.width = page.height = 14400; // the largest page PDF allows, 5 m square
    fixtures::write_pdf(file, {page});
    const PagePicture pic = PageRenderer(file.string()).render(0, 4);
    EXPECT_LT(pic.scale, 4);
    EXPECT_LE(double(pic.width) * pic.height, PageRenderer::kMaxPixels * 1.001);
    EXPECT_GT(double(pic.width) * pic.height, PageRenderer::kMaxPixels * 0.99);
}

TEST(PageRenderer, CancelledRenderThrowsAndTheNextOneRuns)
{
    const fs::path file = fixtures::scratch_dir("renderer-cancel") / "page.pdf";
    fixtures::Page page;
    page.extra_content = kSquare;
    fixtures::write_pdf(file, {page});
    PageRenderer renderer(file.string());
    umbraveil::RenderControl control;
    control.cancel();
    EXPECT_THROW(renderer.render(0, 1, &control), umbraveil::RenderCancelled);
    control.reset();
    EXPECT_EQ(renderer.render(0, 1, &control).width, 612);
}

// Renderers on different threads each have their own context and document, so they can draw the
// same file at the same time.
TEST(PageRenderer, RenderersOnTwoThreadsAgree)
{
    const fs::path file = fixtures::scratch_dir("renderer-threads") / "doc.pdf";
    std::vector<fixtures::Page> pages(6);
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i].texts = {{72, 100, "Page " + std::to_string(i + 1) + " of the threads test", 24}};
    fixtures::write_pdf(file, pages);

    std::vector<std::vector<unsigned char>> seen[2];
    auto draw_all = [&](int slot) {
        PageRenderer renderer(file.string());
        for (int i = 0; i < renderer.page_count(); ++i)
            seen[slot].push_back(renderer.render(i, 1).rgb);
    };
    std::thread a(draw_all, 0), b(draw_all, 1);
    a.join();
    b.join();
    ASSERT_EQ(seen[0].size(), pages.size());
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0][0], seen[0][1]);
}

} // namespace
