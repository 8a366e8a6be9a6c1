/*
 * Chooses a report's form and file name from the save dialog's answer, then writes it.
 * report_target settles path and format together, and write_report takes both from the caller.
 */
#include "ReportFile.h"

#include <QFileInfo>
#include <QSaveFile>

#include "umbraveil/RunReport.h"

namespace umbraveil::app {

namespace {
const QString kJsonFilter = QStringLiteral("JSON report (*.json)");
const QString kHtmlFilter = QStringLiteral("HTML page (*.html *.htm)");
} // namespace

QStringList report_filters()
{
    return {kJsonFilter, kHtmlFilter};
}

ReportTarget report_target(const QString& chosen_path, const QString& chosen_filter)
{
    const QString suffix = QFileInfo(chosen_path).suffix().toLower();
    if (suffix == QLatin1String("json")) return {chosen_path, ReportFormat::Json, false};
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return {chosen_path, ReportFormat::Html, false};
    // Compared with the very text report_filters offers; any other filter means JSON. A name like
    // "run.v2" has the unknown suffix "v2" and becomes "run.v2.json".
    const bool html = chosen_filter == kHtmlFilter;
    return {chosen_path + (html ? QStringLiteral(".html") : QStringLiteral(".json")),
            html ? ReportFormat::Html : ReportFormat::Json, true};
}

QString write_report(const QString& path, const umbraveil::RunReport& report, ReportFormat format)
{
    const std::string text =
        format == ReportFormat::Html ? umbraveil::report_html(report) : umbraveil::report_json(report);
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed or
    // short write leaves an existing report untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return {};
}

} // namespace umbraveil::app
