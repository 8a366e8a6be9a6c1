// Redacting one page must neither leave text behind in forms drawn with a matrix nor change what
// other pages draw, and preparing a page for it must not change how anything looks.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "rewrite/ContentIsolation.h"

namespace {

using namespace umbraveil;

const char* const ssn = "123-45-6789";

// A PDF described object by object. "@N" in a dictionary stands for a reference to object N of
// the list; the pages are the objects whose dictionary says /Type /Page, in list order.
struct Obj {
    Obj(std::string d, std::string s = {}) : dict(std::move(d)), stream(std::move(s)) {}
    std::string dict;
    std::string stream; // empty: a plain dictionary
};
using Fixture = std::vector<Obj>;

const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// A form that draws a name and an SSN, for forms with and without a matrix.
std::string text_form(const std::string& font_ref, const std::string& matrix)
{
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] " + matrix + " /Resources << /Font << /F1 " +
           font_ref + " >> >> >>";
}
const std::string form_text = "BT /F1 12 Tf 10 60 Td (Name: Alice) Tj 0 -20 Td (SSN 123-45-6789) Tj ET";
const std::string page_text_content = "BT /F1 12 Tf 72 700 Td (Name: Alice) Tj 0 -20 Td (SSN 123-45-6789) Tj ET";
std::string page_dict(const std::string& contents, const std::string& resources)
{
    return "<< /Type /Page /MediaBox [0 0 612 792] /Contents " + contents + " /Resources " + resources + " >>";
}
// An 8-pixel grey inline image whose data looks like a form invocation and opens a string: read
// as content, it would be rewritten or swallow the rest of the stream.
const std::string inline_image = "q 80 0 0 10 400 100 cm BI /W 8 /H 1 /BPC 8 /CS /G ID /Fm0 Do( EI Q\n";

// A form with a matrix under a scaling cm: MuPDF 1.21 misplaces its glyphs when redacting.
Fixture form_with_matrix()
{
    return {
        {page_dict("@1", "<< /Font << /F1 @3 >> /XObject << /Fm0 @2 >> >>")},
        {"<< >>", inline_image + "q 0.5 0 0 0.5 100 400 cm /Fm0 Do Q"},
        {text_form("@3", "/Matrix [2 0 0 2 20 30]"), form_text},
        {font},
    };
}

// Two pages drawing one content stream, once directly and once through an array.
Fixture shared_content()
{
    return {
        {page_dict("@2", "@3")},
        {page_dict("[@2]", "@3")},
        {"<< >>", page_text_content},
        {"<< /Font << /F1 @4 >> >>"},
        {font},
    };
}

// Two pages drawing one form with a matrix, through one shared resources dictionary.
Fixture shared_form()
{
    return {
        {page_dict("@2", "@4")},
        {page_dict("@3", "@4")},
        {"<< >>", "q 0.5 0 0 0.5 100 400 cm /Fm0 Do Q"},
        {"<< >>", "q 0.5 0 0 0.5 50 300 cm /Fm0 Do Q"},
        {"<< /Font << /F1 @6 >> /XObject << /Fm0 @5 >> >>"},
        {text_form("@6", "/Matrix [2 0 0 2 20 30]"), form_text},
        {font},
    };
}

// A form with a matrix that draws itself.
Fixture cyclic_form()
{
    return {
        {page_dict("@1", "<< /XObject << /Fm0 @2 >> >>")},
        {"<< >>", "q 0.5 0 0 0.5 100 400 cm /Fm0 Do Q"},
        {"<< /Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [2 0 0 2 20 30] "
         "/Resources << /Font << /F1 @3 >> /XObject << /Fm0 @2 >> >> >>",
         "BT /F1 12 Tf 10 60 Td (SSN 123-45-6789) Tj ET 0.25 0 0 0.25 0 0 cm /Fm0 Do"},
        {font},
    };
}

// Forms nested `depth` deep, each with a matrix, each drawing the next `calls` times; the
// last one draws text.
Fixture nested_forms(int depth, int calls)
{
    Fixture f = {
        {page_dict("@1", "<< /XObject << /Fm @3 >> >>")}, {"<< >>", "q 0.5 0 0 0.5 100 400 cm /Fm Do Q"}, {font}};
    for (int i = 0; i < depth; ++i) {
        const int self = 3 + i;
        const bool last = i == depth - 1;
        std::string resources = last ? "/Font << /F1 @2 >>" : "/XObject << /Fm @" + std::to_string(self + 1) + " >>";
        std::string content = last ? form_text : "";
        for (int c = 0; !last && c < calls; ++c)
            content += "/Fm Do ";
        f.push_back({"<< /Type /XObject /Subtype /Form /BBox [-1000 -1000 1000 1000] /Matrix [1 0 0 1 1 2] "
                     "/Resources << " +
                         resources + " >> >>",
                     content});
    }
    return f;
}

