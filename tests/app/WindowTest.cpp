// The main window without a run: start-up state, layout, the log, choosing and clearing files,
// the criteria and the two refusals.
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTime>
#include <filesystem>
#include <fstream>

#include "ActivityLog.h"
#include "AppIcon.h"
#include "CategoryChoices.h"
#include "GuiDriver.h"
#include "PdfFixtures.h"

using namespace guitest;
using umbraveil::app::PDFRedactorApp;
using umbraveil::app::remember_optional_categories;
using umbraveil::app::remembered_optional_categories;
using umbraveil::app::user_settings;
namespace fs = std::filesystem;

namespace {

// The text a new window shows in its custom words box. The start-up test compares it whole and the
// first row of custom_words_data splits it, so a changed default has to be changed here too.
const QString kDefaultWords = QStringLiteral("Acme Corp, Project Titan, Confidential, John Doe");

// Makes a file of an exact size with no PDF structure. That is enough for the tests of choosing
// files, where only the name, folder and size reach the label.
void write_bytes(const fs::path& path, std::size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// Polishing applies any pending style to the label first; without it the palette could still hold
// the colours from before styling. The foreground role then picks the entry that the label draws
// its text with.
QColor text_colour(QLabel* label)
{
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

// A snapshot of what the user can see or use next, taken before and after an action that must
// change nothing. The defaulted comparison covers each member, so a field added here is checked
// wherever snapshots are compared.
struct WindowState {
    QString file_label;
    QStringList selected;
    bool clear_visible, redact_enabled, review_enabled, open_doc_enabled, open_folder_enabled, status_visible;
    QString open_doc_text;
    double bar;
    QStringList log;
    QStringList last_outputs;
    bool operator==(const WindowState&) const = default;
};

// Fills the snapshot by position, so the order here must match the order of the members. Several
// neighbours are bool, and swapping two of them would still compile.
WindowState state_of(PDFRedactorApp& w)
{
    Ui ui(&w);
    return {ui.file_label->text(),
            w.selection(),
            ui.clear_files->isVisible(),
            ui.redact->isEnabled(),
            ui.review->isEnabled(),
            ui.open_doc->isEnabled(),
            ui.open_folder->isEnabled(),
            ui.run_status->isVisibleTo(&w),
            ui.open_doc->text(),
            bar(&w),
            log_entries(&w),
            w.last_outputs()};
}

} // namespace

// Tests that need a window build their own, so widget state does not pass from one to the next.
// What they do share is the scratch folder and the stored user settings, which is why file names
// differ between tests and the settings are emptied again after use.
class WindowTest : public QObject {
    Q_OBJECT

    fs::path scratch_;

private slots:
    void initTestCase() { scratch_ = fixtures::scratch_dir("window"); }

    void start_up_state()
    {
        // The clock is read on both sides of the constructor, which gives the range that the stamp
        // of the first log entry must fall in.
        const QTime before = QTime::currentTime();
        PDFRedactorApp w;
        Ui ui(&w);
        const QTime after = QTime::currentTime();
        QVERIFY(open_window(w));

        QCOMPARE(w.windowTitle(), QStringLiteral("Umbraveil \u2014 PDF Redactor & Anonymizer"));
        // It opens with room to spare over the smallest size it can be made (which the small
        // window test lays out).
        QVERIFY(w.width() > w.minimumWidth() && w.height() > w.minimumHeight());
        QVERIFY(w.selection().isEmpty());
        QVERIFY(w.last_outputs().isEmpty());
        QVERIFY(!w.first_output());

        QCOMPARE(ui.file_label->text(), QStringLiteral("No PDF files selected yet."));
        QVERIFY(!ui.clear_files->isVisible());
        // Having nothing to clear is shown by hiding the button, not by disabling it, so it is
        // enabled even while it cannot be seen.
        QVERIFY(ui.clear_files->isEnabled());
        QVERIFY(ui.pick->isEnabled());
        QCOMPARE(ui.pick->text(), QStringLiteral("\U0001F4C2 Choose PDF File(s)"));

        // The category boxes in processing order, all ticked.
        const QStringList labels{"Social Security Numbers (SSN)", "Phone Numbers", "Email Addresses",
                                 "Credit Card Numbers"};
        // The index ties each box to its label, so this checks the order of the boxes as well as
        // their text.
        for (std::size_t i = 0; i < ui.categories.size(); ++i) {
            QCOMPARE(ui.categories[i]->text(), labels[int(i)]);
            QVERIFY2(ui.categories[i]->isChecked(), qPrintable(labels[int(i)]));
        }
        QVERIFY(!ui.case_sensitive->isChecked());
        QCOMPARE(ui.case_sensitive->text(), QStringLiteral("Case-sensitive"));
        QCOMPARE(ui.custom_words->toPlainText(), kDefaultWords);

        QVERIFY(ui.redact->isEnabled());
        QCOMPARE(ui.redact->text(), QStringLiteral("\u26A1 Redact Document(s)"));
        QVERIFY(!ui.open_doc->isEnabled());
        QVERIFY(!ui.open_folder->isEnabled());
        QCOMPARE(ui.open_doc->text(), QStringLiteral("\U0001F441\uFE0F Open Anonymized PDF"));
        QCOMPARE(ui.open_folder->text(), QStringLiteral("\U0001F4C1 Show in Folder"));
        QVERIFY(ui.review->isEnabled());
        QCOMPARE(ui.review->text(), QStringLiteral("Review matches\u2026"));
        // Asks whether the button would show if the window did, so the answer is about the
        // button's own state and not about the window being on screen.
        QVERIFY(!ui.save_report->isVisibleTo(&w)); // offered once there is a run to report on
        QCOMPARE(bar(&w), 0.0);

        // Exactly one entry, stamped with the moment of construction.
        const QString log = ui.log->toPlainText();
        QCOMPARE(guitest::log_entries(log), QStringList{"Application initialized in Dark Mode."});
        // Skips the opening bracket and takes the eight characters of the time: "[09:05:03] x"
        // gives "09:05:03".
        const QTime stamp = QTime::fromString(log.mid(1, 8), QStringLiteral("HH:mm:ss"));
        // The stamp has whole seconds only, so the lower bound is cut to its second. With a start
        // at 10:15:30.700 a stamp of 10:15:30 would otherwise seem too early.
        QVERIFY2(stamp.isValid() && stamp >= before.addMSecs(-before.msec()) && stamp <= after, qPrintable(log));
        QVERIFY(log.endsWith(QStringLiteral("] Application initialized in Dark Mode.\n")));

        // The header shows the icon reduced to every fifth pixel, inside its 36 x 36 label.
        auto* icon_label = widget<QLabel>(&w, QStringLiteral("header_icon_label"));
        QCOMPARE(icon_label->size(), QSize(36, 36));
        // From an icon 64 pixels wide, the pixels 0, 5, 10 and so on up to 60 are kept, which
        // makes 13 in each direction.
        QCOMPARE(icon_label->pixmap().size(), QSize(13, 13));
        QVERIFY(!w.windowIcon().isNull());

        // The pictures are for a person to look at; the test only requires that they could be
        // written.
        QVERIFY(w.grab().save(screenshot_path(QStringLiteral("window-at-start.png"))));
        QVERIFY(ui.main_frame->widget()->grab().save(screenshot_path(QStringLiteral("cards-at-start.png"))));

        // It can be made smaller, down to that size and no further.
        w.resize(1, 1);
        // A window system may apply a new size later than the call, so the comparison is repeated
        // until it holds or times out.
        QTRY_COMPARE(w.size(), w.minimumSize());
    }

    // The optional categories stand in their own group under the four built-in boxes, unticked
    // at first, each with its hint; what the user ticks is ticked at the next start.
    void optional_categories_are_remembered()
    {
        // Empties the stored choice first, since ticks left by an earlier window would make the
        // "unticked at first" checks fail.
        remember_optional_categories(*user_settings(), {});
        const QStringList keys{"intl-phone", "iban", "dob", "ip", "names"};
        {
            // The first window lives only in this block. It is gone before the second is built, so
            // the second has to get its ticks from what was stored.
            PDFRedactorApp w;
            QVERIFY(open_window(w));
            QWidget* content = widget<QScrollArea>(&w, QStringLiteral("main_frame"))->widget();
            // The lower edge of the built-in group, measured in the coordinates of the scrolled
            // content. The optional boxes are mapped to the same widget below, so the two can be
            // compared wherever the view is scrolled.
            const int built_in_bottom =
                widget<QWidget>(&w, QStringLiteral("grid_frame"))->mapTo(content, QPoint(0, 0)).y() +
                widget<QWidget>(&w, QStringLiteral("grid_frame"))->height();
            for (const QString& key : keys) {
                auto* box = widget<QCheckBox>(&w, QStringLiteral("check_vars.") + key);
                QVERIFY2(!box->isChecked(), qPrintable(key));
                QVERIFY2(!box->accessibleName().isEmpty() && !box->accessibleDescription().isEmpty(), qPrintable(key));
                QVERIFY2(box->mapTo(content, QPoint(0, 0)).y() > built_in_bottom, qPrintable(key));
                QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
            }
            QVERIFY(content->grab().save(screenshot_path(QStringLiteral("cards-with-optional-categories.png"))));
            // Ticked by keyboard, as by mouse.
            auto* names = widget<QCheckBox>(&w, QStringLiteral("check_vars.names"));
            names->setFocus();
            // Space toggles the check box that has the focus, so the focus has to be set before
            // the key is sent.
            QTest::keyClick(names, Qt::Key_Space);
            QVERIFY(names->isChecked());
            QTest::mouseClick(widget<QCheckBox>(&w, QStringLiteral("check_vars.iban")), Qt::LeftButton);
        }
        {
            // This window is never shown: the remembered ticks must be in place as soon as the
            // constructor returns.
            PDFRedactorApp w;
            for (const QString& key : keys)
                QCOMPARE(widget<QCheckBox>(&w, QStringLiteral("check_vars.") + key)->isChecked(),
                         key == "names" || key == "iban");
            // Unticking has to be stored too. "names" and "iban" were ticked, so after this only
            // Names may remain in the settings.
            widget<QCheckBox>(&w, QStringLiteral("check_vars.iban"))->setChecked(false);
        }
        QCOMPARE(remembered_optional_categories(*user_settings()),
                 std::vector<umbraveil::Category>{umbraveil::Category::Names});
        // Leaves the stored choice empty for the tests that follow; an optional category still
        // ticked would count as a criterion where refusals_change_nothing needs none.
        remember_optional_categories(*user_settings(), {});
    }

    void layout_order_and_equal_columns()
    {
        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        QWidget* content = ui.main_frame->widget();
        // Gives a widget's upper edge within the scrolled content, so cards nested at different
        // depths can be compared directly.
        auto top = [&](const char* name) { return widget<QWidget>(&w, name)->mapTo(content, QPoint()).y(); };
        const QStringList cards{"file_picker_card", "pii_options_card", "custom_words_card", "action_card", "log_card"};
        for (int i = 1; i < cards.size(); ++i)
            QVERIFY2(top(qPrintable(cards[i - 1])) < top(qPrintable(cards[i])), qPrintable(cards[i]));

        // Runs the same checks in a narrow and a wide window, because columns that match at one
        // width may drift apart when there is spare room to share out.
        for (int width : {840, 1400}) {
            w.resize(width, 760);
            QTRY_COMPARE(w.width(), width);
            // Layouts are recalculated through posted events. Delivering them now makes sure that
            // the geometry read next belongs to the new width.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            auto geometry = [&](const char* key) {
                QWidget* cell = widget<QWidget>(&w, QStringLiteral("cell_") + key);
                return QRect(cell->mapTo(content, QPoint()), cell->size());
            };
            const QRect ssn = geometry("SSN"), phone = geometry("Phone"), email = geometry("Email"),
                        card = geometry("Credit Cards");
            // The four cells form two rows of two: SSN and Phone above, Email and Credit Cards
            // below. Equal tops prove the rows and equal left edges prove the columns.
            QCOMPARE(ssn.top(), phone.top());
            QCOMPARE(email.top(), card.top());
            QVERIFY(ssn.bottom() < email.top());
            QCOMPARE(ssn.left(), email.left());
            QCOMPARE(phone.left(), card.left());
            QVERIFY(ssn.right() < phone.left());
            // One pixel of difference is allowed because an odd width cannot be halved: 801 pixels
            // split into 400 and 401.
            QVERIFY2(qAbs(ssn.width() - phone.width()) <= 1, qPrintable(QString::number(width)));
            QVERIFY(qAbs(email.width() - card.width()) <= 1);
            // The action row keeps all its buttons whole, even in the narrowest window.
            const QRect row = widget<QWidget>(&w, QStringLiteral("action_row"))->rect();
            // A button's geometry is relative to its parent, so comparing it with the row's own
            // rectangle is right only while the buttons are direct children of action_row. The
            // size hint check catches a button that fits but has been squeezed until its text is
            // cut.
            for (QPushButton* b : {ui.redact, ui.review, ui.open_doc, ui.open_folder})
                QVERIFY2(row.contains(b->geometry()) && b->width() >= b->sizeHint().width(),
                         qPrintable(b->objectName() + QString::number(width)));
        }
    }

    void every_control_reachable_and_named()
    {
        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        const QList<QWidget*> controls = w.findChildren<QWidget*>();
        int checked = 0;
        for (QWidget* c : controls) {
            // The search returns every descendant, including frames, labels and the inner parts of
            // scroll areas. Only buttons, which include check boxes, and text boxes are held to
            // the rules below.
            if (!qobject_cast<QAbstractButton*>(c) && !qobject_cast<QPlainTextEdit*>(c)) continue;
            QVERIFY2(!c->accessibleName().isEmpty(), qPrintable(c->objectName()));
            // A bit test and not a comparison, because a control may accept clicks as well as Tab.
            // One reachable by mouse alone fails here.
            QVERIFY2(c->focusPolicy() & Qt::TabFocus, qPrintable(c->objectName()));
            ++checked;
        }
        // 3 buttons in the file row and log, 4 action buttons, "Save report…", 4 built-in and 5
        // optional category boxes, the case box, 2 text boxes
        QCOMPARE(checked, 20);
        // Tab leaves the text boxes instead of typing a tab into them.
        QVERIFY(ui.custom_words->tabChangesFocus());
        QVERIFY(ui.log->tabChangesFocus());
    }

    void log_entry_format_data()
    {
        // The time is passed in, so these rows do not depend on the clock. They fix a 24-hour time
        // padded with zeros, one space after the bracket even when the text is empty, and one
        // closing line break.
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entry");
        QTest::newRow("morning") << QTime(9, 5, 3) << "x"
                                 << "[09:05:03] x\n";
        QTest::newRow("evening") << QTime(21, 5, 3) << "x"
                                 << "[21:05:03] x\n";
        QTest::newRow("empty text") << QTime(0, 0, 0) << ""
                                    << "[00:00:00] \n";
        QTest::newRow("two lines, one stamp") << QTime(12, 0, 59) << "Saved anonymized document:\n/a/b.pdf"
                                              << "[12:00:59] Saved anonymized document:\n/a/b.pdf\n";
    }
    void log_entry_format()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        QFETCH(QString, entry);
        QCOMPARE(umbraveil::app::format_log_entry(time, text), entry);
    }

