// Pictures given in place of PDFs, as records offices receive them: a fax TIFF of several pages
// and a phone's JPEG. Made and checked with outside tools: poppler renders, libtiff packs the
// fax, exiftool writes and looks for the camera's metadata, Tesseract reads the result.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "PdfFixtures.h"

namespace fs = std::filesystem;
using fixtures::run_command;
using fixtures::shell_quote;

namespace {

const std::string kCli = UMBRAVEIL_CLI_EXE;

// Runs the command and expects it to succeed; returns what it printed.
std::string must_run(const std::string& command)
{
    const fixtures::CommandOutput out = run_command(command);
    EXPECT_EQ(out.status, 0) << command;
    return out.text;
}

// A one-page letter-sized PDF with these lines in large type, to be pictured.
fs::path letter_with(const fs::path& path, const std::vector<std::string>& lines)
{
    fixtures::Page page{612, 792};
    float y = 120;
    for (const std::string& line : lines) {
        page.texts.push_back({72, y, line, 22});
        y += 50;
    }
    fixtures::write_pdf(path, {page});
    return path;
}

// What Tesseract reads on each page of a PDF, drawn by poppler.
std::vector<std::string> ocr_pages(const fs::path& pdf)
{
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-read");
    must_run("pdftoppm -r 300 -gray " + shell_quote(pdf) + " " + shell_quote(prefix));
    std::vector<std::string> pages;
    for (int page = 1;; ++page) {
        const fs::path picture = prefix.string() + "-" + std::to_string(page) + ".pgm";
        if (!fs::exists(picture)) break;
        pages.push_back(must_run("tesseract " + shell_quote(picture) + " - 2>/dev/null"));
    }
    return pages;
}

const std::regex kSsnDigits(R"(\d{3}\s*-?\s*\d{2}\s*-?\s*\d{4})");

std::string page_sizes(const fs::path& pdf)
{
    std::istringstream info(must_run("pdfinfo -f 1 -l 99 " + shell_quote(pdf)));
    std::string sizes;
    for (std::string line; std::getline(info, line);)
        if (line.rfind("Page", 0) == 0 && line.find("size:") != std::string::npos)
            sizes += line.substr(line.find(':') + 1) + "\n";
    return std::regex_replace(sizes, std::regex(" +"), " ");
}

// Three fax pages packed as CCITT Group 4 in one TIFF at 200 dpi: each page is read by OCR, its
// SSN blacked out and the rest kept, in the order of the pages, at their own size.
TEST(PictureInput, AFaxTiffOfThreePagesIsRedactedPageByPage)
{
    const fs::path dir = fixtures::scratch_dir("cli-picture-fax");
    std::string pages;
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        const fs::path pdf = letter_with(dir / ("page" + n + ".pdf"),
                                         {"Fax page " + n + " of the claim", "Employee SSN 123-45-678" + n});
        must_run("pdftoppm -r 200 -mono -singlefile " + shell_quote(pdf) + " " + shell_quote(dir / ("page" + n)));
        must_run("ppm2tiff -c g4 -R 200 " + shell_quote(dir / ("page" + n + ".pbm")) + " " +
                 shell_quote(dir / ("page" + n + ".tif")));
        pages += " " + shell_quote(dir / ("page" + n + ".tif"));
    }
    const fs::path fax = dir / "fax.TIFF";
    must_run("tiffcp -c g4" + pages + " " + shell_quote(fax));
    const std::string info = must_run("tiffinfo " + shell_quote(fax));
    std::size_t g4_pages = 0;
    for (std::size_t at = 0; (at = info.find("CCITT Group 4", at)) != std::string::npos; ++at)
        ++g4_pages;
    ASSERT_EQ(g4_pages, 3u) << info;

