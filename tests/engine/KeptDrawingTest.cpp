// What a page draws outside its boxes, besides its text, must be drawn there after a run too:
// backgrounds drawn with transparency, the looks of annotations and widgets, pictures and shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "rewrite/PageRedaction.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The page drawn at 72 dpi in grey, one byte a pixel.
std::vector<unsigned char> picture(const fs::path& file)
{
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    mupdf::PixmapPtr pix(ctx, mupdf::call(ctx, [&] { return mupdf::render_everything(ctx, p, fz_identity); }));
    const fz_pixmap* px = pix.get();
    std::vector<unsigned char> samples;
    for (int y = 0; y < px->h; ++y)
        for (int x = 0; x < px->w; ++x) {
            const unsigned char* s = px->samples + std::size_t(y) * std::size_t(px->stride) + std::size_t(x) * px->n;
            samples.push_back(px->n >= 3 ? static_cast<unsigned char>((s[0] + s[1] + s[2]) / 3) : s[0]);
        }
    return samples;
}

// Pixels of a 612 by 792 page that differ clearly, outside the rectangles grown by `margin`.
int changed_outside(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                    const std::vector<fixtures::Rect>& rects, float margin)
{
    int changed = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        const float x = float(i % 612) + 0.5f, y = float(i / 612) + 0.5f;
        const bool covered = std::any_of(rects.begin(), rects.end(), [&](const fixtures::Rect& r) {
            return x > r.x0 - margin && x < r.x1 + margin && y > r.y0 - margin && y < r.y1 + margin;
        });
        if (!covered && std::abs(int(before[i]) - int(after[i])) > 24) ++changed;
    }
    return changed;
}

struct Background {
    const char* name;
    std::string page_resources; // besides /Font and /XObject
    std::string page_content;   // draws /Fm0, and maybe the name
    std::string form_dict;      // the form's /Resources entry, or nothing to inherit the page's
    std::string form_content;
    std::vector<std::string> more = {}; // objects 7...
};

void PrintTo(const Background& c, std::ostream* os)
{
    *os << c.name;
}

class TransparentBackgrounds : public ::testing::TestWithParam<Background> {};

// A background drawn with transparency through graphics-state resources stays as light as it was:
// every resource that kept content names stays where that content finds it.
TEST_P(TransparentBackgrounds, KeepTheirGraphicsStates)
{
    const Background& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("kept-drawing-gs-") + c.name);
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 4 0 R >> "
        "/XObject << /Fm0 6 0 R >> " +
            c.page_resources + " >> >>",
        kHelvetica,
        fixtures::stream_object("", c.page_content),
        fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + c.form_dict, c.form_content)};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    fixtures::write_raw_pdf(dir / "in.pdf", objects);
    fs::create_directories(dir / "out");
    RedactionOptions options = fixtures::only_categories({}, {"Walter Quist"});
    options.output_dir = (dir / "out").string();
    const RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), options);
    ASSERT_TRUE(r.success) << r.detail;
    const std::vector<fixtures::Rect> rects = fixtures::search_page(dir / "in.pdf", 0, "Walter Quist");
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(changed_outside(picture(dir / "in.pdf"), picture(r.detail), rects, 3), 0);
    EXPECT_EQ(fixtures::extract_text(r.detail).find("Walter"), std::string::npos);
}

const std::string kStripes = "/EGS5 gs 0 0.4 0 rg 0 0 612 792 re f /EGS15 gs 0 0.3 0 rg "
                             "0 0 612 40 re f 0 100 612 40 re f 0 200 612 40 re f 0 300 612 40 re f ";
const std::string kName = "BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET BT /F1 12 Tf 72 678 Td (Quarterly) Tj ET";

