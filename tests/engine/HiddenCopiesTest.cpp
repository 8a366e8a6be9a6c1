// A PDF can keep a copy of what a page shows where no page shows it: in its structure tree, in
// names, labels, scripts and actions, attached files, form data and appearances nobody sees. A
// redacted text must leave every one of them, while what holds no redacted text stays.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "FileBytes.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "copies/RedactedFinder.h"
#include "copies/SavedFileCheck.h"
#include "output/JpegSegments.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;
namespace fs = std::filesystem;
using fixtures::read_file;

namespace {

std::string show(float x, float y, const std::string& text)
{
    return "BT /F1 12 Tf " + fixtures::number(x) + " " + fixtures::number(y) + " Td (" + text + ") Tj ET\n";
}

const std::string kSsnLine = show(72, 700, "Patient SSN 123-45-6789") + show(72, 650, "Visit on Monday");

// A page drawn by `contents` with Helvetica as /F1. Objects: 1 catalog, 2 pages, 3 page, 4 font,
// 5 contents, then `more` from 6 on; `resources` and each `…_extra` add entries to what they name.
struct OnePage {
    std::string contents; // a whole stream object
    std::vector<std::string> more = {};
    std::string catalog_extra = "";
    std::string page_extra = "";
    std::string resources = "";
    std::string font_extra = "";
};

void write_one_page(const fs::path& file, const OnePage& page)
{
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R " + page.catalog_extra + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> " + page.resources +
            " >> /Contents 5 0 R " + page.page_extra + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + page.font_extra + " >>", page.contents};
    objects.insert(objects.end(), page.more.begin(), page.more.end());
    fixtures::write_raw_pdf(file, objects);
}

// Objects as in OnePage.
struct HiddenCase {
    const char* name = "";
    std::string catalog_extra = "";
    std::string page_extra = "";
    std::vector<std::string> more = {};
    std::vector<std::string> kept_in_file = {}; // still in the output's bytes: what held nothing redacted
    std::string content = kSsnLine;
    std::vector<std::string> custom_words = {};
    std::vector<std::string> gone = {"123-45-6789", "123456789"};
    std::string resources = "";                                                 // more entries of the page's resources
    std::string font_extra = "";                                                // more entries of font 4
    std::function<void(const fs::path& dir, const fs::path& output)> also = {}; // more checks of the output
};

void PrintTo(const HiddenCase& c, std::ostream* os)
{
    *os << c.name;
}

class HiddenCopies : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenCopies, LeaveTheFileWithTheRedactedText)
{
    const HiddenCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("hidden-") + c.name);
    write_one_page(dir / "in.pdf", {.contents = fixtures::stream_object("", c.content),
                                    .more = c.more,
                                    .catalog_extra = c.catalog_extra,
                                    .page_extra = c.page_extra,
                                    .resources = c.resources,
                                    .font_extra = c.font_extra});
    // The copy is really in the input, where an outside tool finds it.
    const std::string before = fixtures::uncompressed_bytes(dir / "in.pdf");
    ASSERT_NE(before.find(c.gone.front()), std::string::npos);

    const RedactionResult r =
        RedactionEngine::redact((dir / "in.pdf").string(), fixtures::built_in_categories(c.custom_words));
    ASSERT_TRUE(r.success) << r.detail;
    EXPECT_GE(r.stats.at("Total Redactions"), 1);
    const std::string bytes = fixtures::uncompressed_bytes(r.detail);
    for (const std::string& g : c.gone)
        EXPECT_EQ(bytes.find(g), std::string::npos) << g << " is still in the file";
    for (const std::string& k : c.kept_in_file)
        EXPECT_NE(bytes.find(k), std::string::npos) << k << " was removed, though it holds nothing redacted";
    EXPECT_NE(fixtures::extract_text(r.detail).find("Visit on Monday"), std::string::npos);
    if (c.also) c.also(dir, r.detail);
}

// --- JPEG files written byte by byte ---------------------------------------------------------

std::string segment(unsigned char marker, const std::string& payload)
{
    const std::size_t len = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)} +
           payload;
}