    const std::string out = must_run(kCli + " --quiet " + shell_quote(fax));
    const fs::path output = dir / "fax_anonymized.pdf";
    EXPECT_EQ(out, "OK " + fax.string() + " -> " + output.string() + "\n");
    EXPECT_EQ(page_sizes(output), " 612 x 792 pts (letter)\n 612 x 792 pts (letter)\n 612 x 792 pts (letter)\n");
    const std::vector<std::string> read = ocr_pages(output);
    ASSERT_EQ(read.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(read[std::size_t(i)].find("Fax page " + std::to_string(i + 1) + " of the claim"), std::string::npos)
            << read[std::size_t(i)];
        EXPECT_FALSE(std::regex_search(read[std::size_t(i)], kSsnDigits)) << read[std::size_t(i)];
    }
}

// A photo taken of a sheet upside down: OCR reads it the right way up and the SSN goes, also when
// the phone states 72 dpi and so makes the page far larger than the sheet, which is then drawn
// for OCR no finer than the photo. What Tesseract reads of the sheet turned back (qpdf turns the
// page) shows the SSN on the input.
TEST(PictureInput, AnUpsideDownPictureIsReadTheRightWayUp)
{
    const fs::path dir = fixtures::scratch_dir("cli-picture-upside-down");
    fixtures::Page page{612, 792};
    page.rotate = 180;
    page.texts = {{72, 120, "Dear applicant", 22}, {72, 170, "Your SSN 987-65-4320 is on file", 22}};
    fixtures::write_pdf(dir / "letter.pdf", {page});
    const auto read_turned_back = [&](const fs::path& pdf) {
        const fs::path back = dir / (pdf.stem().string() + "-back.pdf");
        must_run("qpdf --rotate=+180 " + shell_quote(pdf) + " " + shell_quote(back));
        return ocr_pages(back).at(0);
    };
    const std::string input = read_turned_back(dir / "letter.pdf");
    ASSERT_TRUE(std::regex_search(input, kSsnDigits)) << input;

    for (const bool states_72_dpi : {false, true}) {
        SCOPED_TRACE(states_72_dpi ? "72 dpi" : "150 dpi");
        const std::string name = states_72_dpi ? "phone" : "photo";
        must_run("pdftoppm -r 150 -png -singlefile " + shell_quote(dir / "letter.pdf") + " " + shell_quote(dir / name));
        const fs::path photo = dir / (name + ".png");
        if (states_72_dpi)
            must_run("exiftool -q -overwrite_original -PixelsPerUnitX=2835 -PixelsPerUnitY=2835 " + shell_quote(photo));
        const fs::path output = dir / (name + "_anonymized.pdf");
        ASSERT_EQ(must_run(kCli + " --quiet " + shell_quote(photo)),
                  "OK " + photo.string() + " -> " + output.string() + "\n");
        EXPECT_EQ(page_sizes(output), states_72_dpi ? " 1275 x 1650 pts\n" : " 612 x 792 pts (letter)\n");
        const std::string read = read_turned_back(output);
        EXPECT_NE(read.find("Dear applicant"), std::string::npos) << read;
        EXPECT_FALSE(std::regex_search(read, kSsnDigits)) << read;
    }
}

