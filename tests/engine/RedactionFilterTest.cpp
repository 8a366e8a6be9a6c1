// Applying a page's redactions through the engine's own rewrite must remove, blank and draw what
// MuPDF's redaction of the same rectangles does where MuPDF gets it right: MuPDF's
// pdf_redact_page, fed the rectangles as one redaction annotation, is the reference. Both results
// are compared as the page's text and as a picture of the page; the content itself differs, as
// MuPDF re-emits every operator from its own model of the state. Inline pictures are the
// exception, tested on their own: MuPDF cannot write some of them back at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <locale.h>

#include "DrawnBoxes.h"
#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "rewrite/ContentRewrite.h"
#include "rewrite/RedactionFilter.h"
#include "text/TextSearch.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string show(float x, float y, const std::string& text, float size = 12)
{
    return "BT /F1 " + fixtures::number(size) + " Tf " + fixtures::number(x) + " " + fixtures::number(y) + " Td (" +
           text + ") Tj ET\n";
}

// Pixel data that never reads as the end of an inline image.
std::string pixels(std::size_t bytes, int seed)
{
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(0x80 + (i * 7 + std::size_t(seed) * 13) % 0x70);
    return data;
}

std::string image(const std::string& entries, std::size_t bytes, int seed)
{
    return fixtures::stream_object("/Type /XObject /Subtype /Image " + entries, pixels(bytes, seed));
}

struct FilterCase {
    const char* name;
    std::string content;
    std::vector<std::string> needles;   // redacted wherever the page shows them
    std::vector<fixtures::Rect> areas;  // and these areas, in page space
    std::string page_extra = "";        // more entries of the page dictionary
    std::string resources_extra = "";   // more resources
    std::vector<std::string> more = {}; // objects 6, 7, ...
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

// Objects: 1 catalog, 2 pages, 3 page, 4 font, 5 contents, 6... the case's own.
fs::path write_case(const fs::path& path, const FilterCase& c)
{
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                                     "/Resources << /Font << /F1 4 0 R >> " +
                                         c.resources_extra + " >> " + c.page_extra + " >>",
                                     kFont, fixtures::stream_object("", c.content)};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    fixtures::write_raw_pdf(path, objects);
    return path;
}

// MuPDF's own redaction of the rectangles, carried by one annotation as the engine once did.
// C-style: runs under a guarded call.
void redact_as_mupdf(fz_context* ctx, pdf_page* page, const PageRect* rects, int count)
{
    pdf_annot* annot = pdf_create_annot(ctx, page, PDF_ANNOT_REDACT);
    fz_try(ctx)
    {
        fz_rect all = fz_empty_rect;
        for (int i = 0; i < count; ++i) {
            const fz_rect r = fz_make_rect(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1);
            all = fz_union_rect(all, r);
            pdf_add_annot_quad_point(ctx, annot, fz_quad_from_rect(r));
        }
        pdf_set_annot_rect(ctx, annot, all);
        pdf_redact_options options{};
        options.black_boxes = 1;
        options.image_method = PDF_REDACT_IMAGE_PIXELS;
        pdf_redact_page(ctx, page->doc, page, &options);
    }
    fz_always(ctx)
    {
        pdf_drop_annot(ctx, annot);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// The page's content as the file would store it once cleaned: the same syntax for both results,
// whatever encoding of inline images each filter chose.
std::string stored_content(fz_context* ctx, pdf_page* page)
{
    mupdf::call(ctx, [&] {
        pdf_filter_options clean;
        std::memset(&clean, 0, sizeof clean);
        pdf_filter_page_contents(ctx, page->doc, page, &clean);
    });
    pdf_obj* contents = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, page->obj, PDF_NAME(Contents)); });
    mupdf::BufferPtr buf(ctx, mupdf::call(ctx, [&] { return pdf_load_stream(ctx, contents); }));
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, buf.get(), &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

struct Result {
    std::string content;
    int width = 0, height = 0, stride = 0;
    std::string text;
    std::vector<unsigned char> picture;
};

