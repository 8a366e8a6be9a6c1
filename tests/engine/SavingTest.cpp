// Saving merges duplicate objects as MuPDF's highest garbage collection does, but in work that
// grows with the file: shapes of real files on which MuPDF's own save ran for minutes must save
// within a bound on work (comparisons made, blocks allocated), never measured in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "mupdf/MuPdf.h"
#include "output/Saving.h"
#include "rewrite/RedactionFilter.h"

namespace fs = std::filesystem;
using fixtures::read_file;
using namespace umbraveil;

namespace {

MergeStatistics save_ours(mupdf::Document& doc, const fs::path& out)
{
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + out.string());
    const MergeStatistics stats = save_document(doc, fd);
    ::close(fd);
    return stats;
}

// What MuPDF's own save makes of the file with its highest garbage collection.
void save_with_mupdf(mupdf::Document& doc, const fs::path& out)
{
    fz_context* ctx = doc.ctx();
    pdf_document* pdf = doc.pdf();
    const std::string path = out.string();
    mupdf::call(ctx, [&] {
        pdf_write_options options = pdf_default_write_options;
        options.do_garbage = 4;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        options.do_encrypt = PDF_ENCRYPT_NONE;
        pdf_save_document(ctx, pdf, path.c_str(), &options);
    });
}

std::string image(const std::string& bytes)
{
    return fixtures::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8",
                                   bytes);
}

TEST(Saving, MergesTheSameObjectsAsMuPdf)
{
    const fs::path dir = fixtures::scratch_dir("saving-same-as-mupdf");
    const std::string longer(70, 'p');
    std::string other = longer;
    other[40] = 'q';
    // Objects 6... are listed in /Extra, apart from the last one, which nothing uses.
    const std::vector<std::string> extra = {image("abcd"),
                                            image("abcd"),
                                            image("abcd"),
                                            image("abce"), // streams: the same bytes, and not
                                            "<< /Type /Thing /A [1 2 (x)] /B 3 >>",
                                            "<< /B 3 /Type /Thing /A [1 2 (x)] >>", // in another order
                                            "<< /N 5 >>",
                                            "<< /N 5.0 >>", // a number and a real differ
                                            "<< /Image 6 0 R >>",
                                            "<< /Image 7 0 R >>", // the same once 7 is merged
                                            "(a string)",
                                            "(a string)",
                                            "4294967299",
                                            "3", // compared by their low 32 bits
                                            "[1 [2 [3 (deep)]] << /K /V >>]",
                                            "[1 [2 [3 (deep)]] << /K /V >>]",
                                            image(longer),
                                            image(longer),
                                            image(other), // longer ones, one byte apart
                                            "<< /Type /Thing /A [1 2 (x)] /B 3 >>"};
    std::string refs;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R /Extra 5 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                     fixtures::stream_object("", "0 0 1 rg 0 0 10 10 re f")};
    for (std::size_t i = 0; i + 1 < extra.size(); ++i)
        refs += std::to_string(6 + i) + " 0 R ";
    objects.push_back("[" + refs + "]");
    objects.insert(objects.end(), extra.begin(), extra.end());
    fixtures::write_raw_pdf(dir / "in.pdf", objects);

    mupdf::Context ours_ctx, theirs_ctx;
    mupdf::Document ours(ours_ctx, (dir / "in.pdf").string()), theirs(theirs_ctx, (dir / "in.pdf").string());
    EXPECT_EQ(save_ours(ours, dir / "ours.pdf").merged, 7u);
    save_with_mupdf(theirs, dir / "theirs.pdf");
    EXPECT_EQ(read_file(dir / "ours.pdf"), read_file(dir / "theirs.pdf"));
}

