// Files that are broken, hostile or merely unusual. Each run must come back with a result (never a
// crash, a hang or memory without bound), say clearly why it failed, and leave nothing behind but
// the input and, when it succeeded, the output.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "mupdf/MuPdf.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::stream_object;
using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;

namespace {

const char* const kSsn = "123-45-6789";

fs::path write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// Standard output of a shell command.
std::string run_text(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

int shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Pages that draw `contents` with Helvetica as /F1, as one hand-written file: the catalog, the page
// tree and the font are objects 1 to 3, page k and its content 4 + 2k and 5 + 2k, and
// `more_objects` follow (from 6 with one page, from 8 with two).
fs::path pages(const fs::path& path, const std::vector<std::string>& contents, const std::string& resources_extra = "",
               const std::vector<std::string>& more_objects = {})
{
    std::string kids;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "", kFont};
    for (const std::string& content : contents) {
        const std::string page = std::to_string(objects.size() + 1);
        kids += page + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(objects.size() + 2) + " 0 R /Resources << /Font << /F1 3 0 R >> " +
                          resources_extra + " >> >>");
        objects.push_back(stream_object("", content));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
    objects.insert(objects.end(), more_objects.begin(), more_objects.end());
    fixtures::write_raw_pdf(path, objects);
    return path;
}

fs::path one_page(const fs::path& path, const std::string& content, const std::string& resources_extra = "",
                  const std::vector<std::string>& more_objects = {})
{
    return pages(path, {content}, resources_extra, more_objects);
}

const std::string kSsnLine = "BT /F1 12 Tf 72 720 Td (Record of the patient, SSN 123-45-6789, kept on file) Tj ET\n";

fs::path plain(const fs::path& dir)
{
    return one_page(dir / "plain.pdf", kSsnLine);
}

// A zlib stream of `blocks` MiB of zero bytes, made without ever holding them: after a full flush
// deflate starts afresh, so one flushed block of a MiB repeats byte for byte. The stream has no
// end marker, which MuPDF reads as the end of the data.
std::string zero_bomb(std::size_t blocks)
{
    const std::string zeros(1 << 20, '\0');
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    auto flushed = [&](const std::string& in) {
        std::string out(deflateBound(&z, in.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FULL_FLUSH);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    std::string stream = flushed(zeros); // zlib header and the first block
    const std::string block = flushed(zeros);
    deflateEnd(&z);
    for (std::size_t i = 1; i < blocks; ++i)
        stream += block;
    return stream;
}

std::string deflate_all(const std::string& data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
              Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

// An RGB picture that declares 40000 by 40000 pixels, 4.8 GB once decoded, in a few kilobytes:
// its data is deflated twice. It covers the page under text with an SSN, so redacting that SSN
// has to decode the picture to blank its pixels.
fs::path image_bomb(const fs::path& dir)
{
    const std::size_t side = 40000;
    const std::string data = deflate_all(zero_bomb(side * side * 3 / (1 << 20) + 1));
    return one_page(dir / "bomb.pdf", "q 612 0 0 792 0 0 cm /Im0 Do Q\n" + kSsnLine, "/XObject << /Im0 6 0 R >>",
                    {stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                                       std::to_string(side) +
                                       " /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                       "/Filter [/FlateDecode /FlateDecode]",
                                   data)});
}

// Page content that inflates to 3 GiB of zero bytes (white space to a content parser) after
// the text.
fs::path content_bomb(const fs::path& dir)
{
    // The text comes first as its own stream, the bomb second, so the page shows the SSN.
    const std::string bomb = deflate_all(zero_bomb(3 << 10));
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 6 0 R] "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        stream_object("", kSsnLine),
        kFont,
        stream_object("/Filter [/FlateDecode /FlateDecode]", bomb),
    };
    fixtures::write_raw_pdf(dir / "content-bomb.pdf", objects);
    return dir / "content-bomb.pdf";
}

// Form XObjects nested `depth` deep, the innermost drawing the SSN.
fs::path nested_forms(const fs::path& dir, int depth)
{
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /XObject << /Fm 6 0 R >> >> >>",
        stream_object("", "q 0.9 0 0 0.9 10 10 cm /Fm Do Q " + kSsnLine),
        kFont,
    };
    // Object 6 + i is level i; each level draws the next, scaled, so every level has a matrix.
    for (int i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        const std::string resources =
            last ? "<< /Font << /F1 5 0 R >> >>" : "<< /XObject << /Fm " + std::to_string(7 + i) + " 0 R >> >>";
        objects.push_back(stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 0.1 0.1] "
                                        "/Resources " +
                                            resources,
                                        last ? kSsnLine : "/Fm Do"));
    }
    fixtures::write_raw_pdf(dir / "nested.pdf", objects);
    return dir / "nested.pdf";
}

