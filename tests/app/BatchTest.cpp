// Batch runs through the real window and the real engine, over PDFs made here: outcomes, log,
// message boxes, result buttons, the progress bar, the processing state and closing mid-run.
#include <QCheckBox>
#include <QPointer>
#include <QScrollArea>
#include <filesystem>
#include <fstream>
#include <memory>

#include "GuiDriver.h"
#include "PdfFixtures.h"
#include "RunSummary.h"

using namespace guitest;
using umbraveil::app::BatchFileResult;
using umbraveil::app::PDFRedactorApp;
namespace fs = std::filesystem;

namespace {

// The window frames its closing success entries with a log entry of exactly 48 equals signs. Whole
// entries are compared, so a rule of another length fails the tests.
const QString kEquals = QString(48, QChar('='));
// Ends the summary box only when every file succeeded. With some failures the list of failures
// stands in its place, and with no success the box holds that list alone.
const QString kClosing =
    QStringLiteral("All document metadata was purged. Outputs were saved beside the original PDFs.");

// Pages that each hold one SSN and one custom word.
void write_doc(const fs::path& path, std::size_t pages)
{
    // Every page gets the same two lines, so expected counts follow from the page count: a file of
    // 3 pages gives 3 SSNs, 3 custom words and 6 redactions in all.
    std::vector<fixtures::Page> sheets(pages);
    for (auto& page : sheets)
        page.texts = {{72, 100, "Employee SSN 123-45-6789"}, {72, 140, "Reviewed by John Doe"}};
    fixtures::write_pdf(path, sheets);
}

// Only SSN and the custom word, so that every count is known.
void set_criteria(PDFRedactorApp& w, bool ssn, const QString& words)
{
    Ui ui(&w);
    // Index 0 has to be the SSN box. Each box in the list is set, ticked or not, so what the
    // window started with cannot add to the counts.
    for (QCheckBox* box : ui.categories)
        box->setChecked(box == ui.categories[0] && ssn);
    ui.custom_words->setPlainText(words);
}

// Builds the exact summary text for documents that hold only SSNs and custom words; the other rows
// are fixed at zero. The total is derived, so summary(3, 3, 0, 4, 4, 4) expects 8 redactions.
QString summary(int completed, int total, int failed, int ssn, int custom, int pages)
{
    // Each arg() call fills the lowest-numbered marker still left, so the calls below have to keep
    // the order of %1 to %7 and not the order of the parameters.
    return QStringLiteral("Files completed: %1 of %2\nFiles failed: %3\nTotal redactions: %4\n"
                          "OCR pages processed: 0\nPages processed: %5\n\nSSN: %6\nPhone: 0\nEmail: 0\n"
                          "Credit Cards: 0\nCustom Words: %7")
        .arg(completed)
        .arg(total)
        .arg(failed)
        .arg(ssn + custom)
        .arg(pages)
        .arg(ssn)
        .arg(custom);
}

// The expected output lies in the input's own folder: "second doc.pdf" becomes "second
// doc_anonymized.pdf". The input's extension is kept, which suits the PDF inputs used here.
QString output_of(const fs::path& input)
{
    return qpath(input.parent_path() / (input.stem().string() + "_anonymized" + input.extension().string()));
}

// The log entries written since the last "Starting permanent redaction" entry, that one included.
QStringList entries_of_last_run(const QStringList& log)
{
    // Searched from the end because the log also keeps entries from choosing files and from
    // earlier runs. The index is signed, so an empty log starts at -1 and skips the loop.
    for (qsizetype i = log.size() - 1; i >= 0; --i)
        if (log[i].startsWith(QStringLiteral("Starting permanent redaction"))) return log.mid(i);
    return {};
}

// What one run showed: its message boxes and, in order, each value the progress bar announced,
// repeated values included.
struct Run {
    std::vector<BoxRecord> boxes;
    std::vector<double> bar_values;
};

// Presses the redact button and waits until the run ends with its summary box.
void run_batch(PDFRedactorApp& w, Run& run)
{
    Ui ui(&w);
    // Has to exist before the click, so that the box which ends the run is recorded.
    Boxes boxes(&w);
    // The connection below ends when this object goes out of scope. The lambda holds a reference
    // to the caller's Run, and the window may start further runs after this function returns.
    QObject context;
    QObject::connect(ui.progress, &umbraveil::app::FractionProgressBar::fraction_changed, &context,
                     [&run](double value) { run.bar_values.push_back(value); });
    QTest::mouseClick(ui.redact, Qt::LeftButton);
    // On a timeout this macro returns from run_batch only, leaving run.boxes empty. Callers
    // therefore check currentTestFailed() before they read boxes[0].
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 120000);
    run.boxes = boxes.shown;
}

} // namespace