// An 8 x 8 grey JPEG: one quantisation table, one Huffman code each for "no difference" and "end
// of block", and one block of entropy data. `head` goes after the start of the image, `tail` after
// its end, `entropy` replaces the entropy data.
std::string tiny_jpeg(const std::string& head, const std::string& tail = "", const std::string& entropy = "\x3F")
{
    const std::string one_code = std::string("\x01") + std::string(15, '\0') + std::string(1, '\0');
    return std::string("\xFF\xD8") + head + segment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
           segment(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9)) +
           segment(0xC4, std::string(1, '\x00') + one_code) + segment(0xC4, std::string(1, '\x10') + one_code) +
           segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + entropy + "\xFF\xD9" + tail;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

const std::string kJfif = segment(0xE0, std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00", 14));
const std::string kAdobe = segment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x01", 12));
const std::string kCameraData =
    segment(0xE1, std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\0", 16) + "Owner 123-45-6789") +
    segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta>Patient 123-45-6789</x:xmpmeta>") +
    segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + "desc: scanned for 123-45-6789") +
    segment(0xFE, "Patient 123-45-6789");
const std::string kJpegDict =
    "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode";

// Every picture of the output as a JPEG file, as poppler writes it out: what is left of each
// one's segments is judged by ExifTool.
void jpegs_hold_no_metadata(const fs::path& dir, const fs::path& output)
{
    const fs::path prefix = dir / "picture";
    ASSERT_EQ(
        fixtures::run_command("pdfimages -all " + fixtures::shell_quote(output) + " " + fixtures::shell_quote(prefix))
            .status,
        0);
    int jpegs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        ++jpegs;
        std::string bytes = read_file(entry.path());
        EXPECT_EQ(bytes.find("123-45-6789"), std::string::npos) << entry.path();
        // pdfimages sometimes writes an inline picture out with the white-space byte after its ID
        // operator in front, depending only on how the content was deflated (the same page
        // recompressed by qpdf comes out clean at level 1, with the byte at 6 and 9). The byte is
        // no part of the picture, and ExifTool would warn about it.
        if (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\n' || bytes[0] == '\r')) {
            bytes.erase(0, 1);
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
        }
        const std::string exif =
            fixtures::run_command("exiftool -a -G1 -s " + fixtures::shell_quote(entry.path())).text;
        EXPECT_NE(exif.find("[JFIF]"), std::string::npos) << "the header a decoder reads stays\n" << exif;
        for (const char* group : {"[IFD0]", "[XMP", "[ICC", "Comment", "Warning"})
            EXPECT_EQ(exif.find(group), std::string::npos) << group << "\n" << exif;
    }
    EXPECT_GE(jpegs, 1) << "the picture beside the redaction stays a JPEG";
}

const std::string kJsStream = fixtures::stream_object("", "app.alert('Patient 123-45-6789 is due');");

