// Pictures whose dictionary or data is broken in ways real files show. A picture that no redaction
// reaches must neither stop the file nor change; one that a redaction reaches and that cannot be
// decoded fails the file, since its pixels under the box could not be painted over.
#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>

#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
namespace mupdf = umbraveil::mupdf;
using fixtures::stream_object;

namespace {

// Leaves out /BitsPerComponent on purpose: rows of the table append it with their own broken
// entry, and `no_bits_per_component` uses the string as it stands.
const std::string kGray4x4 = "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray";
// One byte for each sample of a 4 by 4 picture with one component of 8 bits: 4 * 4 * 1 = 16. The
// value is a mid grey, so pixels painted black or white differ from it.
const std::string kPixels(16, '\x80');

// zlib data for a /FlateDecode stream.
std::string deflated(const std::string& data)
{
    // `size` goes into compress as the room available and comes back as the length written.
    // compressBound gives the worst case, so the buffer is large enough, and the resize afterwards
    // cuts off the unused tail.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

// Data for an /ASCIIHexDecode stream, two digits a byte, closed by the `>` that marks its end.
std::string hex(const std::string& data)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char byte : data) {
        // Where char is signed, 0x80 is negative and its shifted value would index before the
        // digits. As unsigned it gives 8 and 0, written "80".
        const auto c = static_cast<unsigned char>(byte);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// What a row expects once a redaction box reaches its picture; away from the box, all rows expect
// the same.
enum class UnderBox { Fails, Redacted };

// One row of the table. `data` is written as the stream's bytes unchanged, so a row that names a
// /Filter must supply data already encoded for it, or broken on purpose.
struct Picture {
    const char* name;
    std::string dict;
    std::string data;
    UnderBox under;
    // Written as object 6 of the file, which a dictionary can name as `6 0 R`. The default keeps
    // that number taken, so the picture is object 7 in every row.
    std::string object6 = "null"; // for a picture that refers to another object
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Picture.
// Failures then show the row's name instead of a dump of the object's bytes.
void PrintTo(const Picture& p, std::ostream* os)
{
    *os << p.name;
}

// The SSN line at y 720 and the picture `/Im0` drawn where `placement` puts it.
fs::path page_with_picture(const fs::path& path, const Picture& picture, const std::string& placement)
{
    // An object's number is its place in this list, counted from 1, and the references inside the
    // strings rely on it: inserting or moving an entry means renumbering them. `placement` holds
    // the six numbers of a cm that maps the picture's unit square onto the page.
    fixtures::write_raw_pdf(
        path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 3 0 R "
               ">> /XObject << /Im0 7 0 R >> >> >>",
               stream_object("", "q " + placement +
                                     " cm /Im0 Do Q\nBT /F1 12 Tf 72 720 Td (Record of the patient, SSN "
                                     "123-45-6789, kept on file) Tj ET\n"),
               picture.object6, stream_object(picture.dict, picture.data)});
    return path;
}

// The page's picture: its dictionary without the entries that say how its data is stored, and its data as
// MuPDF reads it (decoded where it can be, else as stored).
struct Stored {
    std::string dict;
    std::string data;
};

// Copies by length, so zero bytes in picture data are kept and the string outlives the buffer.
std::string text_of(fz_context* ctx, fz_buffer* buf)
{
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, buf, &data);
    return {reinterpret_cast<const char*>(data), len};
}

// Finds the picture through the page's resources rather than by number, so the same code reads the
// input and the saved output.
Stored stored_picture(const fs::path& path)
{
    mupdf::Context context;
    fz_context* ctx = context.get();
    mupdf::Document document(context, path.string());
    pdf_document* doc = document.pdf();
    // The picture is borrowed from the document, which has to stay open while it is used. It is
    // still an indirect reference, and pdf_load_stream below needs that to find the stream.
    pdf_obj* picture = mupdf::call(ctx, [&] {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
        return pdf_dict_get_val(ctx, pdf_dict_getp(ctx, page, "Resources/XObject"), 0); // the page draws one
    });
    // Entries are deleted from a copy because the document's own dictionary must keep its /Filter
    // and /DecodeParms: the stream is decoded with them further down.
    mupdf::ObjPtr copy(ctx, mupdf::call(ctx, [&] { return pdf_copy_dict(ctx, picture); }));
    pdf_obj* dict = copy.get();
    Stored stored;
    mupdf::call(ctx, [&] {
        pdf_dict_del(ctx, dict, PDF_NAME(Length));
        pdf_dict_del(ctx, dict, PDF_NAME(Filter));
        pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
        // Objects are renumbered when saved: what an entry refers to is compared by its value.
        for (int i = 0, n = pdf_dict_len(ctx, dict); i < n; ++i)
            if (pdf_is_indirect(ctx, pdf_dict_get_val(ctx, dict, i)))
                pdf_dict_put_drop(ctx, dict, pdf_dict_get_key(ctx, dict, i),
                                  pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, dict, i))));
    });
    mupdf::BufferPtr printed(ctx, mupdf::call(ctx, [&] { return fz_new_buffer(ctx, 256); }));
    mupdf::call(ctx, [&] {
        fz_output* out = fz_new_output_with_buffer(ctx, printed.get());
        // The output is dropped whether or not printing throws, and the error is then passed on to
        // mupdf::call. MuPDF's errors jump out of the block, so it must hold no return and no C++
        // object that needs its destructor.
        fz_try(ctx)
        {
            // Tight, without layout whitespace, so both dictionaries print in one form. The close
            // flushes the text into `printed` before it is read.
            pdf_print_obj(ctx, out, dict, 1, 0);
            fz_close_output(ctx, out);
        }
        fz_always(ctx)
        {
            fz_drop_output(ctx, out);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    });
    stored.dict = text_of(ctx, printed.get());
    // Optional because the buffer is made in either the try or the catch and has to outlive both.
    std::optional<mupdf::BufferPtr> data;
    try {
        data.emplace(ctx, mupdf::call(ctx, [&] { return pdf_load_stream(ctx, picture); }));
    } catch (const umbraveil::PdfError&) {
        // Data that cannot be decoded is still comparable byte for byte as it is stored.
        data.emplace(ctx, mupdf::call(ctx, [&] { return pdf_load_raw_stream(ctx, picture); }));
    }
    stored.data = text_of(ctx, data->get());
    return stored;
}

