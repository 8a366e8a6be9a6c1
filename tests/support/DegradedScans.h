// Scans as office scanners, copiers and fax machines deliver them: a text page rendered at the
// device's resolution, turned a little, speckled, thresholded or JPEG-compressed, and wrapped as
// an image-only PDF. Every step is seeded, so a degraded scan is the same on every run. Also
// what Tesseract, run as the `tesseract` command, reads of a page and of the items on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PdfFixtures.h"

namespace fixtures {

struct Degradation {
    std::string name;
    float dpi_x = 300, dpi_y = 300; // the device's resolution; a fax sends 204 x 98
    float skew_degrees = 0;         // the sheet turned on the glass, clockwise
    double specks_per_square_inch = 0;
    bool bilevel = false; // thresholded to black and white, as a fax sends it
    int jpeg_quality = 0; // 1..100 stores the picture as JPEG; 0 stores it losslessly
    std::uint64_t seed = 1;
};

// The degradations that the scan tests and the benchmark share: each one alone, and together as
// a poor copy and a poor fax deliver them.
std::vector<Degradation> standard_degradations();

// Renders the first page of `source` through `degradation` and writes it as an image-only PDF of
// the same page size.
void write_degraded_scan(const std::filesystem::path& source, const std::filesystem::path& scan,
                         const Degradation& degradation);

// Who draws the page for the `tesseract` command. MuPDF draws a 300-dpi scan pixel for pixel
// as the engine hands it to Tesseract; poppler's pdftoppm smooths it a little, and Tesseract
// then reads some characters differently: a second reader of the same sheet.
enum class Renderer { MuPdf, Poppler };

// What the `tesseract` command reads on the first page of `pdf`, drawn at 300 dpi.
std::string tesseract_reading(const std::filesystem::path& pdf, Renderer renderer);

// A piece of personal data on a test page, and how a reading of the page is searched for it.
struct ScanItem {
    enum class Kind { Number, Email, Name };
    Kind kind;
    std::string text; // as printed
};

// A page of personal data in the forms people print it, each beside ordinary words, and the
// custom words that name the person on it.
struct ItemPage {
    Page page;
    std::vector<ScanItem> items;
    std::vector<std::string> custom_words;
    std::vector<std::string> ordinary_words; // stand beside the items and must survive redaction
};
ItemPage item_page();

// True when the reading holds the whole item: every digit of a number in order within one line
// (whatever OCR made of the separators), an address or name whatever OCR made of its dots and spaces.
bool reads_item(const std::string& reading, const ScanItem& item);

// True when the reading holds a telling piece of the item: four digits of a number in a row, or
// five letters in a row of an address or a name. What a black box that stopped short leaves.
bool reads_trace_of(const std::string& reading, const ScanItem& item);

// A redacted scan beside the scan it came from, looked at where the words of the source page
// landed on the sheet (turned as the sheet was), so that what redaction did shows whatever OCR
// makes of the page. The texts asked about must stand once on the source page.
class ScanComparison {
public:
    ScanComparison(const std::filesystem::path& source, const std::filesystem::path& scan,
                   const std::filesystem::path& redacted, const Degradation& degradation);
    ~ScanComparison();

    // A black box reaches into the word's letters.
    bool damaged(const std::string& word);
    // The text is black from its first letter to its last, across the middle of their height.
    bool blacked_out(const std::string& text);

private:
    struct Pictures;
    std::unique_ptr<Pictures> pictures_;
};

} // namespace fixtures
