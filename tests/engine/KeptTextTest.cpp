// Applying redactions must leave every character outside the boxes where it was, drawn the same
// way: the rewrite of a text run removes glyphs, and whatever positioning or text state came with
// them must still hold for the glyphs that stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "DrawnBoxes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "rewrite/PageRedaction.h"
#include "text/PageText.h"
#include "text/TextSearch.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using namespace umbraveil;

namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string kTimes = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";

struct PageCase {
    const char* name;
    std::string content;
    std::vector<std::string> forms = {}; // contents of forms /Fm0, /Fm1 ... (BBox the page)
    std::string needle = "Walter Quist";
    std::string stamp = ""; // the appearance of a stamp annotation at 100,560 sized 300 by 100
};

void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Objects: 1 catalog, 2 pages, 3 page, 4 and 5 fonts, 6 contents, 7... the forms, then the stamp
// and its appearance.
fs::path write_case(const fs::path& path, const PageCase& c)
{
    std::string xobjects;
    for (std::size_t i = 0; i < c.forms.size(); ++i)
        xobjects += "/Fm" + std::to_string(i) + " " + std::to_string(7 + i) + " 0 R ";
    const std::size_t stamp = 7 + c.forms.size();
    const std::string annots = c.stamp.empty() ? "" : "/Annots [" + std::to_string(stamp) + " 0 R] ";
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + annots +
                                         "/Resources << /Font << /F1 4 0 R /F2 5 0 R >> /XObject << " + xobjects +
                                         ">> >> >>",
                                     kHelvetica,
                                     kTimes,
                                     fixtures::stream_object("", c.content)};
    for (const std::string& form : c.forms)
        objects.push_back(fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                                  "/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >>",
                                                  form));
    if (!c.stamp.empty()) {
        objects.push_back("<< /Type /Annot /Subtype /Stamp /Rect [100 560 400 660] /AP << /N " +
                          std::to_string(stamp + 1) + " 0 R >> >>");
        objects.push_back(fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 300 100] "
                                                  "/Resources << /Font << /F1 4 0 R >> >>",
                                                  c.stamp));
    }
    fixtures::write_raw_pdf(path, objects);
    return path;
}

struct Glyph {
    int c;
    float x, y; // origin, page space
    fz_rect box;
};

std::vector<Glyph> glyphs(mupdf::Page& page)
{
    page.reload();
    mupdf::TextPage text = mupdf::whole_page_text(page, FZ_STEXT_PRESERVE_LIGATURES);
    std::vector<Glyph> out;
    for (fz_stext_block* b = text.get()->first_block; b; b = b->next)
        if (b->type == FZ_STEXT_BLOCK_TEXT)
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                    if (ch->c != ' ') out.push_back({ch->c, ch->origin.x, ch->origin.y, fz_rect_from_quad(ch->quad)});
    return out;
}

// Where the page shows `needle`: the boxes a run would black out.
std::vector<PageRect> boxes_for(mupdf::Page& page, const std::string& needle)
{
    std::vector<PageRect> rects;
    for (const auto& hit : mupdf::whole_page_text(page, 0).search().find(needle))
        rects.insert(rects.end(), hit.begin(), hit.end());
    return rects;
}

bool touches(const fz_rect& box, const std::vector<PageRect>& rects)
{
    return std::any_of(rects.begin(), rects.end(), [&](const PageRect& r) {
        return box.x0 < r.x1 && box.x1 > r.x0 && box.y0 < r.y1 && box.y1 > r.y0;
    });
}

// Every glyph of `before` outside the boxes, described when `after` has none with the same
// character within half a point.
std::string moved_or_gone(const std::vector<Glyph>& before, std::vector<Glyph> after,
                          const std::vector<PageRect>& rects)
{
    std::ostringstream out;
    for (const Glyph& g : before) {
        if (touches(g.box, rects)) continue;
        auto same = std::find_if(after.begin(), after.end(), [&](const Glyph& a) {
            return a.c == g.c && std::fabs(a.x - g.x) <= 0.5f && std::fabs(a.y - g.y) <= 0.5f;
        });
        if (same == after.end())
            out << "'" << char(g.c < 128 ? g.c : '?') << "' at " << g.x << "," << g.y << "; ";
        else
            after.erase(same);
    }
    return out.str();
}