// Content MuPDF's lexer rejects: it stays as it was, on a stream of the page's own.
Fixture untokenisable_content()
{
    Fixture f = form_with_matrix();
    f[1].stream += " ) ";
    return f;
}

// Writes `fixture` with MuPDF to `path`.
void write_fixture(const Fixture& fixture, const std::string& path)
{
    // Object numbers are assigned first, so "@N" can be resolved before anything is parsed.
    mupdf::Context ctx;
    pdf_document* doc = mupdf::call(ctx, [&] { return pdf_create_document(ctx); });
    std::vector<int> nums;
    try {
        for (std::size_t i = 0; i < fixture.size(); ++i)
            nums.push_back(mupdf::call(ctx, [&] { return pdf_create_object(ctx, doc); }));
        for (std::size_t i = 0; i < fixture.size(); ++i) {
            std::string dict = fixture[i].dict;
            for (std::size_t at = dict.find('@'); at != std::string::npos; at = dict.find('@', at)) {
                std::size_t end = at + 1;
                while (end < dict.size() && std::isdigit(static_cast<unsigned char>(dict[end])))
                    ++end;
                std::string ref = std::to_string(nums[std::stoul(dict.substr(at + 1, end - at - 1))]) + " 0 R";
                dict.replace(at, end - at, ref);
                at += ref.size();
            }
            const char* text = dict.c_str();
            const char* stream = fixture[i].stream.c_str();
            const bool has_stream = !fixture[i].stream.empty();
            const int num = nums[i];
            mupdf::call(ctx, [&] {
                fz_stream* in = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(text), strlen(text));
                pdf_lexbuf lex;
                pdf_lexbuf_init(ctx, &lex, PDF_LEXBUF_SMALL);
                pdf_obj* obj = nullptr;
                fz_buffer* buf = nullptr;
                pdf_obj* ref = nullptr;
                fz_var(obj);
                fz_var(buf);
                fz_var(ref);
                fz_try(ctx)
                {
                    obj = pdf_parse_stm_obj(ctx, doc, in, &lex);
                    pdf_update_object(ctx, doc, num, obj);
                    if (has_stream) {
                        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(stream),
                                                             strlen(stream));
                        ref = pdf_new_indirect(ctx, doc, num, 0);
                        pdf_update_stream(ctx, doc, ref, buf, 0);
                    }
                    if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page))) {
                        ref = ref ? ref : pdf_new_indirect(ctx, doc, num, 0);
                        pdf_insert_page(ctx, doc, -1, ref);
                    }
                }
                fz_always(ctx)
                {
                    pdf_drop_obj(ctx, ref);
                    fz_drop_buffer(ctx, buf);
                    pdf_drop_obj(ctx, obj);
                    pdf_lexbuf_fin(ctx, &lex);
                    fz_drop_stream(ctx, in);
                }
                fz_catch(ctx)
                {
                    fz_rethrow(ctx);
                }
            });
        }
        const char* file = path.c_str();
        mupdf::call(ctx, [&] {
            pdf_write_options opts = pdf_default_write_options;
            pdf_save_document(ctx, doc, file, &opts);
        });
    } catch (...) {
        pdf_drop_document(ctx, doc);
        throw;
    }
    pdf_drop_document(ctx, doc);
}

// Writes a fixture into a fresh scratch directory of its own; returns the file.
std::string write_scratch(const Fixture& fixture, const std::string& name)
{
    std::string path = (fixtures::scratch_dir(name) / "in.pdf").string();
    write_fixture(fixture, path);
    return path;
}

// A file opened with every page loaded.
struct Open {
    mupdf::Context ctx;
    std::string path;
    mupdf::Document doc;
    std::vector<mupdf::Page> pages;

    explicit Open(const std::string& file) : path(file), doc(ctx, file)
    {
        for (int i = 0; i < doc.page_count(); ++i)
            pages.emplace_back(doc, i);
    }

    mupdf::Page& page_at(int page) { return pages[std::size_t(page)]; }