INSTANTIATE_TEST_SUITE_P(
    Resources, TransparentBackgrounds,
    ::testing::Values(
        // The form names the page's graphics states, having no resources of its own.
        Background{"form_inherits_the_pages", "/ExtGState << /EGS5 << /ca 0.15 >> /EGS15 << /ca 0.3 >> >>",
                   "/Fm0 Do " + kName, "", "0 g " + kStripes},
        // The name is drawn inside the form, which inherits the graphics states.
        Background{"name_inside_an_inheriting_form", "/ExtGState << /EGS5 << /ca 0.15 >> /EGS15 << /ca 0.3 >> >>",
                   "/Fm0 Do", "", kStripes + kName},
        // The form's own resources, shared with another form the page draws too.
        Background{"shared_resources_of_the_form",
                   "",
                   "/Fm0 Do " + kName,
                   "/Resources 7 0 R",
                   kStripes,
                   {"<< /ExtGState << /EGS5 8 0 R /EGS15 << /ca 0.3 >> >> /Font << /F1 4 0 R >> >>",
                    "<< /Type /ExtGState /ca 0.15 >>"}},
        Background{"name_inside_a_form_with_shared_resources",
                   "",
                   "q /Fm0 Do Q q 1 0 0 1 0 -300 cm /Fm0 Do Q",
                   "/Resources 7 0 R",
                   kStripes + kName,
                   {"<< /ExtGState << /EGS5 8 0 R /EGS15 << /ca 0.3 >> >> /Font << /F1 4 0 R >> >>",
                    "<< /Type /ExtGState /ca 0.15 >>"}},
        // A form scaled by its matrix draws a form of its own that names the drawer's states.
        Background{"nested_form_inheriting_from_a_scaled_form",
                   "",
                   "/Fm0 Do",
                   "/Matrix [0.5 0 0 0.5 0 0] /Resources 7 0 R",
                   "/Fm1 Do " + kName,
                   {"<< /ExtGState << /EGS5 8 0 R /EGS15 << /ca 0.3 >> >> /Font << /F1 4 0 R >> "
                    "/XObject << /Fm1 9 0 R >> >>",
                    "<< /Type /ExtGState /ca 0.15 >>",
                    fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792]", kStripes)}},
        Background{"scaled_form_inheriting_the_pages", "/ExtGState << /EGS5 << /ca 0.15 >> /EGS15 << /ca 0.3 >> >>",
                   "/Fm0 Do", "/Matrix [0.5 0 0 0.5 0 0]", kStripes + kName}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// What a faulty rewrite might do to the page after applying, besides moving text.
struct Damage {
    const char* name;
    void (*apply)(fz_context* ctx, pdf_document* doc, pdf_obj* page);
    bool fails;
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

class DrawingCheck : public ::testing::TestWithParam<Damage> {};

// The check after applying compares what the page draws outside the boxes, at a low resolution,
// with what it drew before: a lost graphics state, a lost annotation's look or a lost picture
// fails the page, and the message says where without saying what was redacted.
TEST_P(DrawingCheck, FailsAPageThatNoLongerDrawsWhatLayOutsideTheBoxes)
{
    const Damage& d = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("kept-drawing-check-") + d.name);
    fixtures::write_raw_pdf(
        dir / "in.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Annots [6 0 R] "
         "/Resources << /Font << /F1 4 0 R >> /ExtGState << /EGS5 << /ca 0.15 >> >> >> >>",
         kHelvetica,
         fixtures::stream_object("", "q /EGS5 gs 0 0.4 0 rg 0 0 612 792 re f Q 0 0 1 RG 3 w 72 300 200 80 re S "
                                     "BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET"),
         "<< /Type /Annot /Subtype /Square /Rect [300 400 500 500] /AP << /N 7 0 R >> >>",
         fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 100]", "1 0 0 rg 0 0 200 100 re f")});
    mupdf::Context context;
    mupdf::Document doc(context, (dir / "in.pdf").string());
    mupdf::Page page(doc, 0);
    std::vector<PageRect> rects;
    for (const fixtures::Rect& r : fixtures::search_page(dir / "in.pdf", 0, "Walter Quist"))
        rects.push_back({r.x0, r.y0, r.x1, r.y1});
    ASSERT_FALSE(rects.empty());
    const AppliedPage applied = apply_page_redactions(page, rects);

    fz_context* ctx = context.get();
    pdf_page* pp = page.pdf();
    mupdf::call(ctx, [&] { d.apply(ctx, pp->doc, pp->obj); });
    if (!d.fails) {
        EXPECT_NO_THROW(verify_page_drawing(page, rects, applied));
        return;
    }
    try {
        verify_page_drawing(page, rects, applied);
        FAIL() << "the damaged page passed";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("page 1: what the page draws outside the redactions changed or vanished, first at ", 0),
                  0u)
            << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DrawingCheck,
    ::testing::Values(
        Damage{"none", [](fz_context*, pdf_document*, pdf_obj*) {}, false},
        Damage{"graphics_state_lost",
               [](fz_context* ctx, pdf_document*, pdf_obj* page) {
                   pdf_dict_del(ctx, pdf_dict_get(ctx, page, PDF_NAME(Resources)), PDF_NAME(ExtGState));
               },
               true},
        Damage{"annotation_lost",
               [](fz_context* ctx, pdf_document*, pdf_obj* page) { pdf_dict_del(ctx, page, PDF_NAME(Annots)); }, true},
        // Only the rule's colour changes: a line is as much a part of the page as a fill.
        Damage{"rule_in_another_colour",
               [](fz_context* ctx, pdf_document* doc, pdf_obj* page) {
                   pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
                   const char extra[] = " 1 1 0 RG 3 w 72 300 200 80 re S";
                   fz_buffer* b = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(extra),
                                                                 sizeof extra - 1);
                   pdf_obj* more = pdf_add_stream(ctx, doc, b, nullptr, 0);
                   fz_drop_buffer(ctx, b);
                   pdf_obj* list = pdf_new_array(ctx, doc, 2);
                   pdf_array_push(ctx, list, contents);
                   pdf_array_push_drop(ctx, list, more);
                   pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), list);
               },
               true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// A highlight and a sticky note whose text to read quotes the redacted name keep their look and
// their place; only that text leaves the file.
TEST(NotesQuotingARedactedText, KeepTheirLookAndLoseOnlyTheirText)
{
    const fs::path dir = fixtures::scratch_dir("kept-drawing-notes");
    fixtures::write_raw_pdf(
        dir / "in.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Annots [6 0 R 8 0 R 9 0 R] "
         "/Resources << /Font << /F1 4 0 R >> >> >>",
         kHelvetica,
         fixtures::stream_object("", "BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET "
                                     "BT /F1 12 Tf 72 500 Td (Quarterly report) Tj ET"),
         "<< /Type /Annot /Subtype /Highlight /Rect [70 495 170 512] /QuadPoints [70 512 170 512 70 495 170 495] "
         "/Contents (Ask Walter Quist) /RC (<p>Ask Walter Quist</p>) /AP << /N 7 0 R >> >>",
         fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 17] "
                                 "/Resources << /ExtGState << /H << /BM /Multiply >> >> >>",
                                 "/H gs 1 1 0 rg 0 0 100 17 re f"),
         "<< /Type /Annot /Subtype /Text /Rect [400 300 420 320] /Contents (Walter Quist called) /Popup 9 0 R >>",
         "<< /Type /Annot /Subtype /Popup /Rect [420 200 560 300] /Parent 8 0 R /Contents (Walter Quist called) >>"});
    fs::create_directories(dir / "out");
    RedactionOptions options = fixtures::only_categories({}, {"Walter Quist"});
    options.output_dir = (dir / "out").string();
    const RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), options);
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(fixtures::uncompressed_bytes(r.detail).find("Walter"), std::string::npos);
    const std::vector<fixtures::Rect> rects = fixtures::search_page(dir / "in.pdf", 0, "Walter Quist");
    EXPECT_EQ(changed_outside(picture(dir / "in.pdf"), picture(r.detail), rects, 3), 0);

    mupdf::Context context;
    mupdf::Document doc(context, r.detail);
    fz_context* ctx = context.get();
    pdf_document* pdf = doc.pdf();
    const int annotations = mupdf::call(
        ctx, [&] { return pdf_array_len(ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, pdf, 0), PDF_NAME(Annots))); });
    EXPECT_EQ(annotations, 3);
}

} // namespace
