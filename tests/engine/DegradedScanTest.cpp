// Scans as scanners, copiers and faxes deliver them: speckled, skewed, at fax resolution, JPEG
// compressed. Whatever Tesseract reads of an item on the input must be neither readable nor
// visible on the output, and the ordinary words beside the items must come through untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DegradedScans.h"
#include "RunOptions.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;

namespace fixtures {
void PrintTo(const Degradation& degradation, std::ostream* out)
{
    *out << degradation.name;
}
} // namespace fixtures

namespace {

class DegradedScans : public ::testing::TestWithParam<fixtures::Degradation> {};

std::string tag_of(const std::string& name)
{
    std::string tag;
    for (char c : name)
        tag += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return tag;
}

TEST_P(DegradedScans, NothingTesseractReadsRemainsAndTheWordsBesideItDo)
{
    const fixtures::Degradation& degradation = GetParam();
    const fs::path dir = fixtures::scratch_dir("degraded_" + tag_of(degradation.name));
    const fixtures::ItemPage page = fixtures::item_page();
    fixtures::write_pdf(dir / "source.pdf", {page.page});
    fixtures::write_degraded_scan(dir / "source.pdf", dir / "scan.pdf", degradation);

    const std::string input = fixtures::tesseract_reading(dir / "scan.pdf", fixtures::Renderer::MuPdf);
    std::vector<fixtures::ScanItem> read;
    for (const fixtures::ScanItem& item : page.items)
        if (fixtures::reads_item(input, item)) read.push_back(item);
    // A scan that OCR can hardly read would prove nothing.
    ASSERT_GE(read.size(), page.items.size() / 2) << input;

    const RedactionResult result =
        RedactionEngine::redact((dir / "scan.pdf").string(), fixtures::built_in_categories(page.custom_words));
    ASSERT_TRUE(result.success) << result.detail;
    EXPECT_EQ(result.stats.at("OCR Pages"), 1);

    const std::string output = fixtures::tesseract_reading(result.detail, fixtures::Renderer::MuPdf);
    fixtures::ScanComparison comparison(dir / "source.pdf", dir / "scan.pdf", result.detail, degradation);
    for (const fixtures::ScanItem& item : read) {
        EXPECT_FALSE(fixtures::reads_trace_of(output, item)) << item.text << " still read:\n" << output;
        EXPECT_TRUE(comparison.blacked_out(item.text)) << item.text << " is not covered from end to end";
        // The same look that finds the ordinary words untouched sees each covered item as damaged.
        EXPECT_TRUE(comparison.damaged(item.text)) << item.text;
    }
    for (const std::string& word : page.ordinary_words)
        EXPECT_FALSE(comparison.damaged(word)) << word;
}

// Sheets fed upside down or on their side: what Tesseract reads of the sheet the right way up is
// blacked out where its ink lies on the turned scan, and the words beside it are left alone.
TEST(TurnedScans, ItemsAreCoveredWhereTheirInkLies)
{
    const fixtures::ItemPage page = fixtures::item_page();
    for (const float turn : {180.0f, 90.0f, 270.0f}) {
        SCOPED_TRACE(turn);
        const fs::path dir = fixtures::scratch_dir("turned_" + std::to_string(int(turn)));
        fixtures::write_pdf(dir / "source.pdf", {page.page});
        fixtures::write_degraded_scan(dir / "source.pdf", dir / "upright.pdf", {.name = "upright"});
        const fixtures::Degradation degradation{.name = "turned", .skew_degrees = turn};
        fixtures::write_degraded_scan(dir / "source.pdf", dir / "scan.pdf", degradation);

        const std::string input = fixtures::tesseract_reading(dir / "upright.pdf", fixtures::Renderer::MuPdf);
        const RedactionResult result =
            RedactionEngine::redact((dir / "scan.pdf").string(), fixtures::built_in_categories(page.custom_words));
        ASSERT_TRUE(result.success) << result.detail;
        fixtures::ScanComparison comparison(dir / "source.pdf", dir / "scan.pdf", result.detail, degradation);
        std::size_t covered = 0;
        for (const fixtures::ScanItem& item : page.items) {
            if (!fixtures::reads_item(input, item)) continue;
            EXPECT_TRUE(comparison.blacked_out(item.text)) << item.text << " is not covered from end to end";
            ++covered;
        }
        EXPECT_GE(covered, page.items.size() / 2) << input;
        for (const std::string& word : page.ordinary_words)
            EXPECT_FALSE(comparison.damaged(word)) << word;
    }
}

INSTANTIATE_TEST_SUITE_P(Standard, DegradedScans, ::testing::ValuesIn(fixtures::standard_degradations()),
                         [](const ::testing::TestParamInfo<fixtures::Degradation>& row) {
                             return tag_of(row.param.name);
                         });

} // namespace