INSTANTIATE_TEST_SUITE_P(
    Places, HiddenCopies,
    ::testing::Values(
        // Tagged PDF: assistive technology reads /Alt and /ActualText in place of the glyphs.
        HiddenCase{"structure_tree",
                   "/StructTreeRoot 6 0 R /MarkInfo << /Marked true >>",
                   "/StructParents 0",
                   {"<< /Type /StructTreeRoot /K [7 0 R] >>",
                    "<< /Type /StructElem /S /Document /P 6 0 R /K [8 0 R] /T (Record of 123-45-6789) >>",
                    "<< /Type /StructElem /S /Figure /P 7 0 R /Pg 3 0 R /K 0 /Alt (Photo of patient 123-45-6789) "
                    "/ActualText (SSN 123-45-6789) /E (123456789) /Lang (en) >>"},
                   {"/StructTreeRoot", "/Figure", "/Lang"}},
        // A property list left with its /ActualText is read by text extractors without the glyphs.
        HiddenCase{"marked_content_property_lists",
                   "",
                   "",
                   {},
                   {"/Span", "/MCID"},
                   "/Span << /MCID 0 /ActualText (SSN 123-45-6789) >> BDC\n" + kSsnLine + "EMC\n" +
                       "/Span << /Alt (123-45-6789) /E (123456789) >> BDC\n" + show(72, 600, "x") + "EMC\n"},
        HiddenCase{
            "named_destinations_and_old_dests",
            "/Names << /Dests 6 0 R >> /Dests << /Case#20123-45-6789 [3 0 R /Fit] /Intro [3 0 R /Fit] >>",
            "",
            {"<< /Limits [(Intro) (Patient 123-45-6789)] /Names [(Intro) [3 0 R /XYZ 0 792 0] (Patient 123-45-6789) "
             "[3 0 R /Fit]] >>"},
            {"Intro"}},
        HiddenCase{"page_label_prefix",
                   "/PageLabels << /Nums [0 << /S /D /P (Case 123-45-6789 page ) >>] >>",
                   "",
                   {},
                   {"/PageLabels", "Case", "page"}},
        // Files associated with the page, besides the document's attachments.
        HiddenCase{"associated_file_on_page",
                   "",
                   "/AF [6 0 R]",
                   {"<< /Type /Filespec /F (notes.txt) /AFRelationship /Supplement /EF << /F 7 0 R >> >>",
                    fixtures::stream_object("/Type /EmbeddedFile", "Notes: SSN 123-45-6789")},
                   {}},
        HiddenCase{"document_scripts_and_open_action",
                   "/Names << /JavaScript << /Names [(due) << /S /JavaScript /JS 6 0 R >> (hello) << /S /JavaScript "
                   "/JS (app.alert\\('hello'\\);) >>] >> >> /OpenAction << /S /JavaScript /JS (var ssn = "
                   "'123456789';) >>",
                   "",
                   {kJsStream},
                   {"(hello)"}},
        // An action run when the page opens, and the chain after it: only the step that holds the
        // number goes.
        HiddenCase{"page_action_chain",
                   "",
                   "/AA << /O << /S /URI /URI (https://example.org/help) /Next << /S /JavaScript /JS 6 0 R >> >> >>",
                   {kJsStream},
                   {"https://example.org/help"}},
        // A link elsewhere on the page whose target names a file after the patient's number.
        HiddenCase{"link_to_a_file_elsewhere",
                   "",
                   "/Annots [6 0 R 7 0 R]",
                   {"<< /Type /Annot /Subtype /Link /Rect [400 100 500 120] /A << /S /GoToR /F "
                    "(records/123-45-6789.pdf) /D [0 /Fit] >> >>",
                    "<< /Type /Annot /Subtype /Link /Rect [400 200 500 220] /A << /S /Launch /F (viewer.exe) >> >>"},
                   {"viewer.exe"}},
        // The page shows the number with dashes; a field no page shows stores its digits only.
        HiddenCase{"field_value_in_another_layout",
                   "/AcroForm << /Fields [6 0 R 7 0 R] >>",
                   "",
                   {"<< /FT /Tx /T (ssn_digits) /V (123456789) >>", "<< /FT /Tx /T (clinic) /V (North) >>"},
                   {"North"}},
        HiddenCase{"xfa_data_packet",
                   "/AcroForm << /Fields [] /XFA [(datasets) 6 0 R] >>",
                   "",
                   {fixtures::stream_object("", "<xfa:datasets><ssn>123-45-6789</ssn></xfa:datasets>")},
                   {"/AcroForm"}},
        // Appearances nobody sees: a hidden note elsewhere on the page, and the pressed look of a
        // button whose normal look is harmless.
        HiddenCase{"appearances_not_drawn",
                   "/AcroForm << /Fields [7 0 R] >>",
                   "/Annots [6 0 R 7 0 R]",
                   {"<< /Type /Annot /Subtype /Square /F 2 /Rect [400 100 500 120] /AP << /N 8 0 R >> >>",
                    "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (submit) /Rect [400 200 500 220] "
                    "/AP << /N 9 0 R /D 8 0 R >> >>",
                    fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << "
                                            "/F1 4 0 R >> >>",
                                            show(2, 5, "123-45-6789")),
                    fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << "
                                            "/F1 4 0 R >> >>",
                                            show(2, 5, "Send"))},
                   {}},
        // Who wrote a kept comment, and when, is personal data too; a field's name is not.
        HiddenCase{"comment_author_and_dates",
                   "/AcroForm << /Fields [7 0 R] >>",
                   "/Annots [6 0 R 7 0 R]",
                   {"<< /Type /Annot /Subtype /Text /Rect [400 100 420 120] /Contents (Remember the visit) "
                    "/T (Dr. Jane Smith) /M (D:20240102030405Z) /CreationDate (D:20240101000000Z) >>",
                    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (patient_name) /V (n/a) /Rect [400 200 500 220] "
                    "/M (D:20240103000000Z) >>"},
                   {"Remember the visit", "patient_name"},
                   kSsnLine,
                   {},
                   {"Dr. Jane Smith", "D:20240102030405Z", "D:20240101000000Z", "D:20240103000000Z"}},
        // A small picture of the page as it was, shown by viewers in their page list.
        HiddenCase{.name = "page_thumbnail",
                   .page_extra = "/Thumb 6 0 R",
                   .more = {fixtures::stream_object("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                                    std::string(64, '\x80'))},
                   .gone = {"/Thumb"}},
        // A scanned form pasted beside the text, and one under the box that redaction re-encodes:
        // the camera's and editor's segments of both go, the pictures stay.
        HiddenCase{
            .name = "jpeg_segments",
            .more = {fixtures::stream_object(kJpegDict, tiny_jpeg(kJfif + kCameraData + kAdobe, "trailer 123-45-6789")),
                     fixtures::stream_object(kJpegDict, tiny_jpeg(kJfif + kCameraData))},
            .content = kSsnLine + "q 100 0 0 100 300 300 cm /Im1 Do Q\nq 200 0 0 30 60 690 cm /Im2 Do Q\n",
            .resources = "/XObject << /Im1 6 0 R /Im2 7 0 R >>",
            .also = jpegs_hold_no_metadata},
        // A JPEG file wrapped in another filter, with a parameter of its own that decoding needs.
        HiddenCase{.name = "jpeg_under_another_filter",
                   .more = {fixtures::stream_object(
                       "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Filter [/ASCIIHexDecode /DCTDecode] /DecodeParms [null << /ColorTransform 0 >>]",
                       hex(tiny_jpeg(kJfif + kCameraData)) + ">")},
                   .kept_in_file = {"/ColorTransform 0"},
                   .content = kSsnLine + "q 100 0 0 100 300 300 cm /Im1 Do Q\n",
                   .resources = "/XObject << /Im1 6 0 R >>",
                   .also = jpegs_hold_no_metadata},
        // A small picture written among the drawing instructions.
        HiddenCase{.name = "inline_jpeg",
                   .content = kSsnLine + "q 50 0 0 50 300 400 cm BI /W 8 /H 8 /CS /G /BPC 8 /F /DCT ID " +
                              tiny_jpeg(kJfif + kCameraData) + "\nEI Q\n",
                   .also = jpegs_hold_no_metadata},
        // Viewers list layers by name, and a layer without one is invalid.
        HiddenCase{.name = "layer_name",
                   .catalog_extra = "/OCProperties << /OCGs [6 0 R 7 0 R] /D << /Order [6 0 R 7 0 R] >> >>",
                   .more = {"<< /Type /OCG /Name (Background) >>", "<< /Type /OCG /Name (Notes on 123-45-6789) >>"},
                   .kept_in_file = {"(Background)", "(Layer 2)"}},
        // Two fields of one form, which inherit their value from the form's parent field unless
        // they have their own: only the one whose hint holds the number goes.
        HiddenCase{.name = "one_of_two_fields",
                   .catalog_extra = "/AcroForm << /Fields [6 0 R] >>",
                   .page_extra = "/Annots [7 0 R 8 0 R]",
                   .more = {"<< /T (patient) /FT /Tx /V (n/a) /Kids [7 0 R 8 0 R] >>",
                            "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /T (ssn) /TU (Your SSN, 123-45-6789) "
                            "/Rect [400 100 500 120] /P 3 0 R >>",
                            "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /T (clinic) /V (North) "
                            "/Rect [400 200 500 220] /P 3 0 R >>"},
                   .kept_in_file = {"(patient)", "(n/a)", "(clinic)", "(North)"}},
        // A character map's codes are hex digits, and one of its entries happens to spell the
        // redacted number; what it maps them to is no copy of it.
        HiddenCase{
            .name = "character_map_codes",
            .more = {fixtures::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                                 "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                                 "1 beginbfchar <01> <E123456789FF> endbfchar\n"
                                                 "1 beginbfrange <20> <7E> <0020> endbfrange\n"
                                                 "endcmap CMapName currentdict /CMap defineresource pop end end")},
            .kept_in_file = {"/ToUnicode", "E123456789FF"},
            .gone = {"123-45-6789"},
            .font_extra = "/ToUnicode 6 0 R"}),
    [](const auto& row) { return std::string(row.param.name); });

