// Makes sure, before any window exists, that the program can run here: the widget toolkit can
// reach a display and load its style, and the PDF engine works.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QApplication;

namespace umbraveil::app {

inline const QString TOOLKIT_COMPONENT = QStringLiteral("Qt 6 Widgets (with a usable display)");
inline const QString PDF_ENGINE_COMPONENT = QStringLiteral("MuPDF");

// The names of the missing components, the toolkit's before the PDF engine's.
extern QStringList MISSING_LIBS;

// The report for `missing`, lines joined by line feeds, without a final one.
QString missing_components_message(const QStringList& missing);

// Runs the check. On success returns the application object; otherwise prints the report to
// standard output, shows it in a box when a display could be reached, and returns null: the
// program then ends with exit status 1. A display that cannot be reached at all ends the
// program with status 1 from inside this call.
std::unique_ptr<QApplication> start_toolkit(int& argc, char** argv);

} // namespace umbraveil::app
