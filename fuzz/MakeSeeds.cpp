// Writes the fuzzer's seed corpus into the folder given as the only argument: small documents
// from the tests' own builders that reach the engine's paths (text of every category, images,
// rotation, forms drawn with a matrix, shared content, annotations, form fields, bookmarks,
// metadata), so that mutations start from files that already get far.
#include <cstdio>
#include <filesystem>
#include <string>

#include "PdfFixtures.h"

namespace fs = std::filesystem;
using fixtures::stream_object;

namespace {

// Builds a page with one text per line, all at x 72 and each 18 further in y: three texts land at
// 72, 90 and 108. The vector is taken by value so that its strings can be moved into the page.
fixtures::Page lines(std::vector<std::string> texts, int rotate = 0)
{
    fixtures::Page page;
    page.rotate = rotate;
    float y = 72;
    for (auto& t : texts) {
        page.texts.push_back({72, y, std::move(t), 11});
        y += 18;
    }
    return page;
}

// Writes three documents under fixed names. The first two are built from page descriptions, the
// last from PDF objects spelled out one by one.
void write_all(const fs::path& dir)
{
    fixtures::write_pdf(dir / "text.pdf",
                        {lines({"SSN 123-45-6789 phone (555) 123-4567", "jane.doe@example.com card 4111 1111 1111 1111",
                                "Jane Doe of ACME"})},
                        {{"Author", "Jane Doe"}, {"Title", "Record"}});

    fixtures::Page rotated = lines({"Rotated 987-65-4321"}, 90);
    rotated.images.push_back({60, 60, 300, 200});
    fixtures::Page scaled = lines({"ACME and Jane Doe"});
    // The number is split over two strings of one TJ. Its -200 moves the second string right by
    // 200/1000 of the font size 20, so 4 units, or 2 after the 0.5 scale; only joined do the
    // pieces read 123-45-6789.
    scaled.extra_content = "q 0.5 0 0 0.5 0 0 cm BT /F1 20 Tf 100 300 Td [(123-4)-200(5-6789)] TJ ET Q\n";
    fixtures::write_pdf(dir / "mixed.pdf", {rotated, scaled});

    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // The form is drawn through two matrices: its text origin 10, 60 becomes 30, 130 by its own
    // /Matrix, then 87, 465 by the cm here. The scales 2 and 0.5 cancel out, so its text keeps
    // size 12.
    const std::string shown = "BT /F1 11 Tf 72 700 Td (Jane Doe jane.doe@example.com 123-45-6789) Tj ET "
                              "q 0.5 0 0 0.5 72 400 cm /Fm0 Do Q";
    // References such as 4 0 R count the entries of this list from 1, so an object inserted before
    // others shifts the numbers of all that follow. Objects 3 and 14 are pages sharing content 4
    // and form 6, but only the first has a crop box and annotations, and only the second is
    // rotated.
    fixtures::write_raw_pdf(
        dir / "annotated.pdf",
        {
            "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R /AcroForm << /Fields [8 0 R] >> /Metadata 12 0 R "
            "/Names << /EmbeddedFiles << /Names [(a.txt) 13 0 R] >> >> >>",
            "<< /Type /Pages /Kids [3 0 R 14 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 10 600 780] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm0 6 0 R >> >> /Annots [7 0 R 8 0 R 11 0 R] >>",
            stream_object("", shown),
            font,
            stream_object("/Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [2 0 0 2 10 10] "
                          "/Resources << /Font << /F1 5 0 R >> >>",
                          "BT /F1 12 Tf 10 60 Td (Phone 555-123-4567) Tj ET"),
            "<< /Type /Annot /Subtype /Link /Rect [150 690 300 712] /A << /S /URI /URI (mailto:jane.doe@example.com) "
            ">> >>",
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (ssn) /V (123-45-6789) /Rect [72 600 300 620] /P 3 0 R "
            "/DA (/Helv 10 Tf 0 g) >>",
            "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>",
            "<< /Title (Jane Doe) /Parent 9 0 R /Dest [3 0 R /Fit] >>",
            "<< /Type /Annot /Subtype /FreeText /Rect [72 500 300 530] /Contents (Call 555-123-4567) "
            "/DA (/Helv 10 Tf 0 g) >>",
            stream_object("/Type /Metadata /Subtype /XML", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>Jane Doe</x:xmpmeta>"),
            "<< /Type /Filespec /F (a.txt) /EF << /F 15 0 R >> >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 270 /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm0 6 0 R >> >> >>",
            stream_object("/Type /EmbeddedFile", "Jane Doe 123-45-6789"),
        },
        "/Info << /Author (Jane Doe) >>");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        // Makes missing parent folders too, and accepts a folder that already exists.
        fs::create_directories(argv[1]);
        write_all(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
