// Opening results from the window, with a stand-in xdg-open first on PATH that writes down the
// arguments it was started with.
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <fstream>

#include "GuiDriver.h"
#include "PdfFixtures.h"
#include "ResultOpener.h"

using namespace guitest;
using umbraveil::app::PDFRedactorApp;
namespace fs = std::filesystem;

namespace {

void write_doc(const fs::path& path)
{
    fixtures::Page page;
    page.texts = {{72, 100, "Call 555-867-5309"}};
    fixtures::write_pdf(path, {page});
}

// Each start of the stand-in appends its arguments, one per line, and a line "--".
QStringList recorded_starts(const fs::path& record)
{
    QFile file(qpath(record));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Clicks redact and processes events until the closing box is recorded. A timeout returns from
// this helper only, so each caller checks currentTestFailed() before it goes on. The observer is
// gone on return, and a later step that expects a box needs its own Boxes.
void run_to_completion(PDFRedactorApp& w)
{
    Boxes boxes(&w);
    QTest::mouseClick(Ui(&w).redact, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 60000);
}

// While it lives, programs are not started but written down, so a test sees at once whether
// anything would have been started.
struct Launches {
    Launches()
    {
        umbraveil::app::set_launch_interceptor(
            [this](const umbraveil::app::LaunchCommand& command) { commands.push_back(command); });
    }
    // The interceptor holds a pointer to this object, so it must be cleared before the object
    // goes.
    ~Launches() { umbraveil::app::set_launch_interceptor({}); }
    std::vector<umbraveil::app::LaunchCommand> commands;
};

} // namespace

class ResultsTest : public QObject {
    Q_OBJECT

    fs::path scratch_, bin_, record_;
    QByteArray original_path_;

private slots:
    void initTestCase()
    {
        scratch_ = fixtures::scratch_dir("results");
        bin_ = scratch_ / "bin";
        record_ = scratch_ / "xdg-open.log";
        fs::create_directories(bin_);
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before anything runs it. An argument with a blank stays on one line,
        // while one split in two would show as two lines.
        std::ofstream(bin_ / "xdg-open")
            << "#!/bin/sh\n"
               "for arg in \"$@\"; do printf '%s\\n' \"$arg\" >> \"$XDG_OPEN_RECORD\"; done\n"
               "printf -- '--\\n' >> \"$XDG_OPEN_RECORD\"\n";
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
        original_path_ = qgetenv("PATH");
        qputenv("PATH", QByteArray(bin_.c_str()) + ':' + original_path_);
        qputenv("XDG_OPEN_RECORD", QByteArray(record_.c_str()));
    }

    // Runs before each test and each data row; removing a record that does not exist is no error.
    void init() { fs::remove(record_); }

    void a_path_with_blanks_arrives_as_one_argument()
    {
        const fs::path dir = scratch_ / "with blanks";
        fs::create_directories(dir);
        const fs::path doc = dir / "my report.pdf";
        write_doc(doc);

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        choose_files(w, {qpath(doc)});
        run_to_completion(w);
        if (QTest::currentTestFailed()) return;
        const QString output = qpath(dir / "my report_anonymized.pdf");
        QCOMPARE(w.first_output(), std::optional<QString>(output));
        // Counted after the run, so that only entries added by the buttons show up as a
        // difference.
        const qsizetype entries = log_entries(&w).size();

        QTest::mouseClick(ui.open_doc, Qt::LeftButton);
        // The opener is a separate process that writes in its own time, hence the polling.
        QTRY_COMPARE(recorded_starts(record_), (QStringList{output, "--"}));

        // With a single output the folder button writes nothing to the log either.
        QTest::mouseClick(ui.open_folder, Qt::LeftButton);
        QTRY_COMPARE(recorded_starts(record_), (QStringList{output, "--", qpath(dir), "--"}));
        QCOMPARE(log_entries(&w).size(), entries);
    }

