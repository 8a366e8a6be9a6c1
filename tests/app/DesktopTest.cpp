// The window as a desktop citizen: files dropped on it or named on the command line, keyboard
// shortcuts, what assistive technology reads, and the run scrolling into view on small screens.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "AppIcon.h"
#include "GuiDriver.h"
#include "PathIntake.h"
#include "PdfFixtures.h"

using namespace guitest;
using umbraveil::app::RefusedPath;
namespace fs = std::filesystem;

namespace {

// Drags `data` onto the middle of `target` and drops it there. The events go through the
// application's own routing, which hands them to the nearest widget that takes drops, as a drag
// from a file manager would. Returns whether the drop was accepted.
bool drop_on(QWidget* target, const QMimeData& data)
{
    // Drag events carry positions in the coordinates of the widget that receives them, so the
    // centre is taken from the target's own rectangle.
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A drag refused on entry ends here, with no move or drop sent, so false can mean that the
    // target never agreed to take the data.
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    // The drop carries the action settled on when the drag entered, as it would at the end of a
    // real drag.
    QDropEvent drop(QPointF(at), enter.dropAction(), &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // The window takes the drop once the event loop is back; deliver that now.
    QCoreApplication::sendPostedEvents();
    return drop.isAccepted();
}

// The caller owns the result and has to keep it alive through drop_on, whose events only point to
// it.
QMimeData* files_data(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// One page with one SSN, so a run over such a file makes exactly one redaction when SSN is ticked.
void write_doc(const fs::path& path)
{
    fixtures::Page page;
    page.texts = {{72, 100, "Employee SSN 123-45-6789"}};
    fixtures::write_pdf(path, {page});
}

// What a user sees of a selection.
struct Selection {
    QStringList files;
    QString label;
    bool clear_shown;
    QString last_log;
    // Compares all four fields, so a test can hold two windows against each other in one step,
    // whatever way their files came in.
    bool operator==(const Selection&) const = default;
};

Selection selection_of(PDFRedactorApp& w)
{
    Ui ui(&w);
    const QStringList log = log_entries(&w);
    // isVisibleTo asks whether the button would show if the window did. This matters for the
    // reference windows, which are filled but never opened. The test for an empty log is needed
    // because last() requires at least one entry.
    return {w.selection(), ui.file_label->text(), ui.clear_files->isVisibleTo(&w),
            log.isEmpty() ? QString() : log.last()};
}

QString accessible_text(QObject* object, QAccessible::Text kind)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    // An object without an accessible interface yields a text that no check expects, so the
    // comparison fails with a readable message instead of following a null pointer.
    return face ? face->text(kind) : QStringLiteral("<not accessible>");
}

// The part of `widget` that shows inside the scroll area's viewport.
QRect visible_part(QScrollArea* area, QWidget* widget)
{
    // The widget's place is worked out in viewport coordinates and then clipped. A card 200 pixels
    // high whose top lies 150 pixels above the lower edge gives a part 150 high; one wholly
    // outside gives an empty rectangle.
    const QRect in_viewport(widget->mapTo(area->viewport(), QPoint()), widget->size());
    return in_viewport.intersected(area->viewport()->rect());
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    fs::path scratch_, docs_;
    // Paths into docs_ shared by the tests. Runs here use a_ and leave their output beside it. A
    // run on c_ would add a PDF to "scans", whose content the folder tests list exactly.
    QString a_, b_, c_, notes_;

private slots:
    void initTestCase()
    {
        scratch_ = fixtures::scratch_dir("desktop");
        docs_ = scratch_ / "docs";
        fs::create_directories(docs_ / "scans" / "deeper");
        fs::create_directories(docs_ / "empty");
        fs::create_directories(docs_ / "texts");
        write_doc(docs_ / "a.pdf");
        write_doc(docs_ / "B.PDF");
        // The numbers are chosen for the sort order: compared character by character, "page 10"
        // would come before "page 2", while the tests expect 2 before 10.
        write_doc(docs_ / "scans" / "page 10.pdf");
        write_doc(docs_ / "scans" / "page 2.pdf");
        // One level further down, to show that a given folder yields its own files but not those
        // of its subfolders.
        write_doc(docs_ / "scans" / "deeper" / "not taken.pdf");
        std::ofstream(docs_ / "scans" / "readme.txt") << "x";
        std::ofstream(docs_ / "texts" / "x.txt") << "x";
        std::ofstream(docs_ / "notes.txt") << "x";
        // A name that is nothing but the extension; it is expected to be refused although it ends
        // in ".pdf".
        std::ofstream(docs_ / ".pdf") << "x";
        fs::create_directories(docs_ / "pictures");
        // A single letter as content is enough because these files are only selected, never
        // opened. The set has an upper-case extension and one picture type that is not taken.
        for (const char* name : {"screen.png", "photo.JPG", "fax.tif", "drawing.bmp"})
            std::ofstream(docs_ / "pictures" / name) << "x";
        a_ = qpath(docs_ / "a.pdf");
        b_ = qpath(docs_ / "B.PDF");
        c_ = qpath(docs_ / "scans" / "page 2.pdf");
        notes_ = qpath(docs_ / "notes.txt");
    }

    void which_paths_are_taken_data()
    {
        const QString d = qpath(docs_);
        const QString p2 = d + "/scans/page 2.pdf", p10 = d + "/scans/page 10.pdf";
        // Qt Test pairs this function with the slot of the same name without "_data", which runs
        // once per row. The column names have to match the variables in its QFETCH lines.
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QList<RefusedPath>>("refused");
        QTest::newRow("a PDF") << QStringList{a_} << QStringList{a_} << QList<RefusedPath>{};
        QTest::newRow("any letter case") << QStringList{b_} << QStringList{b_} << QList<RefusedPath>{};
        QTest::newRow("a folder: its own PDFs, in file-manager order")
            << QStringList{d + "/scans"} << QStringList{p2, p10} << QList<RefusedPath>{};
        // The second path leads to the same file through "/./", and the last repeats one the
        // folder already gave. Each file keeps the place where it first appeared.
        QTest::newRow("given twice, taken once")
            << QStringList{a_, d + "/./a.pdf", d + "/scans", p2} << QStringList{a_, p2, p10} << QList<RefusedPath>{};
        // Refused paths are reported by file name alone and keep their order, and the one good PDF
        // among them is still taken. A folder without usable files is refused as a whole.
        QTest::newRow("everything else refused, in order")
            << QStringList{notes_, a_, d + "/missing.pdf", d + "/empty", d + "/texts", d + "/.pdf"} << QStringList{a_}
            << QList<RefusedPath>{{"notes.txt", "not a PDF file or a scanned picture"},
                                  {"missing.pdf", "not found"},
                                  {"empty", "a folder without PDF files or scanned pictures"},
                                  {"texts", "a folder without PDF files or scanned pictures"},
                                  {".pdf", "not a PDF file or a scanned picture"}};
        // The photo named first keeps first place, and the folder then adds only fax.tif and
        // screen.png. The BMP is passed over silently inside the folder but refused with a message
        // when named itself.
        QTest::newRow("pictures, alone and in a folder")
            << QStringList{d + "/pictures/photo.JPG", d + "/pictures", d + "/pictures/drawing.bmp"}
            << QStringList{d + "/pictures/photo.JPG", d + "/pictures/fax.tif", d + "/pictures/screen.png"}
            << QList<RefusedPath>{{"drawing.bmp", "not a PDF file or a scanned picture"}};
    }
    void which_paths_are_taken()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, taken);
        QFETCH(QList<RefusedPath>, refused);
        const umbraveil::app::PathIntake intake = umbraveil::app::take_pdfs(given);
        QCOMPARE(intake.pdfs, taken);
        QCOMPARE(intake.refused, refused);
    }