// A phone's JPEG with its camera, position and author: the SSN is blacked out and nothing of what
// the camera wrote reaches the PDF, neither as metadata nor anywhere in its bytes.
TEST(PictureInput, APhotoKeepsNoneOfTheCamerasMetadata)
{
    const fs::path dir = fixtures::scratch_dir("cli-picture-photo");
    const fs::path pdf = letter_with(dir / "letter.pdf", {"Dear applicant", "Your SSN 987-65-4320 is on file"});
    must_run("pdftoppm -r 150 -jpeg -singlefile " + shell_quote(pdf) + " " + shell_quote(dir / "photo"));
    const fs::path photo = dir / "photo.jpg";
    must_run("exiftool -q -overwrite_original -Make=Phonemaker -Model=Snapper9 -Software=SnapOS "
             "-GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E "
             "-XMP:Creator=Jane_Photographer -Comment=taken_at_home " +
             shell_quote(photo));
    ASSERT_NE(must_run("exiftool -s -Make -GPSLatitude " + shell_quote(photo)).find("Phonemaker"), std::string::npos);

    const std::string out = must_run(kCli + " --quiet " + shell_quote(photo));
    const fs::path output = dir / "photo_anonymized.pdf";
    ASSERT_EQ(out, "OK " + photo.string() + " -> " + output.string() + "\n");
    EXPECT_EQ(page_sizes(output), " 612 x 792 pts (letter)\n") << "150 dpi, as the picture states";

    const std::string tags = must_run("exiftool -a -G1 -s " + shell_quote(output));
    for (const char* camera : {"Make", "Model", "Software", "GPS", "Creator", "Comment", "ICC"})
        EXPECT_EQ(tags.find(camera), std::string::npos) << camera << " in\n" << tags;
    const std::string bytes = fixtures::uncompressed_bytes(output);
    for (const char* value :
         {"Phonemaker", "Snapper9", "SnapOS", "Jane_Photographer", "taken_at_home", "Exif", "http://ns.adobe.com"})
        EXPECT_EQ(bytes.find(value), std::string::npos) << value;

    const std::vector<std::string> read = ocr_pages(output);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_NE(read[0].find("Dear applicant"), std::string::npos) << read[0];
    EXPECT_FALSE(std::regex_search(read[0], kSsnDigits)) << read[0];
}

// A picture that states no resolution is taken at 300 dpi; one that cannot be decoded fails with
// its own message and writes nothing; what is neither a PDF nor a picture is refused by its name.
TEST(PictureInput, ResolutionWhenUnstatedAndPicturesThatCannotBeDecoded)
{
    const fs::path dir = fixtures::scratch_dir("cli-picture-bad");
    const fs::path pdf = letter_with(dir / "letter.pdf", {"Nothing to hide here"});
    must_run("pdftoppm -r 150 -jpeg -singlefile " + shell_quote(pdf) + " " + shell_quote(dir / "plain"));
    must_run("exiftool -q -overwrite_original -all= -JFIF:ResolutionUnit=None -JFIF:XResolution=1 "
             "-JFIF:YResolution=1 " +
             shell_quote(dir / "plain.jpg"));
    const std::string out = must_run(kCli + " --quiet " + shell_quote(dir / "plain.jpg"));
    EXPECT_EQ(out, "OK " + (dir / "plain.jpg").string() + " -> " + (dir / "plain_anonymized.pdf").string() + "\n");
    EXPECT_EQ(page_sizes(dir / "plain_anonymized.pdf"), " 306 x 396 pts\n") << "1275 by 1650 pixels at 300 dpi";

    std::ofstream(dir / "text.png") << "not a picture at all";
    std::ofstream(dir / "empty.jpg").flush();
    std::ofstream(dir / "cut.tif") << std::string("II*\0\x40\0\0\0", 8);
    std::ofstream(dir / "notes.txt") << "plain text";
    const auto failed = [&](const char* name, const std::string& message) {
        return "FAILED " + (dir / name).string() + ": " + message + (dir / name).string();
    };
    const fixtures::CommandOutput refused =
        run_command(kCli + " --quiet " + shell_quote(dir / "text.png") + " " + shell_quote(dir / "empty.jpg") + " " +
                    shell_quote(dir / "cut.tif") + " " + shell_quote(dir / "notes.txt"));
    EXPECT_EQ(refused.status, 1);
    std::istringstream lines(refused.text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line.substr(0, line.find(" (")));
    EXPECT_EQ(got, (std::vector<std::string>{failed("text.png", "The picture could not be decoded: "),
                                             failed("empty.jpg", "The picture could not be decoded: "),
                                             failed("cut.tif", "The picture could not be decoded: "),
                                             failed("notes.txt", "Not a PDF file: ")}))
        << refused.text;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("text_anon"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "empty_anonymized.pdf"));
    EXPECT_FALSE(fs::exists(dir / "cut_anonymized.pdf"));
}

} // namespace