// Ties both tests below to one table, so each picture runs once away from the box and once under
// it.
class MalformedPictures : public ::testing::TestWithParam<Picture> {};

// The picture covers x and y from 300 to 350, far below the text at y 720.
TEST_P(MalformedPictures, AreKeptWhereNoBoxReachesThem)
{
    const fs::path dir = fixtures::scratch_dir(std::string("malformed-away-") + GetParam().name);
    const fs::path input = page_with_picture(dir / "in.pdf", GetParam(), "50 0 0 50 300 300");

    // On success `detail` is the path of the written file, on failure the message; the checks
    // below use it as both.
    const umbraveil::RedactionResult r =
        umbraveil::RedactionEngine::redact(input.string(), fixtures::only_categories({umbraveil::Category::SSN}));
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(r.stats.at("SSN"), 1);
    const std::string text = fixtures::extract_text(r.detail);
    EXPECT_EQ(text.find("123-45-6789"), std::string::npos) << text;
    EXPECT_NE(text.find("kept on file"), std::string::npos) << text;
    const Stored before = stored_picture(input);
    const Stored after = stored_picture(r.detail);
    EXPECT_EQ(after.dict, before.dict);
    EXPECT_EQ(after.data, before.data);
}

// The picture covers x 60 to 460 and y 710 to 740, around the baseline at 720.
TEST_P(MalformedPictures, UnderABoxAreRedactedOrFailTheFile)
{
    const fs::path dir = fixtures::scratch_dir(std::string("malformed-under-") + GetParam().name);
    // Behind the whole line of text, so the box over the SSN covers part of it.
    const fs::path input = page_with_picture(dir / "in.pdf", GetParam(), "400 0 0 30 60 710");

    const umbraveil::RedactionResult r =
        umbraveil::RedactionEngine::redact(input.string(), fixtures::only_categories({umbraveil::Category::SSN}));
    if (GetParam().under == UnderBox::Fails) {
        EXPECT_FALSE(r.success);
        // rfind from position 0 can match only at the start, so this checks a prefix. The reason
        // in brackets differs between pictures and is left open.
        EXPECT_EQ(r.detail.rfind("Redaction failed: page 1 could not be rewritten without what lies under its "
                                 "redactions: a picture on it cannot be decoded (",
                                 0),
                  0u)
            << r.detail;
        // Only in.pdf is there: a failed run must leave no output beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        return;
    }
    ASSERT_TRUE(r.success) << r.detail;
    const std::string text = fixtures::extract_text(r.detail);
    EXPECT_EQ(text.find("123-45-6789"), std::string::npos) << text;
    EXPECT_NE(stored_picture(r.detail).data, stored_picture(input).data) << "the pixels under the box were kept";
}