class BatchTest : public QObject {
    Q_OBJECT

    fs::path scratch_;

private slots:
    // Qt Test runs this once before the tests. Each test that writes files makes its own folder
    // under scratch_, so outputs of one do not show up in another.
    void initTestCase() { scratch_ = fixtures::scratch_dir("batch"); }

    void every_file_succeeds()
    {
        const fs::path dir = scratch_ / "all";
        fs::create_directories(dir);
        const fs::path files[] = {dir / "first.pdf", dir / "second doc.pdf", dir / "third.pdf"};
        // Pages of 2, 1 and 1 make 4 pages, hence 4 SSNs, 4 custom words and the 8 redactions
        // expected below. The second name holds a space to take that case through the whole run.
        write_doc(files[0], 2);
        write_doc(files[1], 1);
        write_doc(files[2], 1);

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        choose_files(w, {qpath(files[0]), qpath(files[1]), qpath(files[2])});
        set_criteria(w, true, QStringLiteral("John Doe"));
        Run run;
        run_batch(w, run);
        if (QTest::currentTestFailed()) return;

        const BoxRecord& box = run.boxes[0];
        QCOMPARE(box.kind, BoxKind::Information);
        QCOMPARE(box.title, QStringLiteral("Redaction Succeeded"));
        QCOMPARE(box.text, summary(3, 3, 0, 4, 4, 4) + "\n\n" + kClosing);
        QCOMPARE(box.parent, &w);
        // The bar has to be full before the box opens, not only after the user closes it.
        QCOMPARE(box.bar_when_shown, 1.0);

        // Batch lines, each file's engine lines under it, then the four audit entries.
        const QStringList log = entries_of_last_run(box.log_when_shown);
        QCOMPARE(log.first(), QStringLiteral("Starting permanent redaction for 3 PDF file(s)..."));
        const QStringList batch_lines{"Batch 1/3: first.pdf", "Batch 2/3: second doc.pdf", "Batch 3/3: third.pdf"};
        // Entry 0 is the starting line, so the first batch line is expected at index 1. Each pass
        // checks one file's block and then moves to the start of the next.
        qsizetype at = 1;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(log.value(at), batch_lines[i]);
            // A file's block ends where the next batch line begins, or for the last file where the
            // four closing entries begin.
            const qsizetype next = i < 2 ? log.indexOf(batch_lines[i + 1]) : log.size() - 4;
            // At least one engine entry has to lie between the two. If the next batch line is
            // missing, indexOf gives -1 and the check fails here, before next - 1 is used as an
            // index.
            QVERIFY2(next > at + 1, "the engine logged nothing for a file");
            QCOMPARE(log[next - 1], QStringLiteral("Saved anonymized document:\n\u2192 ") + output_of(files[i]));
            at = next;
        }
        QCOMPARE(log.mid(log.size() - 4),
                 (QStringList{kEquals, "SUCCESS: 3 file(s), 8 redactions, 0 OCR page(s).",
                              "Outputs were saved beside their original PDF files.", kEquals}));

