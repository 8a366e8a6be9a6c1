// The desktop under a German locale, which writes decimals with a comma: Qt hands the locale of
// the environment to the C library, so everything the engine does on the worker thread runs
// under it. A scanned page read by OCR and a form drawn with a matrix must come out redacted.
#include <QCheckBox>
#include <clocale>
#include <cstdio>
#include <filesystem>

#include "GuiDriver.h"
#include "PdfFixtures.h"

using namespace guitest;
using umbraveil::app::PDFRedactorApp;
namespace fs = std::filesystem;

namespace {

// Renders the page to a grey PNG at 200 dpi and returns what tesseract reads from it. A command
// that cannot start or fails yields an empty or partial string and no error, so a caller must find
// text it expects before it trusts that other text is absent.
std::string text_by_ocr(const fs::path& pdf)
{
    const std::string png = pdf.string() + ".page";
    std::string out;
    // With -singlefile, pdftoppm adds just ".png" to the name it is given, with no page number,
    // which is the name tesseract then opens.
    const std::string command = "pdftoppm -r 200 -gray -png -singlefile '" + pdf.string() + "' '" + png +
                                "' && tesseract '" + png + ".png' - 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[1024];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

} // namespace

class LocaleTest : public QObject {
    Q_OBJECT

private slots:
    void runs_under_a_decimal_comma()
    {
        char probe[16];
        // snprintf takes its decimal sign from the C library's locale, so a run without the comma
        // fails here.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        QCOMPARE(QByteArray(probe), QByteArray("0,5"));
    }

    void ocr_and_forms_are_redacted_as_anywhere_else()
    {
        const fs::path dir = fixtures::scratch_dir("locale");
        fixtures::write_scanned_pdf(dir / "scan.pdf", {{"Patient record", "SSN: 123-45-6789"}});
        // Objects are numbered by their place in the list, from 1. The text at (36, 350) goes
        // through the form's matrix to (64.5, 438.25), then through the 0.5 scale to (32.25,
        // 219.125). A parser that expects a comma would stop at the point and read 0.5 as 0.
        fixtures::write_raw_pdf(
            dir / "form.pdf",
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 5 0 R >> >> "
             "/Contents 4 0 R >>",
             fixtures::stream_object("", "q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q\n"),
             fixtures::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1.5 0 0 1.25 10.5 "
                                     "0.75] /Resources << /Font << /F1 6 0 R >> >>",
                                     "BT /F1 12 Tf 36 350 Td (SSN 123-45-6789 in a form) Tj ET\n"),
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});

        PDFRedactorApp w;
        QVERIFY(open_window(w));
        choose_files(w, {qpath(dir / "scan.pdf"), qpath(dir / "form.pdf")});
        Boxes boxes(&w);
        QTest::mouseClick(Ui(&w).redact, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 120000);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Redaction Succeeded"));
        QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("OCR pages processed: 1")),
                 qPrintable(boxes.shown[0].text));

        const std::string scan = text_by_ocr(dir / "scan_anonymized.pdf");
        // Finding the heading proves that OCR worked; an empty result would pass the next check.
        QVERIFY2(scan.find("Patient record") != std::string::npos, scan.c_str());
        QVERIFY2(scan.find("6789") == std::string::npos, scan.c_str());
        QVERIFY(fixtures::uncompressed_bytes(dir / "form_anonymized.pdf").find("123-45-6789") == std::string::npos);
        // The rest of the same string must survive the removal of the number.
        QVERIFY(fixtures::extract_text(dir / "form_anonymized.pdf").find("in a form") != std::string::npos);
    }
};

QTEST_MAIN(LocaleTest)
#include "LocaleTest.moc"