    std::vector<unsigned char> render(int page)
    {
        fz_page* p = page_at(page).get();
        fz_context* c = ctx;
        mupdf::PixmapPtr pix(
            c, mupdf::call(c, [&] { return fz_new_pixmap_from_page(c, p, fz_identity, fz_device_rgb(c), 0); }));
        const unsigned char* samples = fz_pixmap_samples(c, pix.get());
        return {samples, samples + fz_pixmap_stride(c, pix.get()) * fz_pixmap_height(c, pix.get())};
    }

    std::string text(int page)
    {
        mupdf::TextPage t = mupdf::whole_page_text(page_at(page), 0);
        fz_context* c = ctx;
        mupdf::BufferPtr buf(c, mupdf::call(c, [&] { return fz_new_buffer_from_stext_page(c, t.get()); }));
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(c, buf.get(), &data);
        return {reinterpret_cast<const char*>(data), len};
    }

    // Marks every occurrence of `needle` on the page and applies the redactions, as the engine
    // does. Returns how many were marked.
    int redact(int page, const char* needle, bool isolate)
    {
        mupdf::TextPage t = mupdf::whole_page_text(page_at(page), 0);
        fz_context* c = ctx;
        fz_quad hits[8];
        const int n = mupdf::call(c, [&] { return fz_search_stext_page(c, t.get(), needle, nullptr, hits, 8); });
        pdf_page* pp = page_at(page).pdf();
        mupdf::call(c, [&] {
            for (int i = 0; i < n; ++i) {
                pdf_annot* annot = pdf_create_annot(c, pp, PDF_ANNOT_REDACT);
                pdf_set_annot_rect(c, annot, fz_rect_from_quad(hits[i]));
                pdf_drop_annot(c, annot);
            }
        });
        if (isolate) isolate_page_content(page_at(page));
        pdf_document* d = doc.pdf();
        mupdf::call(c, [&] {
            pdf_redact_options opts{};
            opts.black_boxes = 1;
            opts.image_method = PDF_REDACT_IMAGE_PIXELS;
            pdf_redact_page(c, d, pp, &opts);
        });
        return n;
    }

    // Saves a full, garbage-collected copy, as the engine writes its output.
    std::string save()
    {
        std::string out = path.substr(0, path.size() - 6) + "out.pdf";
        const char* file = out.c_str();
        pdf_document* d = doc.pdf();
        fz_context* c = ctx;
        mupdf::call(c, [&] {
            pdf_write_options opts = pdf_default_write_options;
            opts.do_garbage = 4;
            opts.do_compress = 1;
            pdf_save_document(c, d, file, &opts);
        });
        return out;
    }
};

struct RedactionCase {
    const char* name;
    Fixture (*fixture)();
};

const RedactionCase redaction_cases[] = {
    {"form_with_matrix", form_with_matrix},
    {"shared_content", shared_content},
    {"shared_form", shared_form},
};

// Redacts the SSN page by page. Returns the faults seen: the SSN left in the saved file, a
// page's other text lost, or a page not yet redacted drawn differently after another page was.
std::vector<std::string> redaction_faults(const RedactionCase& c, bool isolate)
{
    std::vector<std::string> faults;
    Open pdf(write_scratch(c.fixture(), std::string(c.name) + (isolate ? "" : "-plain")));
    const int count = static_cast<int>(pdf.pages.size());
    std::vector<std::vector<unsigned char>> before;
    for (int i = 0; i < count; ++i)
        before.push_back(pdf.render(i));
    for (int i = 0; i < count; ++i) {
        const std::string page = "page " + std::to_string(i);
        if (pdf.redact(i, ssn, isolate) == 0) faults.push_back(page + " had no SSN left to redact");
        for (int j = i + 1; j < count; ++j) {
            const std::string other = "page " + std::to_string(j);
            if (pdf.render(j) != before[std::size_t(j)]) faults.push_back(other + " changed by redacting " + page);
            if (pdf.text(j).find(ssn) == std::string::npos) faults.push_back(other + " lost its SSN to " + page);
        }
    }
    const std::string saved = pdf.save();
    const std::string all = fixtures::extract_text(saved);
    if (all.find(ssn) != std::string::npos) faults.push_back("SSN left in the saved file");
    Open out(saved);
    for (int i = 0; i < count; ++i)
        if (out.text(i).find("Name: Alice") == std::string::npos)
            faults.push_back("page " + std::to_string(i) + " lost its other text");
    return faults;
}

TEST(ContentIsolation, RedactionRemovesTheSsnAndLeavesEverythingElse)
{
    for (const RedactionCase& c : redaction_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> faults = redaction_faults(c, true);
        for (const std::string& f : faults)
            ADD_FAILURE() << f;
    }
}