        // Outputs are listed in the order of the batch, which also decides which one the open
        // button refers to.
        QCOMPARE(w.last_outputs(), (QStringList{output_of(files[0]), output_of(files[1]), output_of(files[2])}));
        QCOMPARE(w.first_output(), std::optional<QString>(output_of(files[0])));
        for (const QString& out : w.last_outputs())
            QVERIFY2(fs::is_regular_file(out.toStdString()), qPrintable(out));
        QVERIFY(ui.open_doc->isEnabled());
        QVERIFY(ui.open_folder->isEnabled());
        QCOMPARE(ui.open_doc->text(), PDFRedactorApp::OPEN_FIRST_LABEL);
        QCOMPARE(ui.open_folder->text(), QStringLiteral("\U0001F4C1 Show in Folder"));
        QCOMPARE(bar(&w), 1.0);
        QCOMPARE(ui.run_status->text(),
                 QStringLiteral("Redaction succeeded: 3 of 3 file(s) redacted, 0 failed, 8 redactions."));

        QVERIFY(w.grab().save(screenshot_path(QStringLiteral("window-after-run.png"))));
        // Grabs the widget inside the scroll area, so this picture shows all the cards, including
        // those the window picture cuts off.
        QVERIFY(ui.main_frame->widget()->grab().save(screenshot_path(QStringLiteral("cards-after-run.png"))));
    }

    // A ticked optional category reaches the run, and the summary lists it after the built-in
    // ones; a run without it reads as ever.
    void a_ticked_optional_category_is_run_and_summed()
    {
        const fs::path dir = scratch_ / "optional";
        fs::create_directories(dir);
        write_doc(dir / "memo.pdf", 1);
        PDFRedactorApp w;
        QVERIFY(open_window(w));
        choose_files(w, {qpath(dir / "memo.pdf")});
        // With the listed categories off and no custom words, the one expected redaction has to
        // come from the box ticked next: the "John Doe" on the memo's single page.
        set_criteria(w, false, QString());
        auto* names = guitest::widget<QCheckBox>(&w, QStringLiteral("check_vars.names"));
        names->setChecked(true);
        Run run;
        run_batch(w, run);
        names->setChecked(false);
        if (QTest::currentTestFailed()) return;
        // Written out because summary() has no row for optional categories. The total of 1 shows
        // that the optional count is part of the sum, although the five fixed rows are all zero.
        QCOMPARE(run.boxes[0].text, QStringLiteral("Files completed: 1 of 1\nFiles failed: 0\nTotal redactions: 1\n"
                                                   "OCR pages processed: 0\nPages processed: 1\n\nSSN: 0\nPhone: 0\n"
                                                   "Email: 0\nCredit Cards: 0\nCustom Words: 0\nNames of people: 1") +
                                        "\n\n" + kClosing);
    }

    void some_files_fail()
    {
        const fs::path dir = scratch_ / "some";
        fs::create_directories(dir);
        const fs::path notes = dir / "notes.txt", good = dir / "good.pdf", gone = dir / "gone.pdf";
        std::ofstream(notes) << "not a pdf";
        write_doc(good, 1);
        write_doc(gone, 1);

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        // The text file stays in the selection and is turned down during the run, so it counts
        // among the 3 files and the 2 failures.
        choose_files(w, {qpath(notes), qpath(good), qpath(gone)});
        fs::remove(gone); // removed between choosing and running
        set_criteria(w, true, QStringLiteral("John Doe"));
        Run run;
        run_batch(w, run);
        if (QTest::currentTestFailed()) return;

        const QString failures = QStringLiteral("\u2022 notes.txt: Not a PDF file: ") + qpath(notes) +
                                 QStringLiteral("\n\u2022 gone.pdf: File not found: ") + qpath(gone);
        const BoxRecord& box = run.boxes[0];
        QCOMPARE(box.kind, BoxKind::Warning);
        QCOMPARE(box.title, QStringLiteral("Redaction Partially Completed"));
        // Only good.pdf adds to the counts: 1 page with 1 SSN and 1 custom word. The failures
        // follow in batch order, each with the engine's own message.
        QCOMPARE(box.text, summary(1, 3, 2, 1, 1, 1) + "\n\nFailures:\n" + failures);
        // One success is enough for a full bar; only a batch without any success goes back to 0.
        QCOMPARE(box.bar_when_shown, 1.0);

        const QStringList log = entries_of_last_run(box.log_when_shown);
        QCOMPARE(log.value(1), QStringLiteral("Batch 1/3: notes.txt"));
        QCOMPARE(log.value(2), QStringLiteral("Batch 2/3: good.pdf"));
        // Five entries follow the last batch line: four for the success and one for the failures.
        // Its place at size - 6 shows that a missing file logs nothing in between.
        QCOMPARE(log.value(log.size() - 6), QStringLiteral("Batch 3/3: gone.pdf"));
        QCOMPARE(log.mid(log.size() - 5), (QStringList{kEquals, "SUCCESS: 1 file(s), 2 redactions, 0 OCR page(s).",
                                                       "Outputs were saved beside their original PDF files.", kEquals,
                                                       "FAILED FILES:\n" + failures}));

        QCOMPARE(w.last_outputs(), QStringList{output_of(good)});
        QCOMPARE(w.first_output(), std::optional<QString>(output_of(good)));
        QVERIFY(ui.open_doc->isEnabled() && ui.open_folder->isEnabled());
        // The label follows the number of successes, not the size of the batch.
        QCOMPARE(ui.open_doc->text(), PDFRedactorApp::OPEN_ONE_LABEL);
        QCOMPARE(ui.run_status->text(),
                 QStringLiteral("Redaction partially completed: 1 of 3 file(s) redacted, 2 failed, 2 redactions."));
    }

    void every_file_fails_after_an_earlier_success()
    {
        const fs::path dir = scratch_ / "none";
        fs::create_directories(dir);
        const fs::path a = dir / "a.pdf", b = dir / "b.pdf", notes = dir / "notes.txt", gone = dir / "gone.pdf";
        write_doc(a, 1);
        write_doc(b, 1);
        std::ofstream(notes) << "not a pdf";

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        set_criteria(w, true, QString());
        // A first run with two outputs fills the result list and enables the buttons, so the
        // checks after the second run show that a failed batch clears them.
        choose_files(w, {qpath(a), qpath(b)});
        Run first;
        run_batch(w, first);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(ui.open_doc->text(), PDFRedactorApp::OPEN_FIRST_LABEL);

        // The file exists while it is chosen and is deleted before the run, so the failure arises
        // when the batch reaches it.
        write_doc(gone, 1);
        choose_files(w, {qpath(gone), qpath(notes)});
        fs::remove(gone);
        Run run;
        run_batch(w, run);
        if (QTest::currentTestFailed()) return;

        const QString failures = QStringLiteral("\u2022 gone.pdf: File not found: ") + qpath(gone) +
                                 QStringLiteral("\n\u2022 notes.txt: Not a PDF file: ") + qpath(notes);
        const BoxRecord& box = run.boxes[0];
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, QStringLiteral("Redaction Failed"));
        QCOMPARE(box.text, failures);
        QCOMPARE(box.bar_when_shown, 0.0);
        // With no success there is no framed block and no SUCCESS entry: the failures come
        // straight after the batch lines.
        QCOMPARE(entries_of_last_run(box.log_when_shown),
                 (QStringList{"Starting permanent redaction for 2 PDF file(s)...", "Batch 1/2: gone.pdf",
                              "Batch 2/2: notes.txt", "FAILED FILES:\n" + failures}));

        QVERIFY(w.last_outputs().isEmpty());
        QVERIFY(!w.first_output());
        QVERIFY(!ui.open_doc->isEnabled() && !ui.open_folder->isEnabled());
        // Without outputs the label returns to the one used for several files. Only a run with
        // exactly one success shows the other label.
        QCOMPARE(ui.open_doc->text(), PDFRedactorApp::OPEN_FIRST_LABEL);
        QCOMPARE(bar(&w), 0.0);
        QVERIFY(ui.redact->isEnabled());
        QCOMPARE(ui.run_status->text(),
                 QStringLiteral("Redaction failed: 0 of 2 file(s) redacted, 2 failed, 0 redactions."));
    }

    void bar_moves_per_page_and_per_file()
    {
        const fs::path dir = scratch_ / "progress";
        fs::create_directories(dir);
        write_doc(dir / "four.pdf", 4);
        write_doc(dir / "one.pdf", 1);

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        choose_files(w, {qpath(dir / "four.pdf"), qpath(dir / "one.pdf")});
        Run run;
        run_batch(w, run);
        // The value is (files done + share of the current file) / 2. Page 1 of 4 gives 0.25 / 2 =
        // 0.125, and page 4 gives 0.5, which finishing the file announces again. The only page of
        // file 2 gives (1 + 1) / 2 = 1.0. These fractions are exact in binary, so plain equality
        // works.
        if (QTest::currentTestFailed()) return;
        // Start, four pages of file 1, file 1 done, the page and the end of file 2, completion.
        QCOMPARE(run.bar_values, (std::vector<double>{0.0, 0.125, 0.25, 0.375, 0.5, 0.5, 1.0, 1.0, 1.0}));
    }

    void processing_state_and_snapshot()
    {
        const fs::path dir = scratch_ / "state";
        fs::create_directories(dir);
        const fs::path doc = dir / "doc.pdf";
        write_doc(doc, 3);

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        choose_files(w, {qpath(doc)});
        set_criteria(w, true, QStringLiteral("John Doe"));
        Run warm_up;
        // Without an earlier result the open buttons would already be disabled, and the checks
        // after the next click would prove nothing.
        run_batch(w, warm_up); // leaves a result available
        if (QTest::currentTestFailed()) return;
        QVERIFY(ui.open_doc->isEnabled());

        // Held by pointer so that it can be destroyed before run_batch sets up a recorder of its
        // own.
        auto boxes = std::make_unique<Boxes>(&w);
        QTest::mouseClick(ui.redact, Qt::LeftButton);
        // Nothing the worker posts has run yet: this is the state the click itself set.
        QVERIFY(!ui.redact->isEnabled());
        QCOMPARE(ui.redact->text(), QStringLiteral("Processing..."));
        QVERIFY(!ui.pick->isEnabled());
        QVERIFY(!ui.clear_files->isEnabled());
        QVERIFY(!ui.open_doc->isEnabled() && !ui.open_folder->isEnabled());
        QVERIFY(w.last_outputs().isEmpty() && !w.first_output());
        QCOMPARE(bar(&w), 0.0);
        QCOMPARE(guitest::log_entries(&w).last(), QStringLiteral("Starting permanent redaction for 1 PDF file(s)..."));

        // The criteria stay editable, but the running batch keeps what it started with.
        for (QCheckBox* box : ui.categories)
            QVERIFY(box->isEnabled());
        QVERIFY(ui.case_sensitive->isEnabled() && ui.custom_words->isEnabled());
        QTest::mouseClick(ui.categories[0], Qt::LeftButton);
        QVERIFY(!ui.categories[0]->isChecked());
        ui.custom_words->setPlainText(QStringLiteral("Zebra"));
        QTest::mouseClick(ui.redact, Qt::LeftButton); // disabled: no second run

        QTRY_COMPARE_WITH_TIMEOUT(boxes->shown.size(), std::size_t{1}, 120000);
        // The 3 SSNs and 3 custom words come from the criteria at the click, although SSN is
        // unticked and the word is "Zebra" by now.
        QCOMPARE(boxes->shown[0].text, summary(1, 1, 0, 3, 3, 3) + "\n\n" + kClosing);
        boxes.reset();
        QCOMPARE(entries_of_last_run(guitest::log_entries(&w)).count(QStringLiteral("Batch 1/1: doc.pdf")), 1);
        QVERIFY(ui.redact->isEnabled());
        QCOMPARE(ui.redact->text(), PDFRedactorApp::IDLE_REDACT_LABEL);
        QVERIFY(ui.pick->isEnabled() && ui.clear_files->isEnabled());

        // The next run takes the edited criteria: custom words alone, every category off.
        Run next;
        run_batch(w, next);
        if (QTest::currentTestFailed()) return;
        // "Zebra" is nowhere in the document, so nothing is redacted. The file still counts as
        // completed, with its 3 pages processed.
        QCOMPARE(next.boxes[0].text, summary(1, 1, 0, 0, 0, 3) + "\n\n" + kClosing);
    }

    void totals_count_successful_files_only()
    {
        BatchFileResult ok{"/a.pdf", true, "/a_anonymized.pdf", {}, {}};
        ok.stats["SSN"] = 2;
        ok.stats["Total Redactions"] = 2;
        ok.stats["Pages Processed"] = 3;
        BatchFileResult failed{"/b.pdf", false, "Redaction failed: x", {}, {}};
        // The failed file carries 7 under every key, so a single value leaking into the totals
        // would show.
        for (std::string_view key : umbraveil::RedactionStats::KEYS)
            failed.stats[key] = 7;

        QCOMPARE(umbraveil::app::total_of_successes({failed}), umbraveil::RedactionStats{});
        // The good file is given twice around the failed one: 2 + 2 = 4 redactions and 3 + 3 = 6
        // pages.
        const umbraveil::RedactionStats totals = umbraveil::app::total_of_successes({ok, failed, ok});
        QCOMPARE(totals.at("SSN"), 4);
        QCOMPARE(totals.at("Total Redactions"), 4);
        QCOMPARE(totals.at("Pages Processed"), 6);
        QCOMPARE(totals.at("OCR Pages"), 0);
    }

    void closing_the_window_mid_run_stops_the_worker_cleanly()
    {
        const fs::path dir = scratch_ / "closing";
        // The folder's whole content is compared at the end, so anything left by an earlier run of
        // the tests has to go first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path doc = dir / "long.pdf";
        // With 400 pages the first one moves the bar to 1/400 = 0.0025, which lies between 0 and 1
        // and leaves 399 pages still to do.
        write_doc(doc, 400);

        Boxes boxes;
        // The pointer turns null when the window is deleted, which is what the wait below looks
        // for.
        QPointer<PDFRedactorApp> w = new PDFRedactorApp;
        Ui ui(w);
        QVERIFY(open_window(*w));
        choose_files(*w, {qpath(doc)});
        // Closed as soon as the first page is done, long before the last one.
        QObject::connect(ui.progress, &umbraveil::app::FractionProgressBar::fraction_changed, w, [&w](double value) {
            if (value > 0.0 && value < 1.0) QMetaObject::invokeMethod(w, [&w] { delete w; });
        });
        QTest::mouseClick(ui.redact, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 60000);

        // Has to come before the folder is read: while the worker still runs, its temporary file
        // may be there.
        QVERIFY(umbraveil::app::wait_for_batch_workers(std::chrono::seconds(20)));
        // The worker has ended, so all it posted is queued by now; delivering the queue shows
        // that none of it reaches anything.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(boxes.shown.empty());
        // Neither an output nor an unfinished temporary file is left beside the input.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        QCOMPARE(names, std::vector<std::string>{"long.pdf"});
    }
};

// Supplies main() with a QApplication and runs the slots. The .moc include below is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(BatchTest)
#include "BatchTest.moc"