    void log_appends_clears_and_follows_the_end()
    {
        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));

        // The user may type into the log; entries go after what they typed.
        QTest::mouseClick(ui.log->viewport(), Qt::LeftButton);
        // The click may put the cursor anywhere in the text, so it is moved to the end before
        // typing.
        ui.log->moveCursor(QTextCursor::End);
        QTest::keyClicks(ui.log, QStringLiteral("my note"));
        // Ends the typed line, so that the next entry starts on a line of its own and "my note" is
        // followed directly by a bracket.
        QTest::keyClick(ui.log, Qt::Key_Return);
        // Choosing files writes an entry; the files need not exist for that.
        const QString pdf = qpath(scratch_ / "logged.pdf");
        const QString one = QStringLiteral("Selected 1 document(s) for redaction.");
        choose_files(w, {pdf});
        const QString text = ui.log->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("my note\n[")), qPrintable(text));
        QVERIFY(text.endsWith("] " + one + "\n"));

        // Enough entries to overflow the view. The check after the loop matters: without a scroll
        // range, position and maximum would both be 0 and the test of following the end would
        // prove nothing.
        for (int i = 0; i < 60; ++i)
            choose_files(w, {pdf});
        QScrollBar* scroll = ui.log->verticalScrollBar();
        QVERIFY(scroll->maximum() > 0);
        scroll->setValue(0);
        // The same path given twice counts as two documents; the selection is not reduced to
        // distinct files. The different count also tells this entry from the sixty before it.
        choose_files(w, {pdf, pdf});
        QCOMPARE(guitest::log_entries(&w).last(), QStringLiteral("Selected 2 document(s) for redaction."));
        QCOMPARE(scroll->value(), scroll->maximum());

        QTest::mouseClick(button(&w, QStringLiteral("clear_log_btn")), Qt::LeftButton);
        QCOMPARE(ui.log->toPlainText(), QString());
        choose_files(w, {pdf});
        QCOMPARE(guitest::log_entries(&w), QStringList{one});
        // A cleared log must leave no blank line behind: the next entry starts at the very first
        // character.
        QVERIFY(ui.log->toPlainText().startsWith('['));
    }

    void choosing_and_clearing_files()
    {
        const fs::path docs = scratch_ / "data" / "docs";
        fs::create_directories(docs);
        // 1572864 bytes are one and a half times 1048576, shown as "1.50 MB". The three files
        // below have 1048576 bytes each and add up to "3.00 MB total".
        write_bytes(docs / "report.pdf", 1572864);
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            write_bytes(docs / name, 1048576);

        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        // Taken while nothing is selected. It serves twice: the label must become lighter than
        // this once a file is chosen, and return to exactly this colour after clearing.
        const QColor placeholder = text_colour(ui.file_label);

        {
            // A path as a dialog could return it, with a redundant component.
            DialogAnswer answer({qpath(docs / "." / "report.pdf")});
            // Goes through the real button so that the title and filters asked of the dialog can
            // be checked as well as the result.
            QTest::mouseClick(ui.pick, Qt::LeftButton);
            QCOMPARE(answer.requests.size(), std::size_t{1});
            QCOMPARE(answer.requests[0].title, QStringLiteral("Select PDF Documents to Redact"));
            QCOMPARE(answer.requests[0].filters,
                     (QStringList{"PDF Documents and Scanned Pictures (*.pdf *.png *.jpg *.jpeg *.tif *.tiff)",
                                  "PDF Documents (*.pdf)", "Scanned Pictures (*.png *.jpg *.jpeg *.tif *.tiff)",
                                  "All Files (*.*)"}));
        }
        const QString report = qpath(docs / "report.pdf");
        // The "." in the answer is gone from the stored path, so the selection and the label show
        // the plain form.
        QCOMPARE(w.selection(), QStringList{report});
        QCOMPARE(ui.file_label->text(), "report.pdf (1.50 MB)\n" + report);
        // What was chosen stands out from the placeholder, which is dimmed.
        QVERIFY(text_colour(ui.file_label).lightness() > placeholder.lightness());
        QVERIFY(ui.clear_files->isVisible());
        QCOMPARE(guitest::log_entries(&w).last(), QStringLiteral("Selected 1 document(s) for redaction."));
        const QPoint clear_at = ui.clear_files->pos();

        // Choosing again replaces the selection; the clear button stays where it was.
        choose_files(w, {qpath(docs / "a.pdf"), qpath(docs / "b.pdf"), qpath(docs / "c.pdf")});
        QCOMPARE(w.selection().size(), 3);
        QCOMPARE(w.selection().first(), qpath(docs / "a.pdf"));
        // One file is shown with its name, size and full path; several are shown as a count and a
        // total, with their folder on the second line.
        QCOMPARE(ui.file_label->text(), "3 PDF files selected (3.00 MB total)\n" + qpath(docs));
        QCOMPARE(ui.clear_files->pos(), clear_at);
        QCOMPARE(guitest::log_entries(&w).last(), QStringLiteral("Selected 3 document(s) for redaction."));

        // A cancelled dialog changes nothing and logs nothing.
        const WindowState before_cancel = state_of(w);
        // An empty answer stands for a cancelled dialog. It must keep the three files chosen
        // before, not be taken as an empty selection.
        choose_files(w, {});
        QVERIFY(state_of(w) == before_cancel);

        // The number of entries is compared before and after, because clearing the selection is
        // not logged.
        const qsizetype entries = guitest::log_entries(&w).size();
        QTest::mouseClick(ui.clear_files, Qt::LeftButton);
        QVERIFY(w.selection().isEmpty());
        QCOMPARE(ui.file_label->text(), QStringLiteral("No PDF files selected yet."));
        QCOMPARE(text_colour(ui.file_label), placeholder);
        QVERIFY(!ui.clear_files->isVisible());
        QCOMPARE(guitest::log_entries(&w).size(), entries);
    }

    void custom_words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        // Commas, semicolons and line breaks separate words; each piece is trimmed and empty
        // pieces are dropped. Four different spellings must therefore give this same list.
        const QStringList four{"Acme Corp", "Project Titan", "Confidential", "John Doe"};
        QTest::newRow("default text") << kDefaultWords << four;
        QTest::newRow("semicolons") << "Acme Corp;Project Titan ; Confidential;John Doe" << four;
        QTest::newRow("runs of commas") << ",,Acme Corp,,, Project Titan,,Confidential,John Doe,," << four;
        QTest::newRow("blank lines") << "Acme Corp\n\n\nProject Titan\n  \nConfidential\nJohn Doe\n" << four;
        // White space inside a word is neither a separator nor tidied up: the double space and the
        // tab come back as typed.
        QTest::newRow("spaces and tabs join") << "Acme  Corp\tProject" << QStringList{"Acme  Corp\tProject"};
        QTest::newRow("carriage return trimmed") << "Acme Corp\r\nJohn Doe\r" << QStringList{"Acme Corp", "John Doe"};
        QTest::newRow("duplicates kept") << "x, x" << QStringList{"x", "x"};
        QTest::newRow("only separators") << " ,;\n\t, " << QStringList{};
    }
    void custom_words()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        // The window is not opened: the criteria are read from the text box and need nothing on
        // screen.
        PDFRedactorApp w;
        Ui ui(&w);
        ui.custom_words->setPlainText(text);
        QStringList got;
        for (const std::string& word : w.criteria().custom_words)
            got << QString::fromStdString(word);
        QCOMPARE(got, words);
    }

    // Both ways of starting refuse alike: redacting at once and reviewing first.
    void refusals_change_nothing_data()
    {
        // The column holds the object name of the button to press, so both buttons go through one
        // test body and must give the same boxes.
        QTest::addColumn<QString>("start");
        QTest::newRow("redact") << "redact_btn";
        QTest::newRow("review") << "review_btn";
    }
    void refusals_change_nothing()
    {
        QFETCH(QString, start);
        const fs::path pdf = scratch_ / "refusal.pdf";
        // A genuine one-page PDF, so the second refusal cannot be put down to an unusable file and
        // must come from the criteria alone.
        fixtures::write_pdf(pdf, {fixtures::Page{}});
        PDFRedactorApp w;
        Ui ui(&w);
        QVERIFY(open_window(w));
        QPushButton* start_btn = button(&w, start);

        {
            // First refusal: the criteria still have their defaults and only the files are
            // missing. The snapshot includes the log, so a refusal may not write an entry either.
            const WindowState before = state_of(w);
            Boxes boxes;
            QTest::mouseClick(start_btn, Qt::LeftButton);
            QCOMPARE(boxes.shown.size(), std::size_t{1});
            QCOMPARE(boxes.shown[0].kind, BoxKind::Warning);
            QCOMPARE(boxes.shown[0].title, QStringLiteral("No Files Selected"));
            QCOMPARE(boxes.shown[0].text, QStringLiteral("Please select one or more PDF files to redact first."));
            QCOMPARE(boxes.shown[0].parent, &w);
            QVERIFY(state_of(w) == before);
        }

        choose_files(w, {qpath(pdf)});
        // The built-in boxes start ticked, so one click on each turns it off.
        for (QCheckBox* box : ui.categories)
            QTest::mouseClick(box, Qt::LeftButton);
        // Not an empty box but one with separators only. It yields no words, so text alone must
        // not count as a criterion.
        ui.custom_words->setPlainText(QStringLiteral(" ,;\n ;, \n"));
        const WindowState before = state_of(w);
        Boxes boxes;
        QTest::mouseClick(start_btn, Qt::LeftButton);
        QCOMPARE(boxes.shown.size(), std::size_t{1});
        QCOMPARE(boxes.shown[0].kind, BoxKind::Warning);
        QCOMPARE(boxes.shown[0].title, QStringLiteral("No Redaction Criteria"));
        QCOMPARE(boxes.shown[0].text, QStringLiteral("Please select at least one PII checkbox or enter custom words."));
        QVERIFY(state_of(w) == before);
        // The state comparison does not cover other windows or the disk. These two checks make
        // sure that no review was opened and no output was written beside the source.
        QVERIFY(!w.findChild<QDialog*>(QStringLiteral("review_window")));
        QVERIFY(!fs::exists(scratch_ / "refusal_anonymized.pdf"));
    }

    void missing_icon_file_falls_back_to_the_built_in_one()
    {
        const fs::path empty = scratch_ / "no-icon";
        fs::create_directories(empty);
        const fs::path broken = scratch_ / "broken-icon";
        fs::create_directories(broken);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the icon is loaded from its folder.
        std::ofstream(broken / "icon.png") << "not a picture";

        const QImage built_in = umbraveil::app::load_app_icon(QString());
        QCOMPARE(built_in.size(), QSize(64, 64));
        QCOMPARE(umbraveil::app::load_app_icon(qpath(empty)), built_in);
        QCOMPARE(umbraveil::app::load_app_icon(qpath(broken)), built_in);
        // The built-in copy is the shipped file.
        QImage shipped(QStringLiteral(UMBRAVEIL_SOURCE_DIR "/assets/icon.png"));
        // Images in different pixel formats do not compare equal even if they look the same, so
        // both are brought to one format first.
        QCOMPARE(shipped.convertToFormat(QImage::Format_ARGB32), built_in.convertToFormat(QImage::Format_ARGB32));
    }
};

// Real widgets are built here, so this needs the full application object and a platform to show
// windows on.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