// Form XObjects that each draw the next `times` times, `depth` levels deep; with `times` of 1
// and a form that has no resources of its own, the last form draws itself through the page's.
fs::path form_chain(const fs::path& dir, int depth, int times, bool loop)
{
    std::string draws;
    for (int i = 0; i < times; ++i)
        draws += "/Fm Do ";
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >> >> >>",
        stream_object("", "q /Fm Do Q " + kSsnLine),
        kFont,
    };
    for (int i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        const std::string resources = last ? (loop ? "" : "/Resources << >>")
                                           : "/Resources << /XObject << /Fm " + std::to_string(7 + i) + " 0 R >> >>";
        objects.push_back(stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources,
                                        last && !loop ? "" : draws));
    }
    fixtures::write_raw_pdf(dir / "forms.pdf", objects);
    return dir / "forms.pdf";
}

// A page tree whose second child is its own parent.
fs::path page_tree_cycle(const fs::path& dir)
{
    fixtures::write_raw_pdf(dir / "cycle.pdf",
                            {
                                "<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                "/Resources << /Font << /F1 5 0 R >> >> >>",
                                stream_object("", kSsnLine),
                                kFont,
                                "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 6 0 R] /Count 2 >>",
                            });
    return dir / "cycle.pdf";
}

// Pages in one flat /Kids array: a run must reach the last of them, and in work that grows with
// their number (see PageTree.ManyPagesAreMappedWhenOpened).
constexpr int kManyPages = 1000;

// Empty pages with an SSN on the first and the last.
fs::path many_pages(const fs::path& dir)
{
    const int pages = kManyPages;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "", stream_object("", ""), kFont,
                                     stream_object("", kSsnLine)};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        const int num = static_cast<int>(objects.size()) + 1;
        kids += std::to_string(num) + " 0 R ";
        const bool marked = i == 0 || i + 1 == pages;
        // Each page differs from the others (/StructParents): the writer merges identical
        // objects, and one page object twice in the tree is an error to other readers.
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents " + std::to_string(i) +
                          " /Contents " + std::string(marked ? "5" : "3") +
                          " 0 R /Resources << /Font << /F1 4 0 R >> >> >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    fixtures::write_raw_pdf(dir / "many.pdf", objects);
    return dir / "many.pdf";
}

// A download cut off in the middle of the page tree: no page is left to read.
fs::path truncated(const fs::path& dir)
{
    plain(dir);
    const std::string bytes = read_file(dir / "plain.pdf");
    fs::remove(dir / "plain.pdf");
    return write_bytes(dir / "truncated.pdf", bytes.substr(0, bytes.find("/Kids")));
}

// Every offset in the cross-reference table is wrong; MuPDF rebuilds the table by scanning.
fs::path broken_xref(const fs::path& dir)
{
    plain(dir);
    std::string bytes = read_file(dir / "plain.pdf");
    fs::remove(dir / "plain.pdf");
    for (std::size_t at = bytes.find(" 00000 n "); at != std::string::npos; at = bytes.find(" 00000 n ", at + 1))
        bytes.replace(at - 10, 10, "0000000999");
    return write_bytes(dir / "broken-xref.pdf", bytes);
}

fs::path empty_user_password(const fs::path& dir)
{
    plain(dir);
    EXPECT_EQ(shell("qpdf --encrypt '' owner 256 -- '" + (dir / "plain.pdf").string() + "' '" +
                    (dir / "encrypted.pdf").string() + "'"),
              0);
    fs::remove(dir / "plain.pdf");
    return dir / "encrypted.pdf";
}