std::vector<unsigned char> picture(mupdf::Page& page)
{
    page.reload();
    fz_context* ctx = page.ctx();
    fz_page* p = page.get();
    mupdf::PixmapPtr pix(ctx, mupdf::call(ctx, [&] { return mupdf::render_everything(ctx, p, fz_identity); }));
    const fz_pixmap* px = pix.get();
    std::vector<unsigned char> samples;
    for (int y = 0; y < px->h; ++y)
        for (int x = 0; x < px->w; ++x)
            samples.push_back(
                px->samples[std::size_t(y) * std::size_t(px->stride) + std::size_t(x) * std::size_t(px->n)]);
    return samples;
}

// Pixels (at 72 dpi) that differ clearly, outside the boxes grown by two pixels.
int changed_pixels_outside(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                           const std::vector<PageRect>& rects)
{
    const int width = 612;
    int changed = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        const float x = float(i % width) + 0.5f, y = float(i / width) + 0.5f;
        const bool covered = std::any_of(rects.begin(), rects.end(), [&](const PageRect& r) {
            return x > r.x0 - 2 && x < r.x1 + 2 && y > r.y0 - 2 && y < r.y1 + 2;
        });
        if (!covered && std::abs(int(before[i]) - int(after[i])) > 48) ++changed;
    }
    return changed;
}

// The black boxes the page's content now ends with, in page space.
std::vector<fz_rect> boxes_drawn(mupdf::Page& page)
{
    fz_context* ctx = page.ctx();
    pdf_page* pp = page.pdf();
    fz_matrix ctm;
    mupdf::BufferPtr buf(ctx, mupdf::call(ctx, [&] {
                             pdf_page_transform(ctx, pp, nullptr, &ctm);
                             return pdf_load_stream(ctx, pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents)));
                         }));
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, buf.get(), &data);
    std::vector<fz_rect> boxes = fixtures::drawn_boxes(std::string(reinterpret_cast<const char*>(data), len));
    for (fz_rect& b : boxes)
        b = fz_transform_rect(b, ctm);
    return boxes;
}

std::string all_text(mupdf::Page& page)
{
    std::string text;
    for (const Glyph& g : glyphs(page))
        text += char(g.c < 128 ? g.c : '?');
    return text;
}

class KeptText : public ::testing::TestWithParam<PageCase> {};

TEST_P(KeptText, EverythingOutsideTheBoxesStaysWhereItWas)
{
    const PageCase& c = GetParam();
    const fs::path file = write_case(fixtures::scratch_dir(std::string("kept-") + c.name) / "in.pdf", c);
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);

    const std::vector<PageRect> rects = boxes_for(page, c.needle);
    ASSERT_FALSE(rects.empty());
    const std::vector<Glyph> before = glyphs(page);
    const std::vector<unsigned char> before_picture = picture(page);

    apply_page_redactions(page, rects);

    EXPECT_EQ(moved_or_gone(before, glyphs(page), rects), "");
    // The boxes span each gap from kept glyph to kept glyph, a little wider than what was found.
    std::vector<PageRect> boxed = rects;
    for (const fz_rect& b : boxes_drawn(page))
        boxed.push_back({b.x0, b.y0, b.x1, b.y1});
    EXPECT_EQ(changed_pixels_outside(before_picture, picture(page), boxed), 0);
    std::string needle = c.needle;
    std::erase(needle, ' ');
    EXPECT_EQ(all_text(page).find(needle), std::string::npos) << "the redacted text is still drawn";
}

