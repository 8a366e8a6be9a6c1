// Drives the real main window the way a user does: finds widgets by object name, answers the
// file dialog and message boxes in advance through their seams, and reads what they showed.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>
#include <vector>

#include "Dialogs.h"
#include "FractionProgressBar.h"
#include "PDFRedactorApp.h"

namespace guitest {

// The window remembers the user's ticks in the user's settings; tests keep theirs apart, so a
// test never reads nor changes the settings of whoever runs it. Each test program has its own,
// too: run side by side, one program's ticks would otherwise show up in another's window.
inline const bool kSettingsOfTheirOwn = [] {
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStringLiteral(UMBRAVEIL_TEST_SCRATCH "/settings"));
    return true;
}();

using umbraveil::app::BoxKind;
using umbraveil::app::PDFRedactorApp;

template <class T> T* widget(QWidget* root, const QString& name)
{
    T* found = root->findChild<T*>(name);
    if (!found) qFatal("no widget named %s", qPrintable(name));
    return found;
}

inline QPushButton* button(QWidget* root, const QString& name)
{
    return widget<QPushButton>(root, name);
}

// Shows the window and waits until it is on screen, as every test that looks at a window opens it.
[[nodiscard]] inline bool open_window(QWidget& window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// The window's controls, found by the names a user-facing test may rely on.
struct Ui {
    explicit Ui(QWidget* w)
        : pick(button(w, QStringLiteral("pick_btn"))), clear_files(button(w, QStringLiteral("clear_file_btn"))),
          file_label(widget<QLabel>(w, QStringLiteral("file_label"))),
          case_sensitive(widget<QCheckBox>(w, QStringLiteral("case_sensitive_var"))),
          custom_words(widget<QPlainTextEdit>(w, QStringLiteral("custom_words_box"))),
          redact(button(w, QStringLiteral("redact_btn"))), review(button(w, QStringLiteral("review_btn"))),
          open_doc(button(w, QStringLiteral("open_doc_btn"))),
          open_folder(button(w, QStringLiteral("open_folder_btn"))),
          progress(widget<umbraveil::app::FractionProgressBar>(w, QStringLiteral("progress_bar"))),
          run_status(widget<QLabel>(w, QStringLiteral("run_status_label"))),
          save_report(button(w, QStringLiteral("save_report_btn"))),
          clear_log(button(w, QStringLiteral("clear_log_btn"))),
          log(widget<QPlainTextEdit>(w, QStringLiteral("log_box"))),
          main_frame(widget<QScrollArea>(w, QStringLiteral("main_frame")))
    {
        for (const char* key : {"SSN", "Phone", "Email", "Credit Cards"})
            categories.push_back(widget<QCheckBox>(w, QStringLiteral("check_vars.") + key));
    }

    QPushButton* pick;
    QPushButton* clear_files;
    QLabel* file_label;
    std::vector<QCheckBox*> categories; // SSN, Phone, Email, Credit Cards
    QCheckBox* case_sensitive;
    QPlainTextEdit* custom_words;
    QPushButton* redact;
    QPushButton* review;
    QPushButton* open_doc;
    QPushButton* open_folder;
    umbraveil::app::FractionProgressBar* progress;
    QLabel* run_status;
    QPushButton* save_report;
    QPushButton* clear_log;
    QPlainTextEdit* log;
    QScrollArea* main_frame;
};

inline double bar(QWidget* root)
{
    return widget<umbraveil::app::FractionProgressBar>(root, QStringLiteral("progress_bar"))->fraction();
}

// The log's entries without their time stamps; a continuation line stays in its entry.
inline QStringList log_entries(const QString& log_text)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList entries;
    QStringList lines = log_text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (const QString& line : lines) {
        const auto match = stamp.match(line);
        if (match.hasMatch())
            entries << line.mid(match.capturedLength());
        else if (!entries.isEmpty())
            entries.back() += '\n' + line;
        else
            entries << line;
    }
    return entries;
}

inline QStringList log_entries(QWidget* window)
{
    return log_entries(widget<QPlainTextEdit>(window, QStringLiteral("log_box"))->toPlainText());
}

struct BoxRecord {
    BoxKind kind = BoxKind::Information;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    QStringList log_when_shown; // what the user could read in the log while the box was up
    double bar_when_shown = -1;
};

// While it lives, no message box is shown: each is recorded at the moment it would open, with
// the log and the bar as they stood, and dismissed with its default button.
class Boxes {
public:
    explicit Boxes(QWidget* window = nullptr)
    {
        umbraveil::app::MessageBox::setObserver([this, window](const umbraveil::app::MessageBoxRequest& r) {
            BoxRecord record{r.kind, r.title, r.text, r.parent, {}, -1};
            if (window) {
                record.log_when_shown = log_entries(window);
                record.bar_when_shown = bar(window);
            }
            shown.push_back(record);
        });
    }
    ~Boxes() { umbraveil::app::MessageBox::setObserver({}); }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;

    std::vector<BoxRecord> shown;
};

// Answers the next file dialogs with `paths` and remembers what was asked.
struct DialogAnswer {
    explicit DialogAnswer(QStringList paths)
    {
        umbraveil::app::set_file_dialog_answerer([this, paths](const umbraveil::app::FileDialogRequest& r) {
            requests.push_back(r);
            return paths;
        });
    }
    ~DialogAnswer() { umbraveil::app::set_file_dialog_answerer({}); }
    std::vector<umbraveil::app::FileDialogRequest> requests;
};

// Answers the next save dialogs with `path` and `filter`, and remembers what was asked.
struct SaveAnswer {
    SaveAnswer(QString path, QString filter)
    {
        umbraveil::app::set_save_dialog_answerer(
            [this, path, filter](const umbraveil::app::SaveDialogRequest& r) -> umbraveil::app::SaveDialogAnswer {
                requests.push_back(r);
                return {path, filter};
            });
    }
    ~SaveAnswer() { umbraveil::app::set_save_dialog_answerer({}); }
    std::vector<umbraveil::app::SaveDialogRequest> requests;
};

inline void choose_files(PDFRedactorApp& window, const QStringList& paths)
{
    DialogAnswer answer(paths);
    QTest::mouseClick(button(&window, QStringLiteral("pick_btn")), Qt::LeftButton);
}

inline QString qpath(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

// Screenshots of the window go here, so that a person can look at them after a test run.
inline QString screenshot_path(const QString& name)
{
    // Test programs run side by side may make the folder at the same moment; saving the
    // picture fails visibly if it is not there after all.
    std::error_code ignored;
    std::filesystem::create_directories(UMBRAVEIL_SCREENSHOT_DIR, ignored);
    return QStringLiteral(UMBRAVEIL_SCREENSHOT_DIR "/") + name;
}

} // namespace guitest