// Streams held in memory without a filter, as redaction leaves its blanked pictures, are
// deflated on more than one core before the writer runs; the file must come out as MuPDF's own
// writer makes it, streams that it leaves undeflated or encodes otherwise included.
TEST(Saving, HeldStreamsComeOutAsTheWriterMakesThem)
{
    const fs::path dir = fixtures::scratch_dir("saving-held-streams");
    fixtures::write_raw_pdf(dir / "in.pdf", {"<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", "[]"});
    // Bytes that deflate to something of their own, each stream differently.
    const auto bytes = [](std::size_t n, unsigned seed) {
        std::string b(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<char>((i * seed / 7) ^ (i >> 9) ^ seed);
        return b;
    };
    // Each large stream is only a little over the 256 KiB from which saving deflates it ahead of
    // the writer: that is all it takes to go that way, and the sanitized build pays for every byte.
    const std::size_t large = 270000;
    // Upright stripes, the same on every line: MuPDF's fax encoder grows its output a few bytes
    // at a time, so a picture of noise would be megabytes of reallocation for nothing more proven.
    const auto stripes = [](std::size_t row, std::size_t rows) {
        std::string line(row, '\0');
        for (std::size_t i = 0; i < row; ++i)
            line[i] = i / 60 % 2 ? '\xff' : '\0';
        std::string b;
        for (std::size_t r = 0; r < rows; ++r)
            b += line;
        return b;
    };
    struct Held {
        std::string dict, data;
    };
    const std::vector<Held> held = {
        {"<< /Type /XObject /Subtype /Image /Width 540 /Height 500 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
         bytes(large, 3)},
        {"<< /Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
         bytes(large, 5)},
        {"<< /Length 3 >>", bytes(large, 11)}, // a /Length to be corrected, in its own place
        {"<< /Type /XObject /Subtype /Image /Width 4320 /Height 500 /ColorSpace /DeviceGray /BitsPerComponent 1 >>",
         stripes(540, 500)},                                              // written as CCITT fax
        {"<< /Type /Metadata /Subtype /XML >>", std::string(large, 'x')}, // kept readable
        {"<< /Type /XObject /Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
         bytes(100, 17)}, // small
    };
    const auto add_held = [&](mupdf::Document& doc) {
        fz_context* ctx = doc.ctx();
        pdf_document* pdf = doc.pdf();
        for (const Held& h : held) {
            const std::string& dict = h.dict;
            const std::string& data = h.data;
            mupdf::call(ctx, [&] {
                pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
                pdf_obj* extra = pdf_dict_gets(ctx, root, "Extra");
                fz_buffer* buf = nullptr;
                fz_var(buf);
                fz_stream* in = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(dict.data()), dict.size());
                pdf_obj* obj = nullptr;
                fz_var(obj);
                fz_try(ctx)
                {
                    pdf_lexbuf lexbuf;
                    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
                    fz_try(ctx) obj = pdf_parse_stm_obj(ctx, pdf, in, &lexbuf);
                    fz_always(ctx) pdf_lexbuf_fin(ctx, &lexbuf);
                    fz_catch(ctx) fz_rethrow(ctx);
                    buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()),
                                                         data.size());
                    pdf_array_push_drop(ctx, extra, pdf_add_stream(ctx, pdf, buf, obj, 0));
                }
                fz_always(ctx)
                {
                    fz_drop_buffer(ctx, buf);
                    pdf_drop_obj(ctx, obj);
                    fz_drop_stream(ctx, in);
                }
                fz_catch(ctx)
                {
                    fz_rethrow(ctx);
                }
            });
        }
    };

    mupdf::Context ours_ctx, theirs_ctx;
    mupdf::Document ours(ours_ctx, (dir / "in.pdf").string()), theirs(theirs_ctx, (dir / "in.pdf").string());
    add_held(ours);
    add_held(theirs);
    save_ours(ours, dir / "ours.pdf");
    save_with_mupdf(theirs, dir / "theirs.pdf");
    const std::string written = read_file(dir / "ours.pdf");
    EXPECT_EQ(written, read_file(dir / "theirs.pdf"));
    EXPECT_NE(written.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_NE(written.find(std::string(large, 'x')), std::string::npos);
    EXPECT_EQ(fixtures::run_command("qpdf --check " + fixtures::shell_quote(dir / "ours.pdf")).status, 0);
}