// The redacted name is drawn by each shape of text positioning and state around it; the text
// after it, in the same text object or the next, must not move, vanish or change its look.
const std::vector<PageCase> kShapes{
    PageCase{"whole_block_then_Td",
             "BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET BT /F1 12 Tf 72 678 Td (Quarterly report) Tj ET"},
    PageCase{"whole_block_then_TD",
             "BT /F1 12 Tf 72 702 TD (Walter Quist) Tj ET BT 72 678 TD (Next line) Tj T* (and one more) Tj ET"},
    PageCase{"whole_block_then_Tm", "BT /F1 12 Tf 1 0 0 1 72 702 Tm (Walter Quist) Tj ET "
                                    "BT 0.9 0.1 -0.1 0.9 72 650 Tm (Turned a little) Tj ET"},
    PageCase{"first_run_then_Tstar", "BT /F1 12 Tf 14 TL 72 702 Td (Walter Quist) Tj T* (second line) Tj T* "
                                     "(third line) Tj ET BT 72 600 Td (next block) Tj ET"},
    PageCase{"middle_run_by_quote", "BT /F1 12 Tf 14 TL 72 702 Td (first line) Tj (Walter Quist) ' "
                                    "(after it) ' ET BT 72 600 Td (next block) Tj ET"},
    PageCase{"last_run_by_double_quote", "BT /F1 12 Tf 14 TL 72 702 Td (first line) Tj 3 1 (Walter Quist) \" ET "
                                         "BT 72 600 Td (spaced by the quote) Tj ET"},
    PageCase{"leading_set_in_the_removed_block",
             "BT /F1 12 Tf 72 702 Td 30 TL (Walter Quist) Tj ET BT 72 650 Td T* (below by thirty) Tj ET"},
    PageCase{"char_spacing", "BT /F1 12 Tf 1.5 Tc 72 702 Td (Name: Walter Quist, Manager) Tj ET "
                             "BT 72 650 Td (still spaced) Tj ET"},
    PageCase{"word_spacing", "BT /F1 12 Tf 6 Tw 72 702 Td (Name: Walter Quist, Manager of sales) Tj ET"},
    PageCase{"horizontal_scaling", "BT /F1 12 Tf 130 Tz 0.5 Tc 2 Tw 72 702 Td (Name: Walter Quist, Manager) Tj ET"},
    PageCase{"rise", "BT /F1 12 Tf 72 702 Td 4 Ts (Walter Quist) Tj 0 Ts ( on the line) Tj ET "
                     "BT 3 Ts 72 650 Td (raised) Tj ET"},
    PageCase{"render_mode_of_the_removed_run",
             "BT /F1 24 Tf 72 702 Td 1 Tr (Walter Quist) Tj ET BT 72 600 Td (outlined too) Tj ET "
             "BT 0 Tr 72 500 Td (filled) Tj ET"},
    PageCase{"font_set_with_the_removed_run", "BT /F1 12 Tf 72 702 Td /F2 20 Tf (Walter Quist) Tj ET "
                                              "BT 72 650 Td (in Times at twenty) Tj ET"},
    PageCase{"kerned_TJ", "BT /F1 12 Tf 72 702 Td [(Dear ) -250 (Wal) 30 (ter Quist) 120 (, hello) -80 (there)] "
                          "TJ ET BT 72 650 Td [(W) 80 (alter Quist)] TJ ( kept) Tj ET"},
    PageCase{"state_outside_BT_for_a_form",
             "BT /F1 12 Tf 72 702 Td 3 Tr (Walter Quist) Tj ET 0 Tr /F2 14 Tf 2 Tc /Fm0 Do "
             "BT 72 400 Td (after the form) Tj ET",
             {"BT 72 500 Td (Footer drawn by the form) Tj ET"}},
    PageCase{"stamp_annotation_drawn_into_the_page",
             "BT /F1 12 Tf 72 702 Td (Page text) Tj ET",
             {},
             "Walter Quist",
             "0 0 1 RG 2 2 296 96 re S BT /F1 14 Tf 10 70 Td (Approved by Walter Quist) Tj 0 -20 Td "
             "(Head of sales) Tj 0 -20 Td (on 3 May) Tj ET"},
    PageCase{"form_drawn_twice",
             "q 1 0 0 1 0 0 cm /Fm0 Do Q q 0.8 0 0 0.8 40 -200 cm /Fm0 Do Q",
             {"BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET BT /F1 12 Tf 72 678 Td (Quarterly report) Tj ET"}}};

INSTANTIATE_TEST_SUITE_P(Operators, KeptText, ::testing::ValuesIn(kShapes),
                         [](const auto& row) { return std::string(row.param.name); });

class GlyphsBefore : public ::testing::TestWithParam<PageCase> {};