// Shows that each fixture exercises a MuPDF 1.21 fault: without isolation it leaks the SSN or
// damages another page (run with --gtest_also_run_disabled_tests).
TEST(ContentIsolation, DISABLED_FixturesFailWithoutIsolation)
{
    for (const RedactionCase& c : redaction_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> faults = redaction_faults(c, false);
        EXPECT_FALSE(faults.empty());
        for (const std::string& f : faults)
            std::cout << c.name << ": " << f << "\n";
    }
}

TEST(ContentIsolation, PagesLookTheSameAfterIsolation)
{
    const struct {
        const char* name;
        Fixture fixture;
    } cases[] = {
        {"form_with_matrix", form_with_matrix()}, {"shared_content", shared_content()},
        {"shared_form", shared_form()},           {"cyclic_form", cyclic_form()},
        {"nested_100", nested_forms(100, 1)},     {"untokenisable", untokenisable_content()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open pdf(write_scratch(c.fixture, std::string("look-") + c.name));
        std::vector<std::vector<unsigned char>> before;
        for (int i = 0; i < static_cast<int>(pdf.pages.size()); ++i)
            before.push_back(pdf.render(i));
        for (mupdf::Page& page : pdf.pages)
            isolate_page_content(page);
        for (int i = 0; i < static_cast<int>(pdf.pages.size()); ++i)
            EXPECT_TRUE(pdf.render(i) == before[std::size_t(i)]) << "page " << i;
    }
}

TEST(ContentIsolation, EveryPageGetsContentOfItsOwn)
{
    Open pdf(write_scratch(shared_content(), "own-content"));
    for (mupdf::Page& page : pdf.pages)
        isolate_page_content(page);
    fz_context* c = pdf.ctx;
    pdf_obj* first = pdf_dict_get(c, pdf.pages[0].pdf()->obj, PDF_NAME(Contents));
    pdf_obj* second = pdf_dict_get(c, pdf.pages[1].pdf()->obj, PDF_NAME(Contents));
    ASSERT_TRUE(pdf_is_stream(c, first));
    ASSERT_TRUE(pdf_is_stream(c, second));
    EXPECT_NE(pdf_to_num(c, first), pdf_to_num(c, second));
}

// A form drawing the next one twice, 100 deep, is 2^100 draws: reaching each form once is what
// keeps isolation from hanging.
TEST(ContentIsolation, DeeplyNestedFormsDrawnTwiceEachFinish)
{
    Open pdf(write_scratch(nested_forms(100, 2), "nested-twice"));
    EXPECT_NO_THROW(isolate_page_content(pdf.pages[0]));
}

} // namespace

namespace {

// The stream isolation made is deleted only once the page no longer draws it, whether alone or
// as a part of an array, and never when the page kept it.
TEST(ContentIsolation, MadeContentGoesOnlyWhenThePageNoLongerDrawsIt)
{
    enum class After { Kept, Replaced, InArray };
    const struct {
        const char* name;
        After after;
        bool deleted;
    } cases[] = {
        {"kept", After::Kept, false},
        {"replaced", After::Replaced, true},
        {"part_of_an_array", After::InArray, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open pdf(write_scratch(shared_content(), std::string("release-") + c.name));
        mupdf::Page& page = pdf.pages[0];
        const IsolatedContent made = isolate_page_content(page);
        ASSERT_GT(made.num, 0);
        fz_context* ctx = pdf.ctx;
        pdf_document* doc = pdf.doc.pdf();
        pdf_obj* page_obj = page.pdf()->obj;
        mupdf::call(ctx, [&] {
            if (c.after == After::Kept) return;
            fz_buffer* other = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("q Q"), 3);
            pdf_obj* stream = pdf_add_stream(ctx, doc, other, nullptr, 0);
            fz_drop_buffer(ctx, other);
            if (c.after == After::Replaced) {
                pdf_dict_put_drop(ctx, page_obj, PDF_NAME(Contents), stream);
                return;
            }
            pdf_obj* list = pdf_dict_put_array(ctx, page_obj, PDF_NAME(Contents), 2);
            pdf_array_push_drop(ctx, list, stream);
            pdf_array_push_drop(ctx, list, pdf_new_indirect(ctx, doc, made.num, 0));
        });
        release_isolated_content(page, made);
        const bool gone = mupdf::call(ctx, [&] { return !pdf_obj_num_is_stream(ctx, doc, made.num); });
        EXPECT_EQ(gone, c.deleted);
        // The second page, which drew the same stream before, still draws it.
        EXPECT_NE(pdf.text(1).find(ssn), std::string::npos);
    }
}

} // namespace
