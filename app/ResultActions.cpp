// What the user does with a finished run: open its first output, show it in the file manager,
// save the run's report.
#include "PDFRedactorApp.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include "Dialogs.h"
#include "ReportFile.h"
#include "ResultOpener.h"

namespace umbraveil::app {

namespace {

// Asked again at each use, since the output may have been moved or deleted after the run. A folder
// of that name does not count.
bool names_regular_file(const std::optional<QString>& path)
{
    return path && !path->isEmpty() && QFileInfo(*path).isFile();
}

} // namespace

// Does nothing until a run has left a report. Cancelling the dialog or declining to replace a file
// ends it without writing or logging anything.
void PDFRedactorApp::_save_report()
{
    if (!last_report_) return;
    const QString title = QStringLiteral("Save Report");
    // Named by the date alone: a name taken from a document could carry the very data removed.
    const QDate day = QDateTime::fromSecsSinceEpoch(last_report_->finished.time_since_epoch().count()).date();
    // Starts beside the first output, or in the home folder when the run wrote none.
    const QString folder = last_output_file ? QFileInfo(*last_output_file).absolutePath() : QDir::homePath();
    const QString suggested =
        QDir(folder).filePath(QStringLiteral("redaction-report-%1.json").arg(day.toString(Qt::ISODate)));
    const SaveDialogAnswer answer = ask_save_file_name(this, {title, suggested, report_filters()});
    if (answer.path.isEmpty()) return;

    // The typed extension can overrule the suggested JSON: "summary.html" is written as HTML
    // whichever filter was chosen.
    const ReportTarget target = report_target(answer.path, answer.filter);
    // The dialog asked about the name as typed; the name with its extension added is new to the user.
    if (target.extension_added && QFileInfo::exists(target.path) &&
        MessageBox::show({this, BoxKind::Question, title,
                          QStringLiteral("%1 already exists.\nDo you want to replace it?")
                              .arg(QDir::toNativeSeparators(target.path)),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) != QMessageBox::Yes)
        return;

    const QString error = write_report(target.path, *last_report_, target.format);
    // An empty text means success; only then is the path logged.
    if (!error.isEmpty()) {
        MessageBox::inform(this, BoxKind::Error, title, QStringLiteral("Could not save the report:\n") + error);
        return;
    }
    _append_log(QStringLiteral("Saved the run report:\n") + QDir::toNativeSeparators(target.path));
}

// Has no handler of its own, so an exception from the launch reaches the caller; _open_result_pdf
// turns it into a message.
void PDFRedactorApp::_open_path(const QString& path)
{
    launch_detached(open_command(current_platform(), path));
}

void PDFRedactorApp::_reveal_file(const QString& path)
{
    // Made absolute, with "." and ".." resolved and the platform's own separators, since the path
    // is handed to another program that need not share this one's working folder.
    const QString normalised = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    launch_detached(reveal_command(current_platform(), normalised));
}

// Opens only the first output, even after a batch. A missing file is reported before anything is
// launched, so the user gets a plain message instead of a launch error.
void PDFRedactorApp::_open_result_pdf()
{
    const QString title = QStringLiteral("Open File");
    if (!names_regular_file(last_output_file)) {
        MessageBox::inform(this, BoxKind::Error, title, QStringLiteral("The anonymized PDF could not be found."));
        return;
    }
    try {
        _open_path(*last_output_file);
    } catch (const std::exception& e) {
        MessageBox::inform(this, BoxKind::Error, title,
                           QStringLiteral("Could not open file:\n") + QString::fromStdString(e.what()));
    }
}

void PDFRedactorApp::_open_result_folder()
{
    const QString title = QStringLiteral("Show in Folder");
    if (!names_regular_file(last_output_file)) {
        MessageBox::inform(this, BoxKind::Error, title, QStringLiteral("The anonymized PDF could not be found."));
        return;
    }
    try {
        _reveal_file(*last_output_file);
        // Logged only once the reveal has gone through without an exception, and only for a batch:
        // the file manager shows one file, and the others may lie in different folders.
        if (last_output_files.size() > 1)
            _append_log(
                QStringLiteral("Showing the first batch result. Each output is stored beside its original PDF."));
    } catch (const std::exception& e) {
        MessageBox::inform(this, BoxKind::Error, title,
                           QStringLiteral("Could not reveal the output file:\n") + QString::fromStdString(e.what()));
    }
}

} // namespace umbraveil::app