// A run takes the glyphs before applying from the reading of the page's text: that reading must
// record every glyph a run of the page of its own records, with its place, box and way of drawing,
// or the check after applying would let a changed glyph pass.
TEST_P(GlyphsBefore, TheReadingOfThePageRecordsWhatARunOfItsOwnDoes)
{
    const PageCase& c = GetParam();
    const fs::path file = write_case(fixtures::scratch_dir(std::string("kept-read-") + c.name) / "in.pdf", c);
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);
    bool scanned = false;
    const std::optional<DrawnText> read = read_own_text(page, scanned).drawn;
    ASSERT_TRUE(read.has_value());
    const DrawnText own = drawn_text(page);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(read->size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        const DrawnGlyph &a = (*read)[i], &b = own[i];
        EXPECT_TRUE(a.c == b.c && a.x == b.x && a.y == b.y && a.use == b.use && fz_is_valid_rect(a.box) &&
                    a.box.x0 == b.box.x0 && a.box.y0 == b.box.y0 && a.box.x1 == b.box.x1 && a.box.y1 == b.box.y1)
            << "glyph " << i;
    }
}

std::vector<PageCase> with_every_render_mode()
{
    std::vector<PageCase> shapes = kShapes;
    shapes.push_back({"clipping_render_modes", "BT /F1 12 Tf 72 702 Td 7 Tr (Walter Quist) Tj ET q BT /F1 12 Tf "
                                               "5 Tr 72 650 Td (stroked clip) Tj 6 Tr (filled clip) Tj 2 Tr "
                                               "(both ways) Tj ET Q BT /F1 12 Tf 4 Tr 72 600 Td (fill clip) Tj ET"});
    return shapes;
}

INSTANTIATE_TEST_SUITE_P(Shapes, GlyphsBefore, ::testing::ValuesIn(with_every_render_mode()),
                         [](const auto& row) { return std::string(row.param.name); });

// Lines set at 1.2 times their size overlap in their glyph boxes: the line above and below a
// box keep every glyph.
TEST(KeptText, NeighbouringLinesKeepTheirGlyphs)
{
    const PageCase c{"neighbours",
                     "BT /F1 20 Tf 24 TL 72 702 Td (Jagged yoghurt gypsy queue) Tj T* (Bid by Walter Quist today) Tj "
                     "T* (Tight jig by Hq gauge) Tj ET"};
    const fs::path file = write_case(fixtures::scratch_dir("kept-neighbours") / "in.pdf", c);
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);
    const std::vector<PageRect> rects = boxes_for(page, c.needle);
    ASSERT_EQ(rects.size(), 1u);
    const float item_height = rects[0].y1 - rects[0].y0;

    apply_page_redactions(page, rects);

    const std::string text = all_text(page);
    EXPECT_NE(text.find("Jaggedyoghurtgypsyqueue"), std::string::npos) << text;
    EXPECT_NE(text.find("Tightjigby"), std::string::npos) << text;
    EXPECT_NE(text.find("Bidbytoday"), std::string::npos) << text;
    EXPECT_EQ(text.find("Walter"), std::string::npos) << text;
    // The black box is as tall as the item: rendered, the middle of the box is black.
    const std::vector<unsigned char> px = picture(page);
    const int cx = int((rects[0].x0 + rects[0].x1) / 2);
    int black = 0;
    for (int y = int(rects[0].y0) + 1; y < int(rects[0].y1); ++y)
        black += px[std::size_t(y) * 612 + std::size_t(cx)] < 16;
    EXPECT_GE(black, int(item_height) - 2);
}

} // namespace

