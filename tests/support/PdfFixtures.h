// Builds small PDFs for tests with MuPDF itself, so no fixture comes from elsewhere.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fixtures {

struct Text {
    float x = 72, y = 72; // baseline start, top-down page coordinates
    std::string text;     // Latin-1 range only (drawn with a base-14 font)
    float size = 12;
};

struct Image {
    float x0, y0, x1, y1; // placement in top-down page coordinates; may lie off the page
    // What the picture shows: these lines in 12-point type, drawn at 200 dpi as a screenshot or a
    // scanned attachment would show them. None: a plain grey placeholder.
    std::vector<std::string> lines = {};
};

struct Page {
    float width = 612, height = 792;
    std::vector<Text> texts = {};
    std::vector<Image> images = {}; // grey placeholder pictures
    std::string extra_content = ""; // appended raw content-stream operators (PDF coordinates)
    int rotate = 0;
    std::vector<float> crop_box = {}; // x0 y0 x1 y1 in PDF coordinates (y up); empty for none
};

// A rectangle in MuPDF's page space: the page as shown, rotation and crop box applied, y down.
struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Writes the pages, with the given document information entries, as a new PDF.
void write_pdf(const std::filesystem::path& path, const std::vector<Page>& pages,
               const std::map<std::string, std::string>& info = {});

// Writes a PDF whose pages are pictures of the given text lines (one picture per page, no text
// layer), as a scanner would produce. Lines are drawn large so OCR reads them reliably.
// With `text_layer`, each page also carries its lines as invisible text, as OCR software writes
// them: in a smaller font stretched to the same width, so each glyph's box is lower than the
// scanned glyph it stands for.
// `layers`, when given, is what each page's invisible text says instead of its lines, as OCR
// software that misread them would write it.
void write_scanned_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages,
                       bool text_layer = false, const std::vector<std::vector<std::string>>& layers = {});

// Writes a PDF from hand-written objects: objects[i] becomes object i + 1 (object 1 must be the
// catalog), `trailer_extra` is added to the trailer dictionary. Offsets are computed here, so
// tests can state exactly the structure a case needs.
void write_raw_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
                   const std::string& trailer_extra = "");

// A number as PDF content writes it, whatever the locale (std::to_string follows it).
std::string number(double value);

// Content operators that fill the outlines of `text`'s Helvetica glyphs, one path per glyph, the
// baseline starting at (x, y) in PDF space: text a reader sees that no text layer holds.
std::string outlined(const std::string& text, float x, float y, float size);

// A poster of about 35 by 28 inches drawn in vectors alone: panels with rounded corners, bar,
// pie, area and scatter charts with their axes, and titles, axis numbers and legends drawn as
// outlines. `note`, when given, is drawn as outlines too, in 16-point type under the first chart.
Page chart_poster(const std::string& note = "");

// A stream object with the given dictionary entries and data (Length added).
std::string stream_object(const std::string& dict_entries, const std::string& data);

// A ToUnicode CMap for a simple font whose one-byte codes stand for the given UTF-16 hex texts
// ("0041", "00660069"); codes it does not list keep the font's own encoding.
std::string to_unicode_cmap(const std::vector<std::pair<int, std::string>>& codes);

// The file rewritten by qpdf with every stream uncompressed, so a test can search all the bytes.
std::string uncompressed_bytes(const std::filesystem::path& path);

// Where MuPDF's own search finds `needle` on page `page_index`: one rectangle per hit per line.
std::vector<Rect> search_page(const std::filesystem::path& path, int page_index, const std::string& needle);

// The whole text MuPDF extracts from a file (all pages, annotations and widgets included).
std::string extract_text(const std::filesystem::path& path);

// The exit status and standard output of a shell command; its standard error is dropped.
struct CommandOutput {
    int status;
    std::string text;
};
CommandOutput run_command(const std::string& command);

// A path quoted for the shell.
std::string shell_quote(const std::filesystem::path& path);

// A fresh, empty directory for one test, under the build tree.
std::filesystem::path scratch_dir(const std::string& name);

} // namespace fixtures
