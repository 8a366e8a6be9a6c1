// Drives the real main window the way a user does: finds widgets by object name, answers the
// file dialog, and reads and dismisses message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <vector>

#include "Dialogs.h"
#include "FractionProgressBar.h"
#include "PDFRedactorApp.h"

namespace guitest {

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
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    QStringList log_when_shown; // what the user could read in the log while the box was up
    double bar_when_shown = -1;
};

// While it lives, reads every modal message box that opens and presses its OK button.
class BoxCatcher {
public:
    explicit BoxCatcher(QWidget* window = nullptr) : window_(window)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            BoxRecord record;
            record.icon = box->icon();
            record.title = box->windowTitle();
            record.text = box->text();
            record.parent = box->parentWidget();
            if (window_) {
                record.log_when_shown = log_entries(window_);
                record.bar_when_shown = bar(window_);
            }
            boxes.push_back(record);
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(5);
    }

    std::vector<BoxRecord> boxes;

private:
    QWidget* window_;
    QTimer timer_;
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
    std::filesystem::create_directories(UMBRAVEIL_SCREENSHOT_DIR);
    return QStringLiteral(UMBRAVEIL_SCREENSHOT_DIR "/") + name;
}

} // namespace guitest
