// Makes sure, before any window exists, that the program can run here: the widget toolkit can
// reach a display and load its style, and the PDF engine works.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QApplication;

namespace umbraveil::app {

inline const QString TOOLKIT_COMPONENT = QStringLiteral("Qt 6 Widgets and its platform plugins");
inline const QString PDF_ENGINE_COMPONENT = QStringLiteral("MuPDF");

// Said instead of the missing-components report when nothing is missing but a display: a window
// cannot open over a plain ssh session, and installing packages would not change that.
inline const QString NO_DISPLAY_MESSAGE =
    QStringLiteral("No display found: start Umbraveil from a desktop session. To redact over ssh, use the command "
                   "line program umbraveil-redact.");

// The names of the missing components, the toolkit's before the PDF engine's.
extern QStringList MISSING_LIBS;

// The report for `missing`, lines joined by line feeds, without a final one.
QString missing_components_message(const QStringList& missing);

// Runs the check. On success returns the application object; otherwise prints the report to
// standard output, shows it in a box when a display could be reached, and returns null: the
// program then ends with exit status 1. Without a display (none named in the environment, or one
// that does not answer) this call prints NO_DISPLAY_MESSAGE to standard error and ends the
// program with status 1; the toolkit's own platform failures end it the same way, with the
// report.
std::unique_ptr<QApplication> start_toolkit(int& argc, char** argv);

} // namespace umbraveil::app
