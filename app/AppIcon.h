// The application icon: the shipped icon.png when it can be read, else the copy built into the
// program, and the small version shown in the header bar.
#pragma once

#include <QImage>
#include <QString>

namespace umbraveil::app {

// The 64 x 64 icon as standard base64 on one line; the same picture as assets/icon.png.
extern const char* const APP_ICON_PNG_BASE64;

// Where the program's data files live, for a program in `program_dir`: that folder when it holds
// icon.png (a build tree), else the data folder at the same place relative to the program as in
// the installed tree (so a package installed under any prefix finds it), else the data folder
// named at build time.
QString data_directory_for(const QString& program_dir);
QString data_directory();

// Loads `directory`/icon.png, or decodes the built-in icon when the file is missing or is not
// an image. Never returns a null image.
QImage load_app_icon(const QString& directory);

// Keeps every fifth pixel of every fifth row, from the top-left one, without smoothing.
QImage every_fifth_pixel(const QImage& image);

} // namespace umbraveil::app