namespace {

// Annotations stored without a look of their own, which a viewer makes up when it draws them.
struct Lookless {
    const char* name;
    std::string annotation;              // at the line "Signed by Walter Quist", or near it
    std::vector<std::string> kept_drawn; // still drawn by the page after the run
    bool whole;                          // nothing could be drawn: it went whole, and the log says so
};

void PrintTo(const Lookless& c, std::ostream* os)
{
    *os << c.name;
}

class LooklessAnnotations : public ::testing::TestWithParam<Lookless> {};

// MuPDF's own drawing of the annotation is drawn into the page, and the redaction takes from it
// only what lies under the box; what MuPDF cannot draw goes whole, and the log says so. Either
// way the run proves the rest of the page kept and the annotation's entries leave the file.
TEST_P(LooklessAnnotations, AreDrawnIntoThePageOrGoWholeWithALogLine)
{
    const Lookless& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("kept-lookless-") + c.name);
    fixtures::write_raw_pdf(dir / "in.pdf",
                            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                             "/Resources << /Font << /F1 4 0 R >> >> /Annots [6 0 R] >>",
                             kHelvetica,
                             fixtures::stream_object("", "BT /F1 12 Tf 72 702 Td (Signed by Walter Quist) Tj ET "
                                                         "BT 72 650 Td (Quarterly report) Tj ET"),
                             c.annotation});
    std::vector<std::string> log;
    umbraveil::RedactionOptions options = fixtures::only_categories({}, {"Walter Quist"});
    options.log = [&](const std::string& line) { log.push_back(line); };
    const RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), options);
    ASSERT_TRUE(r.success) << r.detail;
    const bool logged = std::find(log.begin(), log.end(),
                                  "Page 1/1: removed 1 annotation under the redactions whole, as nothing of it could "
                                  "be kept beside them.") != log.end();
    EXPECT_EQ(logged, c.whole);
    const std::string text = fixtures::extract_text(r.detail);
    EXPECT_EQ(text.find("Walter"), std::string::npos) << text;
    EXPECT_EQ(fixtures::uncompressed_bytes(r.detail).find("Walter"), std::string::npos);
    EXPECT_NE(text.find("Quarterly report"), std::string::npos) << text;

    mupdf::Context context;
    mupdf::Document doc(context, r.detail);
    mupdf::Page page(doc, 0);
    fz_context* ctx = context.get();
    pdf_obj* page_obj = page.pdf()->obj;
    EXPECT_EQ(mupdf::call(ctx, [&] { return pdf_array_len(ctx, pdf_dict_get(ctx, page_obj, PDF_NAME(Annots))); }), 0);
    const std::string drawn = all_text(page);
    for (const std::string& kept : c.kept_drawn)
        EXPECT_NE(drawn.find(kept), std::string::npos) << kept << " is no longer drawn: " << drawn;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LooklessAnnotations,
    ::testing::Values(
        // A note's icon sits on the name; its text goes with the note.
        Lookless{"note",
                 "<< /Type /Annot /Subtype /Text /Rect [150 695 170 715] /Contents (Ask Walter Quist) >>",
                 {},
                 false},
        // A comment typed in by a program that left the drawing to the viewer: the words beside
        // the name stay where they were drawn.
        Lookless{"free_text",
                 "<< /Type /Annot /Subtype /FreeText /Rect [72 500 372 540] /Contents (Call Walter Quist today) "
                 "/DA (/Helv 12 Tf 0 g) >>",
                 {"Call", "today"},
                 false},
        // MuPDF draws no look for a screen annotation (media a player would show).
        Lookless{
            "screen", "<< /Type /Annot /Subtype /Screen /Rect [150 695 170 715] /T (Walter Quist clip) >>", {}, true}),
    [](const auto& row) { return std::string(row.param.name); });

struct Sabotage {
    const char* name;
    std::string content; // what a faulty rewrite might have left of the page
    bool fails;
    const char* first = "at 72,114"; // where the first glyph that changed was
};

void PrintTo(const Sabotage& s, std::ostream* os)
{
    *os << s.name;
}

class KeptTextCheck : public ::testing::TestWithParam<Sabotage> {};

