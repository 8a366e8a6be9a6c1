// The desktop program's own command line: the files to select at start, --help and --version.
// Qt's own options (-platform, -style...) are taken out by Qt before this sees the arguments.
#pragma once

#include <QString>
#include <QStringList>

namespace umbraveil::app {

struct DesktopArguments {
    bool show_help = false;
    bool show_version = false;
    QStringList paths; // files and folders to select at start, as given
    QString error;     // set for an option this program does not know
};

// `arguments` excludes the program name.
DesktopArguments parse_desktop_arguments(const QStringList& arguments);

QString desktop_help_text();

} // namespace umbraveil::app