// Thousands of objects alike but for one entry, the shape on which MuPDF's merge compared every
// pair: each is compared with no other, and the many identical ones each with the first. The
// comparisons are counted, so a thousand distinct objects already fail a merge that compares
// each with more than one other (all pairs would be half a million comparisons).
TEST(Saving, ManySimilarObjectsCostAComparisonEach)
{
    const fs::path dir = fixtures::scratch_dir("saving-similar");
    const int n = 2000;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", ""};
    std::string refs;
    for (int i = 0; i < n; ++i) {
        refs += std::to_string(5 + i) + " 0 R ";
        objects.push_back(i % 2 ? "<< /Type /Thing /A 1 /B 2 /N " + std::to_string(i) + " >>" : "<< /Type /Same >>");
    }
    objects[3] = "[" + refs + "]";
    fixtures::write_raw_pdf(dir / "in.pdf", objects);

    mupdf::Context ctx;
    mupdf::Document doc(ctx, (dir / "in.pdf").string());
    const MergeStatistics stats = save_ours(doc, dir / "out.pdf");
    EXPECT_EQ(stats.merged, std::size_t(n / 2 - 1));
    EXPECT_LE(stats.comparisons, stats.objects);
    EXPECT_EQ(fixtures::run_command("qpdf --check " + fixtures::shell_quote(dir / "out.pdf")).status, 0);
}

// Forms that all share one resource dictionary naming every one of them: following the
// resources from form to form, as MuPDF's cleaning of content streams does, visits them in every
// order there is. Redacting the other page and saving must stay within a small budget of
// allocations; the page with the forms has nothing to redact and is written as it is.
TEST(Saving, FormsSharingTheirResourcesSaveInBoundedWork)
{
    const fs::path dir = fixtures::scratch_dir("saving-shared-forms");
    const int forms = 14;
    std::string names;
    for (int i = 0; i < forms; ++i)
        names += "/F" + std::to_string(i) + " " + std::to_string(8 + i) + " 0 R ";
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
        "/Resources << /Font << /Font << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources 7 0 R >>",
        fixtures::stream_object("", "BT /Font 12 Tf 72 700 Td (SSN 123-45-6789) Tj ET"),
        fixtures::stream_object("", "q /F0 Do Q"),
        "<< /XObject << " + names + ">> >>"};
    for (int i = 0; i < forms; ++i)
        objects.push_back(fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 7 0 R",
                                                  std::to_string(i) + " 0 1 1 re f"));
    fixtures::write_raw_pdf(dir / "in.pdf", objects);

    mupdf::Context ctx(mupdf::Context::kDefaultMemoryLimit, 2'000'000);
    mupdf::Document doc(ctx, (dir / "in.pdf").string());
    {
        mupdf::Page page(doc, 0);
        redact_page_content(page, {{100, 80, 200, 100}});
    }
    save_ours(doc, dir / "out.pdf");
    EXPECT_EQ(fixtures::run_command("qpdf --check " + fixtures::shell_quote(dir / "out.pdf")).status, 0);

    // The forms' page as it came: its content, and every form with its own drawing and the one
    // resource dictionary they share.
    mupdf::Context check;
    fz_context* c = check.get();
    mupdf::Document out(check, (dir / "out.pdf").string());
    mupdf::Page page(out, 1);
    pdf_obj* page_obj = page.pdf()->obj;
    auto decoded = [&](pdf_obj* stream) {
        mupdf::BufferPtr bytes(c, mupdf::call(c, [&] { return pdf_load_stream(c, stream); }));
        unsigned char* data = nullptr;
        const std::size_t length = fz_buffer_storage(c, bytes.get(), &data);
        return std::string(reinterpret_cast<const char*>(data), length);
    };
    EXPECT_EQ(decoded(mupdf::call(c, [&] { return pdf_dict_get(c, page_obj, PDF_NAME(Contents)); })), "q /F0 Do Q");
    pdf_obj* resources = mupdf::call(c, [&] { return pdf_dict_get(c, page_obj, PDF_NAME(Resources)); });
    ASSERT_TRUE(pdf_is_indirect(c, resources));
    pdf_obj* xobjects = mupdf::call(c, [&] { return pdf_dict_get(c, resources, PDF_NAME(XObject)); });
    ASSERT_EQ(pdf_dict_len(c, xobjects), forms);
    for (int i = 0; i < forms; ++i) {
        SCOPED_TRACE(i);
        pdf_obj* form = mupdf::call(c, [&] { return pdf_dict_gets(c, xobjects, ("F" + std::to_string(i)).c_str()); });
        EXPECT_EQ(decoded(form), std::to_string(i) + " 0 1 1 re f");
        pdf_obj* own = mupdf::call(c, [&] { return pdf_dict_get(c, form, PDF_NAME(Resources)); });
        EXPECT_EQ(pdf_to_num(c, own), pdf_to_num(c, resources));
    }
}

} // namespace