Result result_of(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    page.reload();
    Result r;
    r.content = stored_content(ctx, page.pdf());
    page.reload();
    fz_page* p = page.get();
    mupdf::PixmapPtr pix(ctx, mupdf::call(ctx, [&] {
                             return fz_new_pixmap_from_page(ctx, p, fz_scale(1.5f, 1.5f), fz_device_rgb(ctx), 0);
                         }));
    r.width = pix.get()->w;
    r.height = pix.get()->h;
    r.stride = int(pix.get()->stride);
    r.picture.assign(pix.get()->samples,
                     pix.get()->samples + std::size_t(pix.get()->h) * std::size_t(pix.get()->stride));
    mupdf::TextPage text = mupdf::whole_page_text(page, 0);
    for (fz_stext_block* b = text.get()->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT)
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    r.text += static_cast<char>(ch->c < 128 ? ch->c : '?');
                r.text += '\n';
            }
    return r;
}

// Thin strips across a line of text, a little more than a glyph apart, so that each meets its
// glyph a little further in: some only graze the edge, which is where the shrunk glyph box
// decides.
std::vector<fixtures::Rect> grazing(float x0, float x1, float top)
{
    std::vector<fixtures::Rect> strips;
    for (float x = x0; x < x1; x += 13.1f)
        strips.push_back({x, top, x + 0.4f, top + 6});
    return strips;
}

// Pixels (at 1.5 times 72 dpi) that differ between the two pictures outside the boxes `page`
// draws, grown by a pixel.
int differing_pixels_outside(const Result& a, const Result& b, mupdf::Page& page)
{
    if (a.picture.size() != b.picture.size() || a.width != b.width) return -1;
    fz_context* ctx = page.ctx();
    fz_matrix ctm;
    mupdf::call(ctx, [&] { pdf_page_transform(ctx, page.pdf(), nullptr, &ctm); });
    std::vector<fz_rect> boxes = fixtures::drawn_boxes(a.content);
    for (fz_rect& r : boxes)
        r = fz_expand_rect(fz_transform_rect(r, fz_concat(ctm, fz_scale(1.5f, 1.5f))), 1);
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width * 3; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(a.stride) + std::size_t(x);
            if (a.picture[i] == b.picture[i]) continue;
            const fz_point p = fz_make_point(float(x / 3) + 0.5f, float(y) + 0.5f);
            if (std::none_of(boxes.begin(), boxes.end(),
                             [&](const fz_rect& r) { return fz_is_point_inside_rect(p, r); }))
                ++differing;
        }
    return differing;
}

class SameAsMuPdfRedaction : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SameAsMuPdfRedaction, RemovesBlanksAndDrawsTheSame)
{
    const FilterCase& c = GetParam();
    const fs::path file = write_case(fixtures::scratch_dir(std::string("filter-") + c.name) / "in.pdf", c);

    mupdf::Context ours_ctx, ref_ctx;
    mupdf::Document ours_doc(ours_ctx, file.string()), ref_doc(ref_ctx, file.string());
    mupdf::Page ours(ours_doc, 0), ref(ref_doc, 0);

    std::vector<PageRect> rects;
    for (const std::string& needle : c.needles)
        for (const auto& hit : mupdf::whole_page_text(ours, 0).search().find(needle))
            rects.insert(rects.end(), hit.begin(), hit.end());
    for (const fixtures::Rect& a : c.areas)
        rects.push_back({a.x0, a.y0, a.x1, a.y1});
    ASSERT_FALSE(rects.empty());

    const Result before = result_of(ours);
    redact_page_content(ours, rects);
    fz_context* rc = ref_ctx.get();
    pdf_page* rp = ref.pdf();
    const PageRect* data = rects.data();
    const int count = static_cast<int>(rects.size());
    mupdf::call(rc, [&] { redact_as_mupdf(rc, rp, data, count); });

