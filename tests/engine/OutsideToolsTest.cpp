// What the engine writes, judged only by tools nobody on this team wrote: poppler's pdftotext,
// pdfimages and pdftoppm, Tesseract, ExifTool and qpdf. The inputs come from several producers
// (MuPDF, Ghostscript's pdfwrite, img2pdf, a hand-written form) and each carries known personal
// data in the places where a redaction can fail to reach it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using fixtures::read_file;
using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;
namespace mupdf = umbraveil::mupdf;

using fixtures::CommandOutput;
using fixtures::run_command;
using fixtures::shell_quote;

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Runs of white space, line breaks included, become one space: a name broken over two lines
// still reads as the name.
std::string collapse_space(const std::string& text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// --- producers -----------------------------------------------------------------------------

// MuPDF: rotated pages, a name that breaks over two lines, and an incremental update whose older
// revision keeps an author and the first version of the page.
fs::path mupdf_with_update(const fs::path& dir)
{
    const fs::path path = dir / "mupdf.pdf";
    fixtures::Page turned;
    turned.rotate = 90;
    turned.texts = {{72, 100, "Rotated: SSN 123-45-6789 belongs to the patient", 12}};
    fixtures::Page upside;
    upside.rotate = 270;
    upside.texts = {{72, 100, "Call (555) 123-4567 after noon", 12}};
    fixtures::Page split;
    split.texts = {{72, 72, "Patient: Jane Doe", 12},
                   {72, 100, "The report was written for Dr. Brown and Jane", 12},
                   {72, 116, "Doe to sign before the visit.", 12},
                   {72, 140, "First draft 222-33-4444", 12}};
    fixtures::write_pdf(path, {turned, upside, split}, {{"Author", "Jane Doe Senior"}});

    // The update draws the third page anew and replaces the information entries; the original
    // page and author stay in the file as its older revision.
    const std::string content = "BT /F1 12 Tf 72 720 Td (Patient: Jane Doe) Tj 0 -28 Td "
                                "(The report was written for Dr. Brown and Jane) Tj 0 -16 Td "
                                "(Doe to sign before the visit.) Tj 0 -24 Td (Final 222-33-4444) Tj ET\n";
    mupdf::Context context;
    mupdf::Document document(context, path.string());
    fz_context* ctx = context.get();
    pdf_document* doc = document.pdf();
    const std::string file = path.string();
    const char* file_c = file.c_str();
    const char* content_c = content.c_str();
    const size_t content_len = content.size();
    mupdf::call(ctx, [&] {
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 2);
        fz_buffer* buf =
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content_c), content_len);
        pdf_obj* stream = pdf_add_stream(ctx, doc, buf, nullptr, 0);
        fz_drop_buffer(ctx, buf);
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), stream);
        pdf_obj* info = pdf_add_new_dict(ctx, doc, 1);
        pdf_dict_put_text_string(ctx, info, PDF_NAME(Title), "Visit of Jane Doe");
        pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), info);
        pdf_write_options options = pdf_default_write_options;
        options.do_incremental = 1;
        pdf_save_document(ctx, doc, file_c, &options);
    });
    return path;
}