struct JpegCase {
    const char* name;
    std::string jpeg;
    std::optional<std::string> stripped; // none: nothing to drop
};

void PrintTo(const JpegCase& c, std::ostream* os)
{
    *os << c.name;
}

class JpegMetadata : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegMetadata, LeavesOnlyWhatDecodingReads)
{
    const JpegCase& c = GetParam();
    const std::optional<std::string> stripped = umbraveil::jpeg_without_metadata(c.jpeg);
    EXPECT_EQ(stripped, c.stripped);
    if (stripped) {
        EXPECT_TRUE(umbraveil::jpeg_metadata(*stripped).empty()) << "the check would still find some";
    }
}

const std::string kThumbnailJfif =
    segment(0xE0, std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x01\x01", 14) + "\x10\x20\x30");

INSTANTIATE_TEST_SUITE_P(
    Segments, JpegMetadata,
    ::testing::Values(JpegCase{"camera_and_editor_segments", tiny_jpeg(kJfif + kCameraData + kAdobe),
                               tiny_jpeg(kJfif + kAdobe)},
                      JpegCase{"data_after_the_end", tiny_jpeg(kJfif, "Patient 123-45-6789"), tiny_jpeg(kJfif)},
                      JpegCase{"thumbnail_in_the_jfif_header", tiny_jpeg(kThumbnailJfif), tiny_jpeg(kJfif)},
                      // A comment after the entropy data, where progressive files put tables and comments
                      // between scans.
                      JpegCase{"comment_after_the_scan", tiny_jpeg(kJfif, "", "\x3F" + segment(0xFE, "123-45-6789")),
                               tiny_jpeg(kJfif)},
                      // Stuffed bytes and restart markers inside entropy data are no segments.
                      JpegCase{"entropy_data_looking_like_markers",
                               tiny_jpeg(kJfif, "", std::string("\x3F\xFF\x00\xFE\xFF\xD0\xE1", 7)), std::nullopt},
                      // Damage a decoder reads past: stray bytes between segments, and a comment whose
                      // stated length runs past the end of the file.
                      JpegCase{"bytes_between_segments", tiny_jpeg(kJfif + "Patient 123-45-6789" + kAdobe),
                               tiny_jpeg(kJfif + kAdobe)},
                      JpegCase{"comment_running_past_the_end",
                               std::string("\xFF\xD8", 2) + kJfif + "\xFF\xFE\x10\x00Patient 123-45-6789",
                               std::string("\xFF\xD8", 2) + kJfif},
                      JpegCase{"nothing_to_drop", tiny_jpeg(kJfif + kAdobe), std::nullopt},
                      JpegCase{"not_a_jpeg", "GIF89a" + segment(0xFE, "123-45-6789"), std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// The check of a saved file must fail on `file` when it `holds` the redacted number, and pass it
// otherwise.
void expect_saved_check(const fs::path& file, bool holds)
{
    umbraveil::RedactedTexts texts;
    texts.add("123-45-6789", "SSN", false);
    const umbraveil::RedactedFinder finder(texts);
    if (holds)
        EXPECT_THROW(umbraveil::check_saved_file(file.string(), finder), std::runtime_error);
    else
        EXPECT_NO_THROW(umbraveil::check_saved_file(file.string(), finder));
}

// The check of the saved file reads a character map by what it maps its codes to: codes that
// spell a redacted number pass, any way of mapping to the number itself fails.
struct CMapCase {
    const char* name;
    std::string entries;
    bool holds;
};

void PrintTo(const CMapCase& c, std::ostream* os)
{
    *os << c.name;
}

class CharacterMapCheck : public ::testing::TestWithParam<CMapCase> {};

TEST_P(CharacterMapCheck, SearchesWhatTheCodesMapTo)
{
    const CMapCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("cmap-") + c.name);
    write_one_page(
        dir / "in.pdf",
        {.contents = fixtures::stream_object("", show(72, 700, "Visit on Monday")),
         .more = {fixtures::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                              "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                                                  c.entries + "\nendcmap end end")},
         .font_extra = "/ToUnicode 6 0 R"});
    expect_saved_check(dir / "in.pdf", c.holds);
}

// The saved file's check reads a page's drawing instructions for their strings and for the
// metadata of their inline pictures, whichever way the stream is encoded, and a stream that
// breaks off half way for what comes before the break.
struct ContentCase {
    const char* name;
    std::string filter;
    std::string data;
    bool holds;
};

void PrintTo(const ContentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SavedContentCheck : public ::testing::TestWithParam<ContentCase> {};

TEST_P(SavedContentCheck, ReadsStringsAndInlinePictures)
{
    const ContentCase& c = GetParam();
    const fs::path dir = fixtures::scratch_dir(std::string("saved-content-") + c.name);
    write_one_page(dir / "in.pdf", {.contents = fixtures::stream_object(c.filter, c.data)});
    expect_saved_check(dir / "in.pdf", c.holds);
}

// A string shown before any font is chosen: no reader draws it, and the page's text is without it.
const std::string kUndrawn = "BT 72 700 Td (Patient SSN 123-45-6789) Tj ET\n" + show(72, 650, "Visit on Monday");
const std::string kInlineWithComment = "q 50 0 0 50 300 400 cm BI /W 8 /H 8 /CS /G /BPC 8 /F /DCT ID " +
                                       tiny_jpeg(kJfif + segment(0xFE, "Patient 123-45-6789")) + "\nEI Q\n" +
                                       show(72, 650, "Visit on Monday");
const std::string kInlineClean = "q 50 0 0 50 300 400 cm BI /W 8 /H 8 /CS /G /BPC 8 /F /DCT ID " + tiny_jpeg(kJfif) +
                                 "\nEI Q\n" + show(72, 650, "Visit on Monday");

INSTANTIATE_TEST_SUITE_P(Streams, SavedContentCheck,
                         ::testing::Values(ContentCase{"string_as_written", "", kUndrawn, true},
                                           ContentCase{"string_hex_encoded", "/Filter /ASCIIHexDecode",
                                                       hex(kUndrawn) + ">", true},
                                           ContentCase{"string_before_a_break", "/Filter /ASCIIHexDecode",
                                                       hex(kUndrawn + std::string(16384, ' ')) + "zz>", true},
                                           ContentCase{"inline_picture_comment", "", kInlineWithComment, true},
                                           ContentCase{"inline_picture_comment_hex_encoded", "/Filter /ASCIIHexDecode",
                                                       hex(kInlineWithComment) + ">", true},
                                           ContentCase{"inline_picture_without_metadata", "", kInlineClean, false}),
                         [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Entries, CharacterMapCheck,
    ::testing::Values(
        CMapCase{"codes_spell_the_number",
                 "2 beginbfrange <0123> <4567> <0041> <20> <7E> <0020> endbfrange\n"
                 "1 beginbfchar <01> <E123456789FF> endbfchar",
                 false},
        CMapCase{"one_code_maps_to_the_number",
                 "1 beginbfchar <01> <003100320033002D00340035002D0036003700380039> endbfchar", true},
        CMapCase{"a_range_counts_up_to_the_number",
                 "1 beginbfrange <01> <03> <003100320033002D00340035002D0036003700380037> endbfrange", true},
        CMapCase{"an_array_of_destinations",
                 "1 beginbfrange <01> <02> [<0041> <003100320033002D00340035002D0036003700380039>] endbfrange", true},
        CMapCase{"a_comment_in_the_map", "% written for 123-45-6789\n1 beginbfchar <01> <0041> endbfchar", true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