// A small picture in an indexed colour space, written inline in the content (BI ... EI). MuPDF
// cannot write such an image back into rewritten content: the palette has no name to refer to.
// Its left column is red, its right one blue.
const std::string kIndexedInlineImage =
    "q 100 0 0 100 300 400 cm BI /W 2 /H 2 /BPC 8 /CS [/I /RGB 1 <FF00000000FF>] /F /AHx ID 00010001> EI Q\n";
const std::string kQuietLine = "BT /F1 12 Tf 72 600 Td (nothing to hide here) Tj ET\n";

// The picture on the page that shows the SSN, so that page's content is rewritten around it.
fs::path indexed_inline_image_with_match(const fs::path& dir)
{
    return one_page(dir / "indexed-inline.pdf", kIndexedInlineImage + kSsnLine);
}

// The picture on a page with nothing to redact.
fs::path indexed_inline_image_without_match(const fs::path& dir)
{
    return pages(dir / "indexed-inline-2.pdf", {kSsnLine, kIndexedInlineImage + kQuietLine});
}

// A picture that declares no width, which MuPDF refuses to load, alone on the second page: every
// viewer shows that page blank, and the file is redacted around it.
fs::path zero_width_image(const fs::path& dir)
{
    return pages(dir / "zero-width.pdf", {kSsnLine, "q 612 0 0 792 0 0 cm /Im0 Do Q\n"}, "/XObject << /Im0 8 0 R >>",
                 {stream_object("/Type /XObject /Subtype /Image /Width 0 /Height 10 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8",
                                std::string(10, '\x80'))});
}

// The SSN page in a file whose cross-reference table is a stream (PDF 1.5), with an object
// stream (5) that holds the page tree (6) and a null (7) that the catalog refers to. The null is
// valid PDF, but MuPDF cannot load it from an object stream: it reads a null there as missing.
fs::path null_in_object_stream(const fs::path& dir)
{
    const std::string tree = "<< /Type /Pages /Kids [2 0 R] /Count 1 >> ";
    const std::string index = "6 0 7 " + std::to_string(tree.size()) + " ";
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 6 0 R /Lost 7 0 R >>",
        "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 612 792] /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> "
        ">>",
        stream_object("", kSsnLine),
        kFont,
        stream_object("/Type /ObjStm /N 2 /First " + std::to_string(index.size()), index + tree + "null"),
    };
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Entries of one type byte, four bytes of offset or object stream, two of generation or index.
    std::string table;
    auto entry = [&](int type, std::size_t field2, int field3) {
        table += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            table += static_cast<char>((field2 >> shift) & 0xff);
        table += static_cast<char>((field3 >> 8) & 0xff);
        table += static_cast<char>(field3 & 0xff);
    };
    const std::size_t xref = out.size();
    entry(0, 0, 0xffff);
    for (std::size_t off : offsets)
        entry(1, off, 0);
    entry(2, 5, 0); // the page tree
    entry(2, 5, 1); // the null
    entry(1, xref, 0);
    out += "8 0 obj\n" + stream_object("/Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R", table) + "\nendobj\n";
    out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return write_bytes(dir / "null-in-object-stream.pdf", out);
}

// One object that nothing on the page needs (the catalog names it) sits where its cross-reference
// entry does not point: MuPDF rebuilds the whole table the first time it loads it.
fs::path one_misplaced_object(const fs::path& dir)
{
    one_page(dir / "plain.pdf", kSsnLine, "", {"<< /Note (misplaced) >>"});
    std::string bytes = read_file(dir / "plain.pdf");
    fs::remove(dir / "plain.pdf");
    bytes.replace(bytes.find("/Type /Catalog"), 14, "/Extra 6 0 R  ");
    const std::size_t sixth = bytes.rfind(" 00000 n ");
    bytes.replace(sixth - 10, 10, "0000000020");
    return write_bytes(dir / "misplaced.pdf", bytes);
}

fs::path random_bytes(const fs::path& dir)
{
    std::mt19937 gen(4);
    std::string bytes(64 * 1024, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen());
    return write_bytes(dir / "noise.pdf", bytes);
}