// MuPDF with DejaVu Sans embedded as a CID font (Type 0, CIDFontType2, Identity-H): every
// character is a two-byte glyph number, and one line is kerned through a TJ array.
fs::path mupdf_cid_font(const fs::path& dir)
{
    const fs::path path = dir / "cid.pdf";
    const std::vector<std::string> lines{"Member Jane Doe", "SSN 321-54-9876 on file", "Mail jane.doe@example.com"};
    std::vector<std::vector<int>> gids(lines.size());
    mupdf::Context context;
    fz_context* ctx = context.get();
    mupdf::Owner<fz_font, fz_drop_font> font(
        ctx, mupdf::call(ctx, [&] { return fz_new_font_from_file(ctx, nullptr, kDejaVu, 0, 0); }));
    fz_font* f = font.get();
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (char c : lines[i])
            gids[i].push_back(
                mupdf::call(ctx, [&] { return fz_encode_character(ctx, f, static_cast<unsigned char>(c)); }));

    auto hex = [](int gid) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", gid);
        return std::string(b);
    };
    std::string content = "BT /F1 14 Tf 72 720 Td\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 1) {
            // Kerned: the digits of the number are placed one by one.
            content += "[";
            for (int gid : gids[i])
                content += "<" + hex(gid) + "> -15 ";
            content += "] TJ";
        } else {
            content += "<";
            for (int gid : gids[i])
                content += hex(gid);
            content += "> Tj";
        }
        content += " 0 -24 Td\n";
    }
    content += "ET\n";

    const std::string file = path.string();
    const char* file_c = file.c_str();
    const char* content_c = content.c_str();
    const size_t content_len = content.size();
    mupdf::call(ctx, [&] {
        pdf_document* doc = pdf_create_document(ctx);
        fz_try(ctx)
        {
            pdf_obj* resources = pdf_new_dict(ctx, doc, 1);
            pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
            pdf_dict_puts_drop(ctx, fonts, "F1", pdf_add_cid_font(ctx, doc, f));
            fz_buffer* buf =
                fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content_c), content_len);
            pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, buf);
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, resources);
            pdf_write_options options = pdf_default_write_options;
            options.do_compress = 1;
            pdf_save_document(ctx, doc, file_c, &options);
        }
        fz_always(ctx)
        {
            pdf_drop_document(ctx, doc);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    });
    return path;
}