    const Result mine = result_of(ours), theirs = result_of(ref);
    EXPECT_EQ(mine.text, theirs.text);
    // Our boxes span each gap from kept glyph to kept glyph where MuPDF blacks out only the
    // rectangles: the pictures may differ under our boxes, nowhere else.
    EXPECT_EQ(differing_pixels_outside(mine, theirs, ours), 0) << "the pages look different";
    EXPECT_NE(mine.picture, before.picture) << "nothing was redacted";
    EXPECT_EQ(ours_doc.pdf()->redacted, 1);
}

const std::string kRgb = "/Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8";

INSTANTIATE_TEST_SUITE_P(
    Pages, SameAsMuPdfRedaction,
    ::testing::Values(
        FilterCase{"text_several_hits_per_line",
                   show(72, 700, "SSN 123-45-6789 and 123-45-6789 again") + show(72, 500, "WWWWWWWWWWWWWWWWWWWWWWWWW") +
                       "BT /F1 11 Tf 72 650 Td [(Jo) 120 (hn Doe) -400 (kept) 300 (John Doe)] TJ ET\n" +
                       "BT 3 Tr /F1 10 Tf 72 600 Td (invisible John Doe layer) Tj ET\n",
                   {"123-45-6789", "John Doe", "ai"},
                   grazing(72, 355, 286)},
        FilterCase{"rotated_page_with_crop_box",
                   show(72, 700, "Turned page: SSN 123-45-6789") + show(300, 400, "elsewhere John Doe"),
                   {"123-45-6789", "John Doe"},
                   {},
                   "/Rotate 90 /CropBox [20 30 600 780]"},
        FilterCase{"images_partly_and_wholly_covered",
                   "0 0 1 rg 0 0 612 792 re f q 200 0 0 200 50 500 cm /Im0 Do Q q 100 0 0 100 300 500 cm /Im1 Do Q "
                   "q 120 0 0 80 400 200 cm /Im2 Do Q q 90 0 0 90 100 100 cm /Im3 Do Q\n" +
                       show(60, 560, "over the picture John Doe"),
                   {"John Doe"},
                   {{60, 100, 150, 200}, {290, 180, 410, 300}, {420, 500, 460, 560}, {120, 640, 160, 680}},
                   "",
                   "/XObject << /Im0 6 0 R /Im1 7 0 R /Im2 8 0 R /Im3 10 0 R >>",
                   {image(kRgb + " /SMask 9 0 R", 16 * 16 * 3, 1), image(kRgb, 16 * 16 * 3, 2),
                    image("/Width 8 /Height 8 /ColorSpace /DeviceCMYK /BitsPerComponent 8", 8 * 8 * 4, 3),
                    image("/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8", 16 * 16, 4),
                    image("/Width 16 /Height 16 /ImageMask true /BitsPerComponent 1 /Decode [1 0]", 32, 5)}},
        FilterCase{"form_with_text",
                   "q 1 0 0 1 50 100 cm /Fm0 Do Q q 0.5 0 0 0.5 300 300 cm /Fm0 Do Q\n" + show(72, 720, "page text"),
                   {"123-45-6789", "page"},
                   {},
                   "",
                   "/XObject << /Fm0 6 0 R >>",
                   {fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 400 200] "
                                            "/Resources << /Font << /F1 4 0 R >> >>",
                                            show(10, 100, "In a form: 123-45-6789"))}},
        FilterCase{"redaction_annotation_already_on_the_page",
                   show(72, 700, "Marked by hand: Secret") + show(72, 650, "Found: 123-45-6789"),
                   {"123-45-6789"},
                   {},
                   "/Annots [6 0 R]",
                   "",
                   {"<< /Type /Annot /Subtype /Redact /Rect [150 690 220 715] "
                    "/QuadPoints [160 712 215 712 160 695 215 695] >>"}}),
    [](const auto& row) { return std::string(row.param.name); });

