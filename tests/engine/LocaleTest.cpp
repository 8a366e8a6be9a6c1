// The desktop runs under the user's locale, and German or French write decimals with a comma.
// Nothing the engine writes into a PDF may follow it: a form matrix once came out as
// "0 0 0 0 0 0 cm", which drew the form nowhere, left its SSN in the file and passed every check.
#include <gtest/gtest.h>

#include <string>

#include "CommaLocale.h"
#include "PdfFixtures.h"
#include "RunOptions.h"
#include "umbraveil/RedactionEngine.h"

namespace fs = std::filesystem;
using fixtures::CommaLocale;
using umbraveil::RedactionEngine;
using umbraveil::RedactionResult;

namespace {

std::string show(float x, float y, const std::string& text)
{
    return "BT /F1 12 Tf " + fixtures::number(x) + " " + fixtures::number(y) + " Td (" + text + ") Tj ET\n";
}

struct LocaleCase {
    const char* name;
    std::vector<std::string> objects; // 1 catalog, 2 pages, 3 page, then what the page needs
    std::string gone;
    std::string kept;
};

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

const LocaleCase kCases[] = {
    // A form with a fractional matrix, drawn under a scaling cm: the engine writes the matrix
    // into the page's content itself.
    {"form_with_matrix",
     {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 5 0 R >> >> "
      "/Contents 4 0 R >>",
      fixtures::stream_object("", "q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q\n"),
      fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1.5 0 0 1.25 10.5 0.75] "
                              "/Resources << /Font << /F1 6 0 R >> >>",
                              show(36, 350, "SSN 123-45-6789 in a form")),
      kFont},
     "123-45-6789",
     "in a form"},
};

TEST_F(CommaLocale, RedactionIsTheSameUnderADecimalComma)
{
    for (const LocaleCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fixtures::scratch_dir(std::string("locale-") + c.name);
        fixtures::write_raw_pdf(dir / "in.pdf", c.objects);
        const RedactionResult r = RedactionEngine::redact((dir / "in.pdf").string(), fixtures::built_in_categories());
        ASSERT_TRUE(r.success) << r.detail;
        EXPECT_EQ(r.stats.at("Total Redactions"), 1);
        EXPECT_EQ(fixtures::uncompressed_bytes(r.detail).find(c.gone), std::string::npos);
        EXPECT_NE(fixtures::extract_text(r.detail).find(c.kept), std::string::npos) << "the page lost its text";
    }
}

} // namespace
