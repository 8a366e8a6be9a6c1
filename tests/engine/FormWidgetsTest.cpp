// A box that touches one widget of a form field takes that widget's look under the box and
// nothing else: the field, its value and its widgets on other pages stay. Only a field whose
// value is itself redacted leaves the form, and what its other widgets showed stays on the pages.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;
namespace fs = std::filesystem;
namespace mupdf = umbraveil::mupdf;

namespace {

std::string show(float x, float y, const std::string& text)
{
    return "BT /F1 12 Tf " + fixtures::number(x) + " " + fixtures::number(y) + " Td (" + text + ") Tj ET\n";
}

// A widget's look: `text` at `x` in a 200 by 20 box, in Helvetica (object 5).
std::string look(const std::string& text, float x = 2)
{
    return fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 5 0 R "
                                   ">> >>",
                                   "BT /F1 10 Tf " + fixtures::number(x) + " 6 Td (" + text + ") Tj ET");
}

// A radio button's on or off look, line art only.
std::string button_look(bool on)
{
    return fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 16 16]",
                                   on ? "0 0 1 RG 1 1 14 14 re S 4 4 8 8 re f" : "0 0 1 RG 1 1 14 14 re S");
}

// Page 1 shows the number that every case redacts, at about x 140 to 210 on the line at y 700;
// a widget whose rectangle reaches into that stretch is touched by its box.
const std::string kNumberLine = show(72, 700, "Patient SSN 123-45-6789") + show(72, 650, "Visit on Monday");

// What the output's form and pages hold, read with MuPDF.
class Output {
public:
    explicit Output(const std::string& path) : doc_(context_.get(), path) {}

    // The text the page's own content draws, without its annotations and widgets.
    std::string content_text(int index) { return text(index, false); }
    // Everything the page shows, its widgets included.
    std::string shown_text(int index) { return text(index, true); }