// The check after applying compares the page as it will be saved with the page before: a rewrite
// that moved, lost or restyled text outside the boxes fails the page, and says where without
// saying what was redacted.
TEST_P(KeptTextCheck, FailsAPageWhoseTextOutsideTheBoxesChanged)
{
    const Sabotage& s = GetParam();
    const PageCase c{"check", "BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET BT 72 678 Td (Quarterly report) Tj ET"};
    const fs::path file = write_case(fixtures::scratch_dir(std::string("kept-check-") + s.name) / "in.pdf", c);
    mupdf::Context context;
    mupdf::Document doc(context, file.string());
    mupdf::Page page(doc, 0);
    const std::vector<PageRect> rects = boxes_for(page, c.needle);
    const DrawnText before = apply_page_redactions(page, rects).before;

    fz_context* ctx = context.get();
    pdf_page* pp = page.pdf();
    const std::string content = "BT /F1 12 Tf " + s.content + " ET";
    mupdf::call(ctx, [&] {
        fz_buffer* buf =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
        pdf_update_stream(ctx, pp->doc, pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents)), buf, 0);
        fz_drop_buffer(ctx, buf);
    });

    if (!s.fails) {
        EXPECT_NO_THROW(verify_page_redacted(page, rects, before));
        return;
    }
    try {
        verify_page_redacted(page, rects, before);
        FAIL() << "the changed page passed";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("page 1: text outside the redactions moved or vanished: ", 0), 0u) << message;
        EXPECT_NE(message.find(s.first), std::string::npos) << message;
        EXPECT_EQ(message.find("Walter"), std::string::npos) << message;
        EXPECT_EQ(message.find("Quist"), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, KeptTextCheck,
                         ::testing::Values(Sabotage{"kept_in_place", "72 678 Td (Quarterly report) Tj", false},
                                           // Where, not in which order: the check may not lean on the
                                           // rewrite keeping the order of what it draws.
                                           Sabotage{"kept_but_drawn_in_another_order",
                                                    "124.68 678 Td (report) Tj -52.68 0 Td (Quarterly ) Tj", false},
                                           Sabotage{"moved_by_a_point", "73 678 Td (Quarterly report) Tj", true},
                                           Sabotage{"moved_off_the_page", "144 1380 Td (Quarterly report) Tj", true},
                                           Sabotage{"lost", "72 678 Td (Quarterly) Tj", true, "at 121.3,114"},
                                           Sabotage{"made_invisible", "3 Tr 72 678 Td (Quarterly report) Tj", true},
                                           Sabotage{"outlined", "1 Tr 72 678 Td (Quarterly report) Tj", true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// A glyph-like shape (two curves, closed) that lies within the box of "Walter Quist" at 72,702.
const std::string kBlot = "80 703 m 80 708 85 710 88 706 c 90 702 84 700 80 703 c h";

struct ShapeCase {
    const char* name;
    std::string content;
    std::vector<std::string> forms;
    // Bytes of the page's drawing, and how often each is in the saved file, streams decoded.
    std::vector<std::pair<std::string, int>> occurs;
    std::vector<std::string> words = {"Walter Quist"};
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::size_t count_of(const std::string& haystack, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

class PathShapes : public ::testing::TestWithParam<ShapeCase> {};

// Shapes that lie under a box leave the file; shapes that reach beyond it stay byte for byte, and
// everything outside the boxes looks as it did.
TEST_P(PathShapes, OnlyShapesUnderTheBoxesLeave)
{
    const ShapeCase& s = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("kept-shapes-") + s.name);
    const PageCase c{s.name, s.content, s.forms};
    const fs::path input = write_case(dir / "in.pdf", c);
    fs::create_directories(dir / "out");
    umbraveil::RedactionOptions options = fixtures::only_categories({}, s.words);
    options.output_dir = (dir / "out").string();
    const RedactionResult r = RedactionEngine::redact(input.string(), options);
    ASSERT_TRUE(r.success) << r.detail;

    mupdf::Context context;
    mupdf::Document before_doc(context, input.string()), after_doc(context, r.detail);
    mupdf::Page before(before_doc, 0), after(after_doc, 0);
    const std::vector<PageRect> rects = boxes_for(before, c.needle);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(changed_pixels_outside(picture(before), picture(after), rects), 0);

    const std::string bytes = fixtures::uncompressed_bytes(r.detail);
    for (const auto& [drawn, times] : s.occurs)
        EXPECT_EQ(count_of(bytes, drawn), std::size_t(times)) << drawn;
}

const std::string kItem = "BT /F1 12 Tf 72 702 Td (Walter Quist) Tj ET\n";

INSTANTIATE_TEST_SUITE_P(
    Paths, PathShapes,
    ::testing::Values(
        ShapeCase{"outline_under_the_box", kItem + "0 0 1 rg " + kBlot + " f", {}, {{kBlot, 0}}},
        // Across the box's lower edge, no further out than a glyph's outline may reach past what
        // was found: it goes.
        ShapeCase{"shape_across_the_edge_of_the_box",
                  kItem + "0 g 100 697.8 m 100 700.8 103 700.8 106 697.8 c h f",
                  {},
                  {{"100 697.8 m 100 700.8 103 700.8 106 697.8 c h", 0}}},
        // Just below the box and clear of it, as a full stop after the item would be: it stays.
        ShapeCase{"shape_beside_the_box",
                  kItem + "0 g 100 696.2 m 100 697.2 103 697.2 106 696.2 c h f",
                  {},
                  {{"100 696.2 m 100 697.2 103 697.2 106 696.2 c h", 1}}},
        // One item inside another: each black box lies under the other's area, and is no shape
        // left behind.
        ShapeCase{
            "boxes_inside_boxes", kItem + "0 0 1 rg " + kBlot + " f", {}, {{kBlot, 0}}, {"Walter Quist", "Walter"}},
        // A rule that runs through the box, and one stroked so wide that its ink reaches out of it.
        ShapeCase{"rules_reaching_out",
                  kItem + "0.5 w 60 704 m 300 704 l S 20 w 100 705 m 110 705 l S",
                  {},
                  {{"0.5 w 60 704 m 300 704 l S", 1}, {"20 w 100 705 m 110 705 l S", 1}}},
        ShapeCase{"one_subpath_under_one_outside",
                  kItem + "100 704 m 104 708 l 108 704 l h 200 704 m 204 708 l 208 704 l h f",
                  {},
                  {{"100 704 m", 0}, {"104 708 l", 0}, {"108 704 l", 0}, {"200 704 m 204 708 l 208 704 l h f", 1}}},
        // Drawn where the item is, and again lower down, where no box is: only the first drawing
        // loses the shape.
        ShapeCase{"form_drawn_twice",
                  kItem + "q /Fm0 Do Q q 1 0 0 1 0 -200 cm /Fm0 Do Q",
                  {"0 g " + kBlot + " f"},
                  {{kBlot, 1}}},
        // A form drawn small, wholly under the box: its content goes, and the rectangle MuPDF
        // clips it to is no shape left behind.
        ShapeCase{"small_form_under_the_box",
                  kItem + "q 0.016340 0 0 0.012626 90 700 cm /Fm0 Do Q",
                  {"0 0 1 rg 61.2 79.2 m 306 396 l 550.8 79.2 l h f"},
                  {{"61.2 79.2 m 306 396 l 550.8 79.2 l h", 0}}},
        // Text painted through a glyph-shaped clip: the clip goes, what is painted through it stays
        // and shows no more than before outside the box.
        ShapeCase{"clip_under_the_box",
                  kItem + "q " + kBlot +
                      " W n 0 0 1 rg 60 690 300 30 re f Q q 200 700 m 210 700 l 205 710 l h W n "
                      "1 0 0 rg 190 690 40 40 re f Q",
                  {},
                  {{kBlot, 0}, {"W n 0 0 1 rg 60 690 300 30 re f Q", 1}, {"200 700 m 210 700 l 205 710 l h W n", 1}}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// A shape that the rewrite cannot reach, in the cell of a tiling pattern, stays under the box.
// Where the pattern fills little more than the item's place (a fill wholly under the box would go
// with its path), the read-back finds it and the file fails, with nothing written; the cell that
// lies under the box is a repetition, not the one at the pattern's origin. Where the pattern
// fills the whole line, as a background does, the same shape is drawn clear of the box too: the
// box hides nothing a reader cannot see.
TEST(PathShapes, AShapeThatCannotBeTakenOutFailsTheFileUnlessItIsShownElsewhere)
{
    for (const auto& [fill, fails] : {std::pair{"72 690 66 30 re", true}, std::pair{"60 690 300 30 re", false}}) {
        SCOPED_TRACE(fill);
        const fs::path dir = fixtures::scratch_dir(std::string("kept-shapes-pattern-") + (fails ? "item" : "line"));
        fixtures::write_raw_pdf(
            dir / "in.pdf",
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
             "/Resources << /Font << /F1 4 0 R >> /Pattern << /P0 6 0 R >> >> >>",
             kHelvetica, fixtures::stream_object("", std::string("/Pattern cs /P0 scn ") + fill + " f 0 g " + kItem),
             fixtures::stream_object("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                                     "/BBox [0 0 20 20] /XStep 20 /YStep 20 /Matrix [1 0 0 1 0 0] "
                                     "/Resources << >>",
                                     "0 g 1 1 m 1 6 6 8 8 4 c 10 0 4 -2 1 1 c h f")});
        fs::create_directories(dir / "out");
        umbraveil::RedactionOptions options = fixtures::only_categories({}, {"Walter Quist"});
        options.output_dir = (dir / "out").string();
        const RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), options);
        if (!fails) {
            EXPECT_TRUE(r.success) << r.detail;
            continue;
        }
        EXPECT_FALSE(r.success);
        EXPECT_NE(r.detail.find("page 1: an item to redact is drawn as shapes rather than text"), std::string::npos)
            << r.detail;
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

} // namespace
