// What a finished run tells the user, worked out from its results alone: the three outcomes, and
// the order and shape of what goes into the log.
#include <QTest>

#include "RunSummary.h"
#include "umbraveil/RedactionEngine.h"

using umbraveil::app::BatchFileResult;
using umbraveil::app::BoxKind;
using umbraveil::app::summarise_run;
using umbraveil::app::total_of_successes;

// Declaring the element type is enough for Qt to carry std::vector<BatchFileResult> as well, which
// the "results" column needs; QFETCH looks each value up by its exact type.
Q_DECLARE_METATYPE(BoxKind)
Q_DECLARE_METATYPE(BatchFileResult)

namespace {

// The rule of 48 equals signs that opens and closes the success block in the log.
const QString kEquals = QString(48, '=');

// Uses one count for both "SSN" and "Total Redactions", so the totals expected in the rows are
// simply the sums of the counts passed in. The third member holds the output path here.
BatchFileResult succeeded(const std::string& name, int ssn)
{
    BatchFileResult r{"/in/" + name + ".pdf", true, "/in/" + name + "_anonymized.pdf", {}, {}};
    r.stats = umbraveil::RedactionEngine::_new_stats();
    r.stats["SSN"] = ssn;
    r.stats["Total Redactions"] = ssn;
    r.stats["Pages Processed"] = 1;
    return r;
}

BatchFileResult failed(const std::string& name, const std::string& why)
{
    // The same third member that holds the output path of a success carries the reason of a
    // failure; the flag before it says which of the two it is.
    return {"/in/" + name + ".pdf", false, why, {}, {}};
}

} // namespace

class RunSummaryTest : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<std::vector<BatchFileResult>>("results");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<double>("bar");
        QTest::addColumn<BoxKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");

        const QStringList success_entries{kEquals, "SUCCESS: 2 file(s), 5 redactions, 0 OCR page(s).",
                                          "Outputs were saved beside their original PDF files.", kEquals};
        // The counts 2 and 3 add up to the 5 redactions named in both the log entry and the status
        // line.
        QTest::newRow("every file succeeded")
            << std::vector{succeeded("a", 2), succeeded("b", 3)}
            << QStringList{"/in/a_anonymized.pdf", "/in/b_anonymized.pdf"} << success_entries << 1.0
            << BoxKind::Information << "Redaction Succeeded"
            << "Redaction succeeded: 2 of 2 file(s) redacted, 0 failed, 5 redactions.";
        // The failed file comes first in the results, yet its entry must follow the success block.
        // One failure out of three still fills the bar to 1.0; only the box kind, title and status
        // tell the difference.
        QTest::newRow("some failed: the failures follow the audit entries")
            << std::vector{failed("x", "Not a PDF"), succeeded("a", 2), succeeded("b", 3)}
            << QStringList{"/in/a_anonymized.pdf", "/in/b_anonymized.pdf"}
            << success_entries + QStringList{"FAILED FILES:\n\u2022 x.pdf: Not a PDF"} << 1.0 << BoxKind::Warning
            << "Redaction Partially Completed"
            << "Redaction partially completed: 2 of 3 file(s) redacted, 1 failed, 5 redactions.";
        // With no success there are no outputs and no success block, and the bar stays at 0.0.
        // Both failures share one log entry, in the order of the results.
        QTest::newRow("every file failed: one entry of one line per file")
            << std::vector{failed("x", "Not a PDF"), failed("y", "Locked")} << QStringList{}
            << QStringList{"FAILED FILES:\n\u2022 x.pdf: Not a PDF\n\u2022 y.pdf: Locked"} << 0.0 << BoxKind::Error
            << "Redaction Failed"
            << "Redaction failed: 0 of 2 file(s) redacted, 2 failed, 0 redactions.";
    }
    void outcomes()
    {
        QFETCH(std::vector<BatchFileResult>, results);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, log);
        QFETCH(double, bar);
        QFETCH(BoxKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, status);
        // The totals are worked out from the full list, failures included, and handed over
        // separately, so both calls must be given the same results.
        const auto run = summarise_run(results, total_of_successes(results));
        QCOMPARE(run.outputs, outputs);
        QCOMPARE(run.log_entries, log);
        QCOMPARE(run.bar, bar);
        QCOMPARE(run.box_kind, kind);
        QCOMPARE(run.box_title, title);
        QCOMPARE(run.status, status);
        // Only failures are listed in the box of a run that made nothing; otherwise the summary
        // comes first, with its failures under it.
        if (outputs.isEmpty())
            QCOMPARE(run.box_text, log.back().mid(QStringLiteral("FAILED FILES:\n").size()));
        else
            QVERIFY(run.box_text.startsWith(
                QStringLiteral("Files completed: %1 of %2\n").arg(outputs.size()).arg(results.size())));
    }
};

// Nothing here needs a widget or a display, so a plain core application is enough.
QTEST_GUILESS_MAIN(RunSummaryTest)
#include "RunSummaryTest.moc"