    void urls_from_elsewhere_are_refused()
    {
        const auto intake = umbraveil::app::take_pdfs(
            QList<QUrl>{QUrl(QStringLiteral("https://example.org/x.pdf")), QUrl::fromLocalFile(a_)});
        // The refused address does not stop the local file given with it, and it is reported in
        // full because it has no local file name to show.
        QCOMPARE(intake.pdfs, QStringList{a_});
        QCOMPARE(intake.refused, (QList<RefusedPath>{{"https://example.org/x.pdf", "not a file on this computer"}}));
        QCOMPARE(
            umbraveil::app::refusal_text(intake.refused),
            QStringLiteral("Only PDF files and scanned pictures (PNG, JPEG, TIFF), and folders that hold them, "
                           "can be selected. These were not added:\n\n\u2022 https://example.org/x.pdf: not a file "
                           "on this computer"));
    }

    void a_drop_selects_as_the_dialog_does_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("on the file label") << "file_label";
        QTest::newRow("on the custom words") << "custom_words_box";
        QTest::newRow("on the log") << "log_box";
        QTest::newRow("on the header") << "header";
    }
    void a_drop_selects_as_the_dialog_does()
    {
        QFETCH(QString, target);
        // This window takes the same three files through the file dialog and serves as the
        // standard for the drop.
        PDFRedactorApp chosen;
        choose_files(chosen, {a_, b_, c_});

        PDFRedactorApp w;
        QVERIFY(open_window(w));
        const QString words = Ui(&w).custom_words->toPlainText();
        QWidget* on = widget<QWidget>(&w, target);
        // A text box receives drops on its viewport, the inner widget that shows the text, so the
        // events have to be aimed there.
        if (auto* box = qobject_cast<QPlainTextEdit*>(on)) on = box->viewport();
        Boxes boxes(&w);
        std::unique_ptr<QMimeData> data(files_data({a_, b_, c_}));
        QVERIFY(drop_on(on, *data));

        QVERIFY(selection_of(w) == selection_of(chosen));
        QCOMPARE(selection_of(w).last_log, QStringLiteral("Selected 3 document(s) for redaction."));
        QVERIFY(boxes.shown.empty());
        // The text boxes took nothing of it as text.
        QCOMPARE(Ui(&w).custom_words->toPlainText(), words);
        QVERIFY(!Ui(&w).log->toPlainText().contains(QStringLiteral("file:")));
    }

    void a_dropped_folder_gives_its_pdfs_and_the_rest_is_refused_with_a_message()
    {
        PDFRedactorApp w;
        QVERIFY(open_window(w));
        Ui ui(&w);
        Boxes boxes(&w);
        std::unique_ptr<QMimeData> data(files_data({notes_, qpath(docs_ / "scans")}));
        QVERIFY(drop_on(ui.file_label, *data));
        // The folder's two PDFs replace the refused text file in the selection, 2 before 10. The
        // readme.txt inside the folder is not reported, since nobody named it.
        QCOMPARE(w.selection(), (QStringList{c_, qpath(docs_ / "scans" / "page 10.pdf")}));
        QCOMPARE(boxes.shown.size(), std::size_t{1});
        QCOMPARE(boxes.shown[0].kind, BoxKind::Warning);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Files Not Added"));
        QVERIFY2(
            boxes.shown[0].text.endsWith(QStringLiteral("\n\n\u2022 notes.txt: not a PDF file or a scanned picture")),
            qPrintable(boxes.shown[0].text));
        QCOMPARE(boxes.shown[0].parent, &w);
        // The selection was made before the box, so the log already shows it.
        QCOMPARE(boxes.shown[0].log_when_shown.last(), QStringLiteral("Selected 2 document(s) for redaction."));

        // Nothing usable: the selection stays as it was and nothing is logged.
        const Selection before = selection_of(w);
        std::unique_ptr<QMimeData> useless(files_data({notes_, qpath(docs_ / "empty")}));
        // The drop itself is accepted even though nothing in it can be used: the files are judged
        // afterwards, and the message box gives the answer.
        QVERIFY(drop_on(ui.file_label, *useless));
        QVERIFY(selection_of(w) == before);
        QCOMPARE(boxes.shown.size(), std::size_t{2});
        QCOMPARE(log_entries(&w).size(), 2);
    }

    // A fax of two pages, packed as CCITT Group 4 in one TIFF by libtiff's tools, dropped on the
    // window: both pages are read by OCR and the SSNs blacked out in a PDF beside it.
    void a_dropped_fax_tiff_is_redacted()
    {
        const fs::path dir = scratch_ / "fax";
        fs::create_directories(dir);
        // Collects the quoted names of the one-page TIFFs, each with a leading space, for the
        // tiffcp command after the loop.
        std::string pages;
        for (const char* n : {"1", "2"}) {
            fixtures::Page page;
            // The last digit is the page number, giving 123-45-6781 and 123-45-6782, so each page
            // can be checked for its own number. The large type helps OCR at fax resolution.
            page.texts = {{72, 120, std::string("Fax page ") + n, 22},
                          {72, 170, std::string("SSN 123-45-678") + n, 22}};
            const fs::path pdf = dir / (std::string("page") + n + ".pdf");
            fixtures::write_pdf(pdf, {page});
            const fs::path stem = dir / (std::string("page") + n);
            // pdftoppm draws the page in pure black and white at 200 dpi, and -singlefile keeps a
            // page number out of the .pbm name. ppm2tiff then packs it with Group 4. The && makes
            // the status cover both steps.
            QCOMPARE(fixtures::run_command("pdftoppm -r 200 -mono -singlefile " + fixtures::shell_quote(pdf) + " " +
                                           fixtures::shell_quote(stem) + " && ppm2tiff -c g4 -R 200 " +
                                           fixtures::shell_quote(stem.string() + ".pbm") + " " +
                                           fixtures::shell_quote(stem.string() + ".tif"))
                         .status,
                     0);
            pages += " " + fixtures::shell_quote(stem.string() + ".tif");
        }
        const fs::path fax = dir / "fax.tif";
        // Joins the one-page files into a single TIFF with two pages, so the run has to go past
        // the first picture.
        QCOMPARE(fixtures::run_command("tiffcp -c g4" + pages + " " + fixtures::shell_quote(fax)).status, 0);

        PDFRedactorApp w;
        QVERIFY(open_window(w));
        Ui ui(&w);
        Boxes boxes(&w);
        std::unique_ptr<QMimeData> data(files_data({qpath(fax)}));
        QVERIFY(drop_on(ui.file_label, *data));
        QCOMPARE(w.selection(), QStringList{qpath(fax)});
        QVERIFY(boxes.shown.empty());
        QTest::mouseClick(ui.redact, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 120000);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Redaction Succeeded"));
        QVERIFY(ui.log->toPlainText().contains(QStringLiteral("Opened document: fax.tif (2 pages)")));

        // A picture comes out as a PDF, so the output takes ".pdf" and not the input's extension.
        const fs::path output = dir / "fax_anonymized.pdf";
        QVERIFY(fs::exists(output));
        // The output is drawn afresh as read-1.pgm and read-2.pgm and read by OCR below, so the
        // check covers what can be seen on the page and not only its text layer.
        QCOMPARE(fixtures::run_command("pdftoppm -r 300 -gray " + fixtures::shell_quote(output) + " " +
                                       fixtures::shell_quote(dir / "read"))
                     .status,
                 0);
        for (const char* n : {"1", "2"}) {
            const std::string read =
                fixtures::run_command("tesseract " + fixtures::shell_quote(dir / (std::string("read-") + n + ".pgm")) +
                                      " -")
                    .text;
            // Finding the heading proves that OCR could read this page. Without it, missing digits
            // could simply mean that nothing was recognised.
            QVERIFY2(read.find(std::string("Fax page ") + n) != std::string::npos, read.c_str());
            // The start and the end of the number are looked for separately, so one that is only
            // partly covered fails too.
            QVERIFY2(read.find("123-45") == std::string::npos && read.find("678" + std::string(n)) == std::string::npos,
                     read.c_str());
        }
    }

    void text_dropped_on_the_custom_words_stays_text()
    {
        PDFRedactorApp w;
        QVERIFY(open_window(w));
        Ui ui(&w);
        // Emptied first, so that the box has to hold exactly the dropped text afterwards.
        ui.custom_words->clear();
        Boxes boxes(&w);
        QMimeData text;
        text.setText(QStringLiteral("Jane Roe"));
        QVERIFY(drop_on(ui.custom_words->viewport(), text));
        QCOMPARE(ui.custom_words->toPlainText(), QStringLiteral("Jane Roe"));
        QVERIFY(w.selection().isEmpty());
        QVERIFY(boxes.shown.empty());
        // Text is no file: the rest of the window does not take it.
        QVERIFY(!drop_on(ui.file_label, text));
    }

    void nothing_can_be_dropped_during_a_run()
    {
        PDFRedactorApp w;
        QVERIFY(open_window(w));
        Ui ui(&w);
        choose_files(w, {a_});
        Boxes boxes(&w);
        QTest::mouseClick(ui.redact, Qt::LeftButton);
        // The worker's first post has not been delivered: the run is under way.
        std::unique_ptr<QMimeData> data(files_data({b_}));
        QVERIFY(!drop_on(ui.file_label, *data));
        // The text box has its own handling of drops, so it is tried separately: during a run it
        // has to refuse files too.
        QVERIFY(!drop_on(ui.custom_words->viewport(), *data));
        QCOMPARE(w.selection(), QStringList{a_});
        // Waits for the run to finish before the window goes out of scope, and shows that the
        // refused drops did not disturb it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 60000);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Redaction Succeeded"));
    }

    void paths_from_the_command_line()
    {
        PDFRedactorApp chosen;
        choose_files(chosen, {a_, c_});
        PDFRedactorApp w;
        Boxes boxes(&w);
        w.open_paths({a_, c_});
        QVERIFY(selection_of(w) == selection_of(chosen));
        QVERIFY(boxes.shown.empty());

        // A path that does not exist leaves the earlier selection and its log entry as they were
        // and is reported in a box.
        w.open_paths({qpath(docs_ / "nowhere.pdf")});
        QVERIFY(selection_of(w) == selection_of(chosen));
        QCOMPARE(boxes.shown.size(), std::size_t{1});
        QVERIFY(boxes.shown[0].text.endsWith(QStringLiteral("\u2022 nowhere.pdf: not found")));
    }

    void shortcuts_act_and_are_named_in_tooltips()
    {
        PDFRedactorApp w;
        QVERIFY(open_window(w));
        // Qt delivers shortcuts only in the active window, so the test has to wait for activation
        // before it presses any key.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        Ui ui(&w);
        QCOMPARE(ui.pick->toolTip(), QStringLiteral("Choose PDF files (Ctrl+O)"));
        QCOMPARE(ui.redact->toolTip(), QStringLiteral("Redact the selected files (Ctrl+Return)"));
        QCOMPARE(ui.clear_log->toolTip(), QStringLiteral("Clear the activity log (Ctrl+L)"));

        {
            // Answers the file dialog with a.pdf while it is in scope, and counts the requests to
            // show that the shortcut opened the dialog once.
            DialogAnswer answer({a_});
            QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
            // A shortcut presses its button visibly, which takes a moment.
            QTRY_COMPARE(answer.requests.size(), std::size_t{1});
        }
        QCOMPARE(w.selection(), QStringList{a_});

        // Typing in the custom words does not swallow the shortcut, nor take a line break from it.
        ui.custom_words->setFocus();
        QVERIFY(ui.custom_words->hasFocus());
        const QString words = ui.custom_words->toPlainText();
        Boxes boxes(&w);
        QTest::keyClick(ui.custom_words, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 60000);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("Redaction Succeeded"));
        QCOMPARE(ui.custom_words->toPlainText(), words);

        // Enter on the keypad is a different key from Return in Qt, so it needs its own check. The
        // recorder still holds the first box, hence the count of 2.
        QTest::keyClick(ui.custom_words, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{2}, 60000);

        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
        QTRY_COMPARE(ui.log->toPlainText(), QString());
    }

    void assistive_technology_reads_the_texts()
    {
        PDFRedactorApp w;
        QVERIFY(open_window(w));
        Ui ui(&w);
        // The label's visible text is its accessible name, so a screen reader speaks the current
        // selection; the description says what the text is about.
        QCOMPARE(accessible_text(ui.file_label, QAccessible::Name), QStringLiteral("No PDF files selected yet."));
        QCOMPARE(accessible_text(ui.file_label, QAccessible::Description), QStringLiteral("Selected files"));

        choose_files(w, {a_});
        QCOMPARE(accessible_text(ui.file_label, QAccessible::Name), ui.file_label->text());
        QVERIFY(accessible_text(ui.file_label, QAccessible::Name).startsWith(QStringLiteral("a.pdf (")));

        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ui.progress);
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Redaction progress"));
        // Checked before use, because the pointer is null for a widget that does not offer its
        // value to assistive technology.
        QVERIFY(bar->valueInterface());
        QCOMPARE(bar->valueInterface()->currentValue().toDouble(), 0.0);

        Boxes boxes(&w);
        QTest::mouseClick(ui.redact, Qt::LeftButton);
        // Read right after the click, before the event loop has delivered anything from the
        // worker, so the click itself has to set this text.
        QCOMPARE(accessible_text(ui.run_status, QAccessible::Name), QStringLiteral("Redacting 1 PDF file(s)..."));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 60000);
        // Compared with the reported maximum, so the check does not depend on the scale the bar
        // uses for its values.
        QCOMPARE(bar->valueInterface()->currentValue().toDouble(), bar->valueInterface()->maximumValue().toDouble());
        QCOMPARE(accessible_text(ui.run_status, QAccessible::Name),
                 QStringLiteral("Redaction succeeded: 1 of 1 file(s) redacted, 0 failed, 1 redactions."));
    }

    void a_run_scrolls_the_action_card_and_log_into_view()
    {
        PDFRedactorApp w;
        w.resize(w.minimumSize());
        QVERIFY(open_window(w));
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        Ui ui(&w);
        QWidget* action = widget<QWidget>(&w, QStringLiteral("action_card"));
        QWidget* log = widget<QWidget>(&w, QStringLiteral("log_card"));
        choose_files(w, {a_});
        ui.main_frame->verticalScrollBar()->setValue(0);
        // A precondition: if the whole card already showed at the top position, the run would not
        // need to scroll and the checks below would prove nothing.
        QVERIFY2(visible_part(ui.main_frame, action).height() < action->height(), "the window is not small enough");

        Boxes boxes(&w);
        QTest::keyClick(&w, Qt::Key_Return, Qt::ControlModifier);
        // The run is short; its end leaves the view where the start put it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.shown.size(), std::size_t{1}, 60000);
        // The clipped part equals the card's whole rectangle only when no edge is cut off, so this
        // demands that the card is fully in view.
        QCOMPARE(visible_part(ui.main_frame, action),
                 QRect(action->mapTo(ui.main_frame->viewport(), QPoint()), action->size()));
        QCOMPARE(visible_part(ui.main_frame, log), QRect(log->mapTo(ui.main_frame->viewport(), QPoint()), log->size()));
        QVERIFY(w.grab().save(screenshot_path(QStringLiteral("small-window-after-run.png"))));
    }

    void data_folder_of_an_installed_program()
    {
        // Two layouts: a build folder with the icon right beside the program, and an installed
        // tree with the program in "bin" and the icon in "share/umbraveil".
        const fs::path build = scratch_ / "build-tree", prefix = scratch_ / "prefix";
        fs::create_directories(build);
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "share" / "umbraveil");
        std::ofstream(build / "icon.png") << "x";
        std::ofstream(prefix / "share" / "umbraveil" / "icon.png") << "x";
        using umbraveil::app::data_directory_for;
        QCOMPARE(data_directory_for(qpath(build)), qpath(build));
        // Installed under any prefix, the program finds its data beside its own folder.
        QCOMPARE(data_directory_for(qpath(prefix / "bin")), qpath(prefix / "share" / "umbraveil"));
        // This folder has no icon of its own and no "share/umbraveil" next to it, so the answer
        // falls back to the directory set at compile time.
        QCOMPARE(data_directory_for(qpath(scratch_ / "docs")), QStringLiteral(UMBRAVEIL_DATA_DIR));
    }
};

// The tests need real widgets, so this main() creates a QApplication before it runs them.
QTEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
