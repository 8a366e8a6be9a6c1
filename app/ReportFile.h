// Writing a run's report where the user chose: as JSON for a records system, or as a page a
// person reads and prints. The report itself holds no personal data (see umbraveil/RunReport.h);
// this only decides its form and writes it whole or not at all.
#pragma once

#include <QString>
#include <QStringList>

namespace umbraveil {
struct RunReport;
}

namespace umbraveil::app {

enum class ReportFormat { Json, Html };

// The filters the save dialog offers, JSON first.
QStringList report_filters();

struct ReportTarget {
    QString path;
    ReportFormat format = ReportFormat::Json;
    bool extension_added = false; // the name had none of ours; the chosen filter's was appended
};

// Where and how to write: the extension of the name the user gave decides (".json", ".html",
// ".htm", in any letter case); a name without one of those takes the chosen filter's form and
// extension.
ReportTarget report_target(const QString& chosen_path, const QString& chosen_filter);

// Writes the report in `format` to `path`, replacing what is there only once the whole report is
// on disk. Returns the reason it failed, or an empty text.
QString write_report(const QString& path, const umbraveil::RunReport& report, ReportFormat format);

} // namespace umbraveil::app