// Ghostscript's pdfwrite from PostScript: an embedded TrueType font (DejaVu Sans, found through
// fontconfig), a CropBox offset from the MediaBox, a ligature, kerned text, a form XObject drawn
// scaled, a note, a free-text comment, a mailto: link, a bookmark, information entries and XMP,
// and (added by qpdf) an attached file.
fs::path ghostscript(const fs::path& dir)
{
    const fs::path ps = dir / "gs.ps";
    std::ofstream(ps) << R"(%!PS
[ /Title (Record of Jane Roe) /Author (Jane Roe) /Subject (jane.roe@example.org) /DOCINFO pdfmark
[ /CropBox [40 60 560 760] /PAGE pdfmark
/DejaVuSans findfont 14 scalefont setfont
72 720 moveto (Patient: Jane Roe, SSN 123-45-6789) show
/Helvetica findfont 12 scalefont setfont
72 690 moveto (Referred by Dr. Grif\256th today) show
72 670 moveto (Phone ) show (555-) show -0.8 0 rmoveto (86) show 0.6 0 rmoveto (7-5309) show
72 650 moveto (Mail jane.roe@example.org today) show
[ /Rect [100 645 260 662] /Action << /Subtype /URI /URI (mailto:jane.roe@example.org) >> /Subtype /Link /ANN pdfmark
[ /Rect [400 600 420 620] /Contents (Call Jane Roe at 555-867-5309) /Subtype /Text /ANN pdfmark
[ /Rect [72 560 400 590] /Contents (Email jane.roe@example.org) /Subtype /FreeText /DA (/Helv 12 Tf 0 g) /ANN pdfmark
[ /_objdef {card} /BBox [0 0 300 40] /BP pdfmark
/Helvetica findfont 12 scalefont setfont 0 10 moveto (Account 987-65-4320 closed) show
[ /EP pdfmark
gsave 72 480 translate 1.5 1.5 scale [ {card} /SP pdfmark grestore
72 440 moveto (End of record) show
[ /Title (Jane Roe) /Page 1 /View [/XYZ 0 792 0] /OUT pdfmark
showpage
)";
    const fs::path plain = dir / "gs-plain.pdf";
    const fs::path attachment = dir / "notes.txt";
    std::ofstream(attachment) << "Jane Roe 123-45-6789\n";
    EXPECT_EQ(run_command("ps2pdf -dAutoRotatePages=/None " + shell_quote(ps) + " " + shell_quote(plain)).status, 0);
    const fs::path path = dir / "ghostscript.pdf";
    EXPECT_EQ(run_command("qpdf " + shell_quote(plain) + " --add-attachment " + shell_quote(attachment) + " -- " +
                          shell_quote(path))
                  .status,
              0);
    fs::remove(plain);
    fs::remove(attachment);
    return path;
}

// A form filled in by hand: a text field whose value (and appearance) holds an SSN, with the
// same number typed on the page.
fs::path form_field(const fs::path& dir)
{
    using fixtures::stream_object;
    const fs::path path = dir / "form.pdf";
    fixtures::write_raw_pdf(
        path,
        {
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 10 Tf 0 g) >> /Metadata 7 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Font << /F1 8 0 R >> >> /Annots [5 0 R] >>",
            stream_object("", "BT /F1 12 Tf 72 720 Td (Applicant SSN 555-12-3456 as entered:) Tj ET"),
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (ssn) /V (555-12-3456) /Rect [72 680 272 700] /P 3 0 R "
            "/DA (/F1 12 Tf 0 g) /AP << /N 6 0 R >> >>",
            stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 8 0 R >> >>",
                          "/Tx BMC BT /F1 12 Tf 2 5 Td (555-12-3456) Tj ET EMC"),
            stream_object("/Type /Metadata /Subtype /XML",
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
                          "22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' "
                          "dc:format='application/pdf'/></rdf:RDF></x:xmpmeta>"),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        },
        "/Info << /Author (Applicant 555-12-3456) >>");
    return path;
}

// A scan: a text page rendered to a grey picture by pdftoppm and wrapped by img2pdf. The text
// page is kept beside it so the test knows where each word lies.
const int kScanDpi = 150;
fs::path scanned(const fs::path& dir)
{
    fixtures::Page page;
    page.texts = {{60, 120, "INVOICE FOR SERVICES", 22},
                  {60, 180, "SSN 123-45-6789", 22},
                  {60, 240, "Contact jane.doe@example.com", 22}};
    fixtures::write_pdf(dir / "scan-source.pdf", {page});
    EXPECT_EQ(run_command("pdftoppm -r " + std::to_string(kScanDpi) + " -gray -png -singlefile " +
                          shell_quote(dir / "scan-source.pdf") + " " + shell_quote(dir / "scan"))
                  .status,
              0);
    const fs::path path = dir / "scan.pdf";
    EXPECT_EQ(run_command("img2pdf --output " + shell_quote(path) + " " + shell_quote(dir / "scan.png")).status, 0);
    fs::remove(dir / "scan.png");
    return path;
}

// --- the corpus and its one check ----------------------------------------------------------

struct Entry {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    std::vector<std::string> words; // custom words for the run
    std::vector<std::string> gone;  // must be found by no tool in the output
    std::vector<std::string> kept;  // must still be read from the output
    bool scan = false;
};

const std::vector<Entry>& corpus()
{
    static const std::vector<Entry> entries{
        {"mupdf_rotated_split_incremental",
         mupdf_with_update,
         {"Jane Doe"},
         {"123-45-6789", "(555) 123-4567", "Jane Doe", "222-33-4444", "First draft"},
         {"Rotated: SSN", "belongs to the patient", "after noon", "Patient:", "Dr. Brown and", "to sign before"}},
        {"mupdf_cid_font",
         mupdf_cid_font,
         {"Jane Doe"},
         {"Jane Doe", "321-54-9876", "jane.doe@example.com"},
         {"Member", "on file", "Mail"}},
        {"ghostscript_truetype_annotations",
         ghostscript,
         {"Jane Roe", "Griffith"},
         {"Jane Roe", "123-45-6789", "Griffith", "555-867-5309", "jane.roe@example.org", "987-65-4320"},
         {"Patient:", "Referred by Dr.", "today", "Phone", "Account", "closed", "End of record"}},
        {"hand_written_form_field", form_field, {}, {"555-12-3456"}, {"Applicant SSN", "as entered:"}},
        {"img2pdf_scan", scanned, {}, {"123-45-6789", "jane.doe@example.com"}, {"INVOICE"}, true},
    };
    return entries;
}

// The first picture of a file as pdfimages writes it (binary PGM or PPM); a pixel's value is
// its first component.
struct Picture {
    int width = 0, height = 0, components = 1;
    std::string pixels;
    unsigned char at(int x, int y) const
    {
        return static_cast<unsigned char>(
            pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(components)]);
    }
};

Picture first_image(const fs::path& pdf, const fs::path& prefix)
{
    run_command("pdfimages " + shell_quote(pdf) + " " + shell_quote(prefix));
    for (const char* ext : {"-000.pgm", "-000.ppm"}) {
        const fs::path file = prefix.string() + ext;
        if (!fs::exists(file)) continue;
        std::istringstream in(read_file(file));
        std::string magic;
        int maxval = 0;
        Picture p;
        in >> magic >> p.width >> p.height >> maxval;
        in.get();
        p.components = magic == "P6" ? 3 : 1;
        p.pixels.assign(std::istreambuf_iterator<char>(in), {});
        if ((magic == "P5" || magic == "P6") && maxval == 255 &&
            p.pixels.size() == std::size_t(p.width) * std::size_t(p.height) * std::size_t(p.components))
            return p;
    }
    return {};
}

struct Box {
    float x0, y0, x1, y1;
};

// Where pdftotext puts the words of `phrase` on the first page (points, top-down).
std::vector<Box> word_boxes(const fs::path& pdf, const std::string& phrase)
{
    const std::string html = run_command("pdftotext -bbox -f 1 -l 1 " + shell_quote(pdf) + " -").text;
    std::vector<Box> boxes;
    std::istringstream words(phrase);
    for (std::string word; words >> word;) {
        const std::size_t at = html.find(">" + word + "</word>");
        if (at == std::string::npos) continue;
        const std::size_t start = html.rfind("<word", at);
        Box b{};
        std::sscanf(html.c_str() + start, "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\"", &b.x0, &b.y0, &b.x1,
                    &b.y1);
        boxes.push_back(b);
    }
    return boxes;
}

// Every pixel inside the box (shrunk a little, to stay clear of the edge) has one value.
bool uniform(const Picture& g, const Box& box, float scale)
{
    const int x0 = int(box.x0 * scale) + 2, x1 = int(box.x1 * scale) - 2;
    const int y0 = int(box.y0 * scale) + 2, y1 = int(box.y1 * scale) - 2;
    if (x0 >= x1 || y0 >= y1 || x1 > g.width || y1 > g.height) return false;
    const unsigned char first = g.at(x0, y0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (g.at(x, y) != first) return false;
    return true;
}

void check_scan(const fs::path& dir, const fs::path& input, const fs::path& output, const Entry& entry)
{
    const fs::path page = dir / "page";
    ASSERT_EQ(
        run_command("pdftoppm -r 300 -gray -png -singlefile -f 1 -l 1 " + shell_quote(output) + " " + shell_quote(page))
            .status,
        0);
    const std::string ocr = collapse_space(run_command("tesseract " + shell_quote(page.string() + ".png") + " -").text);
    for (const std::string& text : entry.gone)
        EXPECT_FALSE(contains(ocr, text)) << text << " read by OCR:\n" << ocr;
    for (const std::string& text : entry.kept)
        EXPECT_TRUE(contains(ocr, text)) << text << " lost:\n" << ocr;

    const Picture before = first_image(input, dir / "in");
    const Picture after = first_image(output, dir / "out");
    ASSERT_GT(before.width, 0);
    ASSERT_EQ(after.width, before.width) << "the picture keeps its size";
    ASSERT_EQ(after.height, before.height);
    const float scale = float(kScanDpi) / 72;
    for (const std::string& text : entry.gone) {
        const std::vector<Box> boxes = word_boxes(dir / "scan-source.pdf", text);
        ASSERT_FALSE(boxes.empty()) << text;
        for (const Box& box : boxes) {
            EXPECT_FALSE(uniform(before, box, scale)) << text << " was drawn in the input";
            EXPECT_TRUE(uniform(after, box, scale)) << text << " still has pixels of its own";
        }
    }
}

void check_output(const fs::path& dir, const fs::path& input, const fs::path& output, const Entry& entry)
{
    // Text as two extractors read it: poppler's layout and raw orders.
    for (const char* mode : {"", "-raw "}) {
        const CommandOutput text = run_command(std::string("pdftotext ") + mode + shell_quote(output) + " -");
        ASSERT_EQ(text.status, 0) << mode;
        const std::string flat = collapse_space(text.text);
        for (const std::string& t : entry.gone)
            EXPECT_FALSE(contains(flat, t)) << t << " read by pdftotext " << mode;
        if (!entry.scan) { // a scan has no text layer; OCR reads it below
            for (const std::string& t : entry.kept)
                EXPECT_TRUE(contains(flat, t)) << t << " lost, pdftotext " << mode;
        }
    }
    // Every byte, streams decompressed by qpdf: no older revision, annotation, link target,
    // field value, bookmark or metadata stream holds the data.
    const std::string bytes = fixtures::uncompressed_bytes(output);
    for (const std::string& t : entry.gone)
        EXPECT_FALSE(contains(bytes, t)) << t << " is still in the file";

    // Metadata as ExifTool reads it: no information entries, no XMP at all.
    const std::string exif = run_command("exiftool -a -G1 -s " + shell_quote(output)).text;
    for (const char* tag :
         {"Author", "Creator", "Producer", "Title", "Subject", "Keywords", "CreateDate", "ModifyDate", "Trapped"})
        EXPECT_FALSE(contains(exif, std::string("[PDF]           ") + tag)) << tag << "\n" << exif;
    EXPECT_FALSE(contains(exif, "[XMP")) << exif;

    const std::string trailer = run_command("qpdf --show-object=trailer " + shell_quote(output)).text;
    EXPECT_FALSE(contains(trailer, "/Info")) << trailer;
    const std::string json = run_command("qpdf --json " + shell_quote(output)).text;
    EXPECT_FALSE(contains(json, "\"/Metadata\"")) << "an XMP stream is left";
    EXPECT_FALSE(contains(json, "\"/EmbeddedFiles\""));
    const CommandOutput attachments = run_command("qpdf --list-attachments " + shell_quote(output));
    EXPECT_TRUE(contains(attachments.text, "has no embedded files")) << attachments.text;

    const CommandOutput check = run_command("qpdf --check " + shell_quote(output));
    EXPECT_EQ(check.status, 0) << check.text;
    EXPECT_TRUE(contains(check.text, "No syntax or stream encoding errors found")) << check.text;

    if (entry.scan) check_scan(dir, input, output, entry);
}

void PrintTo(const Entry& entry, std::ostream* os)
{
    *os << entry.name;
}

class OutsideTools : public ::testing::TestWithParam<Entry> {};

TEST_P(OutsideTools, FindNothingThatWasRedacted)
{
    const Entry& entry = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("outside-") + entry.name);
    const fs::path input = entry.make(dir);
    ASSERT_FALSE(HasFailure()) << "the producer failed";
    ASSERT_TRUE(fs::exists(input));
    const std::string input_bytes = read_file(input);

    // The input carries the data where the outside tools see it, so that finding none of it in
    // the output means something.
    if (!entry.scan) {
        const std::string before = collapse_space(run_command("pdftotext " + shell_quote(input) + " -").text);
        // qpdf rewrites the current revision only; older revisions are seen in the raw bytes.
        const std::string before_bytes = fixtures::uncompressed_bytes(input) + read_file(input);
        for (const std::string& t : entry.gone)
            EXPECT_TRUE(contains(before, t) || contains(before_bytes, t)) << t << " is not in the input";
    }

    const RedactionResult result = RedactionEngine::redact(input.string(), fixtures::built_in_categories(entry.words));
    ASSERT_TRUE(result.success) << result.detail;
    EXPECT_GT(result.stats.at("Total Redactions"), 0);
    EXPECT_EQ(read_file(input), input_bytes) << "the input must not change";
    check_output(dir, input, result.detail, entry);
}

INSTANTIATE_TEST_SUITE_P(Corpus, OutsideTools, ::testing::ValuesIn(corpus()),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
