// Which of the paths given from outside the file dialog (dropped on the window, or named on the
// command line) become the selection: PDF files and scanned pictures (PNG, JPEG, TIFF), and those
// directly inside a folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace umbraveil::app {

struct RefusedPath {
    QString shown;  // the name the user knows it by
    QString reason; // why it was not taken
    bool operator==(const RefusedPath&) const = default;
};

struct PathIntake {
    QStringList pdfs; // absolute, normalised, without repeats, in the order given; pictures too
    QList<RefusedPath> refused;
};

// A PDF is a file whose name ends in ".pdf" in any letter case, a picture one whose name ends in
// a picture's extension, as the engine requires. A folder gives those directly inside it, in the
// order a file manager lists them; a folder without any is refused, as is a path that names
// nothing or another kind of file.
PathIntake take_pdfs(const QStringList& paths);

// The same for dropped URLs; a URL that is not a local file is refused.
PathIntake take_pdfs(const QList<QUrl>& urls);

// The message that tells the user what was not taken and why; empty when nothing was refused.
QString refusal_text(const QList<RefusedPath>& refused);

} // namespace umbraveil::app