    void folder_of_the_first_of_several_outputs()
    {
        // The first output lies alone in its folder and the other two share another, so choosing
        // any but the first would show up as "two".
        const fs::path one = scratch_ / "one", two = scratch_ / "two";
        fs::create_directories(one);
        fs::create_directories(two);
        write_doc(one / "a.pdf");
        write_doc(two / "b.pdf");
        write_doc(two / "c.pdf");

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        choose_files(w, {qpath(one / "a.pdf"), qpath(two / "b.pdf"), qpath(two / "c.pdf")});
        run_to_completion(w);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(w.last_outputs().size(), 3);
        const qsizetype entries = log_entries(&w).size();

        QTest::mouseClick(ui.open_folder, Qt::LeftButton);
        QTRY_COMPARE(recorded_starts(record_), (QStringList{qpath(one), "--"}));
        QCOMPARE(log_entries(&w).size(), entries + 1);
        QCOMPARE(log_entries(&w).last(),
                 QStringLiteral("Showing the first batch result. Each output is stored beside its original PDF."));

        QTest::mouseClick(ui.open_doc, Qt::LeftButton);
        QTRY_COMPARE(recorded_starts(record_), (QStringList{qpath(one), "--", qpath(one / "a_anonymized.pdf"), "--"}));
        // Still just one more than after the run: the note came from the folder button, and
        // opening the document adds none.
        QCOMPARE(log_entries(&w).size(), entries + 1);
    }

    void failures_are_reported_in_boxes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        // Only the start of the message is fixed; the reason that follows it is merely checked to
        // be there.
        QTest::addColumn<QString>("launch_failure");
        QTest::newRow("open") << "open_doc_btn"
                              << "Open File"
                              << "Could not open file:\n";
        QTest::newRow("folder") << "open_folder_btn"
                                << "Show in Folder"
                                << "Could not reveal the output file:\n";
    }
    void failures_are_reported_in_boxes()
    {
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(QString, launch_failure);
        // Each row gets a folder of its own, so one row's output cannot be taken for the other's.
        const fs::path dir = scratch_ / ("failures-" + button.toStdString());
        fs::create_directories(dir);
        write_doc(dir / "doc.pdf");

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        choose_files(w, {qpath(dir / "doc.pdf")});
        run_to_completion(w);
        if (QTest::currentTestFailed()) return;
        const qsizetype entries = log_entries(&w).size();

        {
            // No opener on the system at all.
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QByteArray((scratch_ / "empty").c_str()));
            Boxes boxes;
            QTest::mouseClick(guitest::button(&w, button), Qt::LeftButton);
            // Restored before the checks, because a failing QCOMPARE returns at once and would
            // leave the broken PATH to whatever runs next.
            qputenv("PATH", path);
            QCOMPARE(boxes.shown.size(), std::size_t{1});
            QCOMPARE(boxes.shown[0].kind, BoxKind::Error);
            QCOMPARE(boxes.shown[0].title, title);
            QVERIFY2(boxes.shown[0].text.startsWith(launch_failure), qPrintable(boxes.shown[0].text));
            QVERIFY(boxes.shown[0].text.size() > launch_failure.size());
        }

        // The output was deleted after the run: nothing is started.
        fs::remove(w.first_output()->toStdString());
        // With the interceptor a start would be noted in this process, so the empty list can be
        // checked right after the click without waiting for a record file.
        Launches launches;
        Boxes boxes;
        QTest::mouseClick(guitest::button(&w, button), Qt::LeftButton);
        QCOMPARE(boxes.shown.size(), std::size_t{1});
        QCOMPARE(boxes.shown[0].kind, BoxKind::Error);
        QCOMPARE(boxes.shown[0].title, title);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("The anonymized PDF could not be found."));
        QCOMPARE(boxes.shown[0].parent, &w);
        QVERIFY(launches.commands.empty());
        // The count was taken before both failures, so this shows that neither wrote to the log.
        QCOMPARE(log_entries(&w).size(), entries);
    }
};

QTEST_MAIN(ResultsTest)
#include "ResultsTest.moc"