// MuPDF cannot write an inline picture in an indexed colour space back into content that it
// rewrites. Where the page was rewritten the picture is still drawn as before; where it was not,
// the page's content is kept byte for byte.
TEST(IndexedInlineImage, IsKeptOnRewrittenPagesAndLeftAloneOnOthers)
{
    const fs::path dir = fixtures::scratch_dir("indexed-inline");
    for (const fs::path& input : {indexed_inline_image_with_match(dir), indexed_inline_image_without_match(dir)}) {
        SCOPED_TRACE(input.filename().string());
        const RedactionResult r = RedactionEngine::redact(input.string(), fixtures::built_in_categories());
        ASSERT_TRUE(r.success) << r.detail;
        ASSERT_EQ(r.stats.at("SSN"), 1);

        umbraveil::mupdf::Context context;
        fz_context* ctx = context.get();
        umbraveil::mupdf::Document output(context, r.detail);
        umbraveil::mupdf::Page page(output, output.page_count() - 1);
        pdf_page* pp = page.pdf();
        if (output.page_count() == 2) {
            pdf_obj* contents = umbraveil::mupdf::call(ctx, [&] { return pdf_page_contents(ctx, pp); });
            umbraveil::mupdf::BufferPtr stored(
                ctx, umbraveil::mupdf::call(ctx, [&] { return pdf_load_stream(ctx, contents); }));
            unsigned char* data = nullptr;
            const std::size_t length = fz_buffer_storage(ctx, stored.get(), &data);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), kIndexedInlineImage + kQuietLine);
            continue;
        }
        // The picture spans x 300..400 and y 292..392 of the page as shown: red left, blue right.
        fz_page* p = page.get();
        umbraveil::mupdf::PixmapPtr picture(ctx, umbraveil::mupdf::call(ctx, [&] {
                                                return fz_new_pixmap_from_page(ctx, p, fz_identity, fz_device_rgb(ctx),
                                                                               0);
                                            }));
        auto at = [&](int x, int y) {
            const unsigned char* s =
                picture.get()->samples + std::size_t(y) * std::size_t(picture.get()->stride) + std::size_t(x) * 3;
            return std::vector<int>{s[0], s[1], s[2]};
        };
        EXPECT_EQ(at(320, 340), (std::vector<int>{255, 0, 0}));
        EXPECT_EQ(at(380, 340), (std::vector<int>{0, 0, 255}));
    }
}

// Without a map of the page tree MuPDF finds a page by walking a flat /Kids array from its start,
// so a run over its pages costs the square of their number (over a minute for 20000 pages). A
// slow run fails no test, so whether the opened document has the map is asked directly.
TEST(PageTree, ManyPagesAreMappedWhenOpened)
{
    const fs::path input = many_pages(fixtures::scratch_dir("many-pages-mapped"));
    umbraveil::mupdf::Context ctx;
    umbraveil::mupdf::Document doc(ctx, input.string());
    EXPECT_NE(doc.pdf()->fwd_page_map, nullptr);
    EXPECT_EQ(doc.pdf()->map_page_count, kManyPages);
}

// A page tree may hold its pages as direct dictionaries in /Kids rather than as references; other
// readers draw every such page, so a run must read, redact and check them as any other page,
// beside a page held the usual way.
TEST(PageTree, PagesHeldDirectlyInTheTreeAreRedacted)
{
    const fs::path dir = fixtures::scratch_dir("direct-pages");
    const std::vector<std::string> lines{"First page, nothing to hide here", "Second page, held by reference",
                                         "Third page, last line of the letter"};
    auto page = [](int contents) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(contents) +
               " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
    };
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + page(4) + " 7 0 R " + page(6) + "] /Count 3 >>",
                                     kFont};
    for (const std::string& line : lines)
        objects.push_back(stream_object("", kSsnLine + "BT /F1 12 Tf 72 680 Td (" + line + ") Tj ET\n"));
    objects.push_back(page(5));
    const fs::path input = dir / "direct.pdf";
    fixtures::write_raw_pdf(input, objects);

    const auto found = RedactionEngine::find(input.string(), fixtures::built_in_categories());
    ASSERT_TRUE(found.success) << found.detail;
    EXPECT_EQ(found.plan.pages.size(), 3u);
    const RedactionResult r = RedactionEngine::redact(input.string(), fixtures::built_in_categories());
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_EQ(r.stats.at("SSN"), 3);
    EXPECT_EQ(shell("qpdf --check '" + r.detail + "'"), 0);
    const std::string uncompressed = run_text("qpdf --qdf --object-streams=disable '" + r.detail + "' -");
    EXPECT_NE(uncompressed.find("/Type /Page"), std::string::npos);
    EXPECT_EQ(uncompressed.find(kSsn), std::string::npos);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i + 1);
        const std::string text = run_text("pdftotext -f " + n + " -l " + n + " '" + r.detail + "' -");
        EXPECT_EQ(text.find(kSsn), std::string::npos) << text;
        EXPECT_NE(text.find("kept on file"), std::string::npos) << text;
        EXPECT_NE(text.find(lines[std::size_t(i)]), std::string::npos) << text;
    }
}

struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    bool succeeds;
    std::string message; // the start of the failure message
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HostileFiles : public ::testing::TestWithParam<Case> {};

TEST_P(HostileFiles, EndWithAResultAndLeaveNothingBehind)
{
    const Case& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("hostile-") + c.name);
    const fs::path input = c.make(dir);
    ASSERT_FALSE(HasFailure());
    const std::string input_bytes = read_file(input);

    const RedactionResult r = RedactionEngine::redact(input.string(), fixtures::built_in_categories({"Patient"}));
    EXPECT_EQ(read_file(input), input_bytes);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        if (entry.path() != input && !(r.success && entry.path() == fs::path(r.detail)))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
    EXPECT_EQ(files, r.success ? 2u : 1u);

    if (!c.succeeds) {
        EXPECT_FALSE(r.success) << r.detail;
        EXPECT_EQ(r.detail.rfind(c.message, 0), 0u) << r.detail;
        EXPECT_GT(r.detail.size(), c.message.size()) << "the reason is missing";
        return;
    }
    ASSERT_TRUE(r.success) << r.detail;
    // Readable by another reader, not encrypted, and without the data.
    EXPECT_EQ(shell("qpdf --check '" + r.detail + "'"), 0);
    EXPECT_EQ(std::system(("qpdf --show-encryption '" + r.detail + "' | grep -q 'File is not encrypted'").c_str()), 0);
    const std::string text = run_text("pdftotext '" + r.detail + "' -");
    EXPECT_EQ(text.find(kSsn), std::string::npos) << text;
    EXPECT_NE(text.find("kept on file"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    ::testing::Values(
        Case{"empty", [](const fs::path& d) { return write_bytes(d / "empty.pdf", ""); }, false, "Redaction failed: "},
        Case{"random_bytes", random_bytes, false, "Redaction failed: "},
        Case{"truncated", truncated, false, "Redaction failed: "}, Case{"broken_xref", broken_xref, true, ""},
        Case{"empty_user_password", empty_user_password, true, ""},
        Case{"page_tree_cycle", page_tree_cycle, false, "Redaction failed: "}, Case{"many_pages", many_pages, true, ""},
        // Deeper than the check after redaction follows forms with their matrices, still drawn.
        Case{"nested_forms_40", [](const fs::path& d) { return nested_forms(d, 40); }, true, ""},
        // Deeper than redaction follows forms: MuPDF's filter would drop the deeper ones unseen.
        Case{"nested_forms_400", [](const fs::path& d) { return nested_forms(d, 400); }, false,
             "Redaction failed: page 1 nests form XObjects more than"},
        Case{"form_draws_itself", [](const fs::path& d) { return form_chain(d, 1, 1, true); }, false,
             "Redaction failed: page 1 draws a form XObject that draws itself"},
        // 2^19 drawings from 19 small forms.
        Case{"forms_multiplying", [](const fs::path& d) { return form_chain(d, 19, 2, false); }, false,
             "Redaction failed: page 1 expands to more than"},
        Case{"image_bomb", image_bomb, false, "Redaction failed: "},
        Case{"content_bomb", content_bomb, false, "Redaction failed: page 1 holds more than 256 MiB"},
        Case{"indexed_inline_image_with_match", indexed_inline_image_with_match, true, ""},
        Case{"indexed_inline_image_without_match", indexed_inline_image_without_match, true, ""},
        Case{"null_in_object_stream", null_in_object_stream, true, ""},
        Case{"one_misplaced_object", one_misplaced_object, true, ""},
        Case{"zero_width_image", zero_width_image, true, ""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