// An inline picture that a box covers in part keeps the pixels outside the box. MuPDF's own
// redaction leaves the whole picture out (its writer has no stored data for the new pixels), so
// it is no reference here.
TEST(InlinePicture, UnderABoxLosesOnlyTheCoveredPixels)
{
    const FilterCase c{"inline_picture",
                       "q 100 0 0 100 100 500 cm BI /W 8 /H 8 /BPC 8 /CS /G ID " + std::string(64, '\x40') +
                           " EI Q q 100 0 0 100 300 500 cm BI /W 8 /H 8 /BPC 8 /CS /G ID " + pixels(64, 8) + " EI Q\n" +
                           show(72, 700, "text beside"),
                       {},
                       {{120, 220, 150, 260}}};
    const fs::path file = write_case(fixtures::scratch_dir("filter-inline-picture") / "in.pdf", c);
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);
    const Result before = result_of(page);
    redact_page_content(page, {{120, 220, 150, 260}});
    const Result after = result_of(page);

    // The picture's pixels are 12.5 points square from (100, 192) on the page as shown. The box
    // meets columns 1 to 3 and rows 2 to 5: those pixels are blanked, and the box leaves the left
    // part of column 1 in view. The second picture is not touched.
    const int width = static_cast<int>(612 * 1.5f);
    auto at = [&](const Result& r, float x, float y) {
        return r.picture[(std::size_t(y * 1.5f) * width + std::size_t(x * 1.5f)) * 3];
    };
    EXPECT_EQ(at(before, 115, 240), 0x40);
    EXPECT_EQ(at(after, 115, 240), 255) << "a pixel that the box meets";
    EXPECT_EQ(at(before, 181, 273), 0x40);
    EXPECT_EQ(at(after, 181, 273), 0x40) << "a pixel outside the box";
    EXPECT_EQ(at(after, 350, 240), at(before, 350, 240)) << "the other picture";
}

// The text of `value`, which must lie on a whole thousandth, as the C library writes it with
// three places under the C locale, with the zeros after the point (and a point left bare) taken
// off and no sign on zero.
std::string c_library_text(double value)
{
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t before = uselocale(c_locale);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    uselocale(before);
    freelocale(c_locale);
    std::string text = buf;
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

// Numbers written into a rewritten page read back as the shortest text of the value rounded to
// a thousandth, whatever their size or sign.
TEST(RedactionFilter, NumbersAreWrittenAsTheirShortestText)
{
    for (const auto& [value, text] : std::vector<std::pair<double, const char*>>{{0, "0"},
                                                                                 {-0.0, "0"},
                                                                                 {0.0004, "0"},
                                                                                 {-0.0004, "0"},
                                                                                 {0.0005, "0.001"},
                                                                                 {-0.0005, "-0.001"},
                                                                                 {612, "612"},
                                                                                 {-1.5, "-1.5"},
                                                                                 {0.1, "0.1"},
                                                                                 {10.25, "10.25"},
                                                                                 {792.0001, "792"},
                                                                                 {0.9996, "1"},
                                                                                 {-99.9999, "-100"},
                                                                                 {123456.0704, "123456.07"},
                                                                                 {1e12, "1000000000000"},
                                                                                 {NAN, "0"},
                                                                                 {INFINITY, "0"}})
        EXPECT_EQ(number_text(value), text) << value;
    // A whole number of thousandths, moved by less than half of one, reads back as that number
    // of thousandths: small values page content holds, and whole and eighth parts up to 2^40,
    // where every step of the rounding is exact.
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        double exact = 0;
        double value = 0;
        if (i % 2) {
            exact =
                static_cast<double>(std::uniform_int_distribution<long long>(-3000000000, 3000000000)(random)) / 1000;
            value = exact + std::uniform_real_distribution<double>(-0.00049, 0.00049)(random);
        } else {
            exact = std::ldexp(
                static_cast<double>(std::uniform_int_distribution<long long>(-(1LL << 43), 1LL << 43)(random)), -3);
            value = exact;
        }
        ASSERT_EQ(number_text(value), c_library_text(exact)) << value;
    }
}

} // namespace