// The same picture drawn from inside a form, which the page draws twice: where no box reaches it,
// and behind the SSN.
TEST(MalformedPictureInAForm, FailsOnlyWhereABoxReachesIt)
{
    // The form's box is the unit square its picture fills, so the cm before each /Fm0 alone
    // decides where the picture lands. The second draw is added only for `under`, where one
    // reached draw must fail the file although the other is clear of the box.
    const fs::path dir = fixtures::scratch_dir("malformed-in-form");
    for (const bool under : {false, true}) {
        SCOPED_TRACE(under ? "under" : "away");
        const fs::path input = dir / (under ? "under.pdf" : "away.pdf");
        fixtures::write_raw_pdf(
            input,
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 3 0 R "
             ">> /XObject << /Fm0 6 0 R >> >> >>",
             stream_object("", std::string("q 50 0 0 50 300 300 cm /Fm0 Do Q\n") +
                                   (under ? "q 400 0 0 30 60 710 cm /Fm0 Do Q\n" : "") +
                                   "BT /F1 12 Tf 72 720 Td (Record of the patient, SSN 123-45-6789, kept on file) Tj "
                                   "ET\n"),
             stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im0 7 0 R >> >>",
                           "/Im0 Do"),
             stream_object("/Type /XObject /Subtype /Image /Width 0 /Height 4 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8",
                           kPixels)});
        const umbraveil::RedactionResult r =
            umbraveil::RedactionEngine::redact(input.string(), fixtures::only_categories({umbraveil::Category::SSN}));
        EXPECT_EQ(r.success, !under) << r.detail;
        if (under)
            EXPECT_NE(r.detail.find("a picture on it cannot be decoded (image width is zero"), std::string::npos)
                << r.detail;
        else
            EXPECT_EQ(fixtures::extract_text(r.detail).find("123-45-6789"), std::string::npos);
    }
}

// Rows expected to fail come first, then those MuPDF can read. Filters are undone in the order
// listed, so the last row deflates first and writes hex over that. The closing lambda turns row
// names into test names, which must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pictures, MalformedPictures,
    ::testing::Values(
        Picture{"no_width", "/Type /XObject /Subtype /Image /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                kPixels, UnderBox::Fails},
        Picture{"zero_width",
                "/Type /XObject /Subtype /Image /Width 0 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                kPixels, UnderBox::Fails},
        Picture{"negative_height",
                "/Type /XObject /Subtype /Image /Width 4 /Height -4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                kPixels, UnderBox::Fails},
        Picture{"huge",
                "/Type /XObject /Subtype /Image /Width 2000000000 /Height 4 /ColorSpace /DeviceGray "
                "/BitsPerComponent 8",
                kPixels, UnderBox::Fails},
        Picture{"unknown_colour_space",
                "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /Nonsense /BitsPerComponent 8", kPixels,
                UnderBox::Fails},
        Picture{"palette_without_table",
                "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace [/Indexed /DeviceRGB] "
                "/BitsPerComponent 8",
                kPixels, UnderBox::Fails},
        Picture{"soft_mask_not_a_stream", kGray4x4 + " /BitsPerComponent 8 /SMask << /Width 4 >>", kPixels,
                UnderBox::Fails},
        Picture{"soft_mask_refers_to_a_dictionary", kGray4x4 + " /BitsPerComponent 8 /SMask 6 0 R", kPixels,
                UnderBox::Fails, "<< /Width 4 /Height 4 >>"},
        Picture{"not_jpeg_2000", "/Type /XObject /Subtype /Image /Width 4 /Height 4 /Filter /JPXDecode",
                "not a JPEG 2000 file", UnderBox::Fails},
        // MuPDF reads these, padding or ignoring what is missing, so their pixels can be painted.
        Picture{"data_too_short", kGray4x4 + " /BitsPerComponent 8", std::string(5, '\x80'), UnderBox::Redacted},
        Picture{"decode_of_wrong_length", kGray4x4 + " /BitsPerComponent 8 /Decode [0 1 0 1 0]", kPixels,
                UnderBox::Redacted},
        Picture{"no_bits_per_component", kGray4x4, kPixels, UnderBox::Redacted},
        // Fewer /DecodeParms than filters: MuPDF's writer stopped at it ("index out of bounds").
        Picture{"hex_and_flate_without_parameters",
                kGray4x4 + " /BitsPerComponent 8 /Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms []",
                hex(deflated(kPixels)), UnderBox::Redacted}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