    int widgets_on(int index)
    {
        fz_context* ctx = context_.get();
        pdf_document* doc = doc_.pdf();
        return mupdf::call(ctx, [&] {
            pdf_obj* annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, index), PDF_NAME(Annots));
            int n = 0;
            for (int i = 0; i < pdf_array_len(ctx, annots); ++i)
                n += pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(Subtype)),
                                 PDF_NAME(Widget));
            return n;
        });
    }

    // The names of the fields a list of the form holds ("Fields", "CO").
    std::vector<std::string> listed(const char* key)
    {
        fz_context* ctx = context_.get();
        pdf_document* doc = doc_.pdf();
        std::vector<std::string> names;
        pdf_obj* list = mupdf::call(
            ctx, [&] { return pdf_dict_gets(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm"), key); });
        const int n = mupdf::call(ctx, [&] { return pdf_array_len(ctx, list); });
        for (int i = 0; i < n; ++i)
            names.emplace_back(mupdf::call(
                ctx, [&] { return pdf_dict_get_text_string(ctx, pdf_array_get(ctx, list, i), PDF_NAME(T)); }));
        return names;
    }

    // The top field named `name`: how many kids it has, and its value as text.
    std::optional<std::pair<int, std::string>> field(const std::string& name)
    {
        fz_context* ctx = context_.get();
        pdf_document* doc = doc_.pdf();
        pdf_obj* fields =
            mupdf::call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields"); });
        const int n = mupdf::call(ctx, [&] { return pdf_array_len(ctx, fields); });
        for (int i = 0; i < n; ++i) {
            pdf_obj* f = mupdf::call(ctx, [&] { return pdf_array_get(ctx, fields, i); });
            if (name != mupdf::call(ctx, [&] { return pdf_dict_get_text_string(ctx, f, PDF_NAME(T)); })) continue;
            const int kids = mupdf::call(ctx, [&] { return pdf_array_len(ctx, pdf_dict_get(ctx, f, PDF_NAME(Kids))); });
            pdf_obj* v = mupdf::call(ctx, [&] { return pdf_dict_get(ctx, f, PDF_NAME(V)); });
            const bool is_name = mupdf::call(ctx, [&] { return pdf_is_name(ctx, v); });
            const char* value =
                mupdf::call(ctx, [&] { return is_name ? pdf_to_name(ctx, v) : pdf_to_text_string(ctx, v); });
            return std::pair{kids, std::string(value)};
        }
        return std::nullopt;
    }

private:
    std::string text(int index, bool everything)
    {
        mupdf::Page page(doc_, index);
        fz_context* ctx = context_.get();
        std::optional<mupdf::TextPage> whole;
        mupdf::TextPagePtr own(ctx, nullptr);
        const fz_stext_page* tp = nullptr;
        if (everything) {
            tp = whole.emplace(mupdf::whole_page_text(page, 0)).get();
        } else {
            fz_page* p = page.get();
            own =
                mupdf::TextPagePtr(ctx, mupdf::call(ctx, [&] { return fz_new_stext_page_from_page(ctx, p, nullptr); }));
            tp = own.get();
        }
        std::string out;
        for (fz_stext_block* b = tp->first_block; b; b = b->next)
            if (b->type == FZ_STEXT_BLOCK_TEXT)
                for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                    for (fz_stext_char* ch = l->first_char; ch; ch = ch->next)
                        out += char(ch->c < 128 ? ch->c : '?');
                    out += '\n';
                }
        return out;
    }

    mupdf::Context context_;
    mupdf::Document doc_;
};

// Objects: 1 catalog, 2 pages, 3 and 4 the pages, 5 font, 6 and 7 their contents, then `more`
// from 8 on.
struct WidgetCase {
    const char* name;
    std::string acroform;
    std::string page1_annots;
    std::string page2_annots;
    std::vector<std::string> more;
    std::string page2_content = show(72, 650, "Second page");
    std::function<void(Output&)> check;
    std::string catalog_extra = "";
};

void PrintTo(const WidgetCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormWidgets : public ::testing::TestWithParam<WidgetCase> {};

TEST_P(FormWidgets, LoseOnlyWhatTheBoxesTouch)
{
    const WidgetCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("widgets-") + c.name);
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R /AcroForm << " + c.acroform + " >> " +
                                         c.catalog_extra + " >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                     "/F1 5 0 R >> >> /Contents 6 0 R /Annots [" +
                                         c.page1_annots + "] >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                     "/F1 5 0 R >> >> /Contents 7 0 R /Annots [" +
                                         c.page2_annots + "] >>",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                     fixtures::stream_object("", kNumberLine),
                                     fixtures::stream_object("", c.page2_content)};
    objects.insert(objects.end(), c.more.begin(), c.more.end());
    fixtures::write_raw_pdf(dir / "in.pdf", objects);

    const RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), fixtures::built_in_categories());
    ASSERT_TRUE(r.success) << r.detail;
    // Nothing readable of the number is left, whoever reads the file.
    const std::string bytes = fixtures::uncompressed_bytes(r.detail);
    for (const char* gone : {"123-45-6789", "123456789"})
        EXPECT_EQ(bytes.find(gone), std::string::npos) << gone << " is still in the file";
    EXPECT_EQ(fixtures::extract_text(r.detail).find("123-45-6789"), std::string::npos);
    const auto poppler = fixtures::run_command("pdftotext " + fixtures::shell_quote(r.detail) + " -");
    ASSERT_EQ(poppler.status, 0);
    EXPECT_EQ(poppler.text.find("123-45-6789"), std::string::npos) << poppler.text;
    EXPECT_NE(poppler.text.find("Visit on Monday"), std::string::npos) << poppler.text;

    Output out(r.detail);
    c.check(out);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FormWidgets,
    ::testing::Values(
        // One field, a widget on each page; the box over the number reaches into the first
        // widget's rectangle but not into the text it shows. A second field is its own widget.
        WidgetCase{"field_on_two_pages_touched_on_one",
                   "/Fields [10 0 R 13 0 R] /CO [13 0 R 10 0 R]",
                   "8 0 R 13 0 R",
                   "9 0 R",
                   {"<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [180 695 380 715] /P 3 0 R "
                    "/AP << /N 11 0 R >> >>",
                    "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [72 700 272 720] /P 4 0 R "
                    "/AP << /N 12 0 R >> >>",
                    "<< /FT /Tx /T (clinic) /V (Acme Clinic) /Kids [8 0 R 9 0 R] >>", look("Acme Clinic", 120),
                    look("Acme Clinic"),
                    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (note) /V (see records) /Rect [100 680 300 699] "
                    "/P 3 0 R /AP << /N 14 0 R >> >>",
                    look("see records", 150)},
                   show(72, 650, "Second page"),
                   [](Output& out) {
                       // Page 1 shows both looks still, now drawn as its own content.
                       EXPECT_TRUE(has(out.content_text(0), "Acme Clinic")) << out.content_text(0);
                       EXPECT_TRUE(has(out.content_text(0), "see records")) << out.content_text(0);
                       EXPECT_EQ(out.widgets_on(0), 0);
                       // The field, its value and its widget on page 2 stay; the widget that was
                       // its own field is gone from the form, with no reference left to it.
                       EXPECT_EQ(out.widgets_on(1), 1);
                       EXPECT_TRUE(has(out.shown_text(1), "Acme Clinic")) << out.shown_text(1);
                       EXPECT_EQ(out.field("clinic"), (std::pair{1, std::string("Acme Clinic")}));
                       EXPECT_EQ(out.listed("Fields"), std::vector<std::string>{"clinic"});
                       EXPECT_EQ(out.listed("CO"), std::vector<std::string>{"clinic"});
                   }},
        // The same without stored looks. What a viewer makes up from the value is what goes
        // into page 1, where the box takes its first word and leaves the rest.
        WidgetCase{"widgets_without_a_stored_look",
                   "/Fields [10 0 R]",
                   "8 0 R",
                   "9 0 R",
                   {"<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [180 695 380 715] /P 3 0 R >>",
                    "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [72 700 272 720] /P 4 0 R >>",
                    "<< /FT /Tx /T (clinic) /V (Acme Clinic North) /DA (/Helv 10 Tf 0 g) /Kids [8 0 R 9 0 R] >>"},
                   show(72, 650, "Second page"),
                   [](Output& out) {
                       EXPECT_TRUE(has(out.content_text(0), "Clinic North")) << out.content_text(0);
                       EXPECT_EQ(out.widgets_on(0), 0);
                       EXPECT_EQ(out.widgets_on(1), 1);
                       EXPECT_TRUE(has(out.shown_text(1), "Acme Clinic North")) << out.shown_text(1);
                       EXPECT_EQ(out.field("clinic"), (std::pair{1, std::string("Acme Clinic North")}));
                   }},
        // A group of three radio buttons sharing their looks; the box touches the first.
        WidgetCase{"radio_button_touched",
                   "/Fields [10 0 R]",
                   "8 0 R 9 0 R 11 0 R",
                   "",
                   {"<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [195 695 211 711] /P 3 0 R /AS /Home "
                    "/AP << /N << /Home 12 0 R /Off 13 0 R >> >> >>",
                    "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [300 695 316 711] /P 3 0 R /AS /Off "
                    "/AP << /N << /Clinic 12 0 R /Off 13 0 R >> >> >>",
                    "<< /FT /Btn /Ff 49152 /T (visit) /V /Home /Kids [8 0 R 9 0 R 11 0 R] >>",
                    "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [340 695 356 711] /P 3 0 R /AS /Off "
                    "/AP << /N << /Phone 12 0 R /Off 13 0 R >> >> >>",
                    button_look(true), button_look(false)},
                   show(72, 650, "Second page"),
                   [](Output& out) {
                       EXPECT_EQ(out.widgets_on(0), 2);
                       EXPECT_EQ(out.field("visit"), (std::pair{2, std::string("Home")}));
                   }},
        // The field's value, default and rich-text value are the number, shown by a widget on
        // each page (both under boxes); a third widget shows it masked and no box touches it.
        WidgetCase{"field_value_is_the_redacted_text",
                   "/Fields [10 0 R 14 0 R] /CO [10 0 R 14 0 R]",
                   "8 0 R",
                   "9 0 R 13 0 R 14 0 R",
                   {"<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [250 600 450 620] /P 3 0 R "
                    "/AP << /N 11 0 R >> >>",
                    "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [72 700 272 720] /P 4 0 R "
                    "/AP << /N 12 0 R >> >>",
                    "<< /FT /Tx /T (ssn) /V (123-45-6789) /DV (123-45-6789) /RV (<p>123-45-6789</p>) "
                    "/Kids [8 0 R 9 0 R 13 0 R] >>",
                    look("123-45-6789"), look("SSN 123-45-6789 on file"),
                    "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [72 600 272 620] /P 4 0 R "
                    "/AP << /N 15 0 R >> >>",
                    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (clinic) /V (North) /Rect [300 500 500 520] "
                    "/P 4 0 R /AP << /N 16 0 R >> >>",
                    look("SSN ***-**-****"), look("North"), "<< /Type /StructTreeRoot /K 18 0 R >>",
                    "<< /Type /StructElem /S /Form /P 17 0 R /K << /Type /OBJR /Obj 8 0 R /Pg 3 0 R >> >>"},
                   show(72, 650, "Second page"),
                   [](Output& out) {
                       EXPECT_TRUE(has(out.content_text(1), "on file")) << out.content_text(1);
                       EXPECT_TRUE(has(out.content_text(1), "SSN ***-**-****")) << out.content_text(1);
                       EXPECT_TRUE(has(out.shown_text(1), "North")) << out.shown_text(1);
                       EXPECT_TRUE(has(out.content_text(1), "Second page")) << out.content_text(1);
                       EXPECT_EQ(out.widgets_on(0), 0);
                       EXPECT_EQ(out.widgets_on(1), 1);
                       EXPECT_FALSE(out.field("ssn").has_value());
                       EXPECT_EQ(out.listed("Fields"), std::vector<std::string>{"clinic"});
                       EXPECT_EQ(out.listed("CO"), std::vector<std::string>{"clinic"});
                   },
                   // The structure tree still refers to the widget on page 1 after it has left
                   // the page: the file keeps the widget, which must no longer hold its look.
                   "/StructTreeRoot 17 0 R /MarkInfo << /Marked true >>"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
