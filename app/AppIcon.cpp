/*
 * Finds the folder of the program's data files by probing for icon.png, loads the icon from there
 * or from the embedded copy, and thins an image out for small display.
 */
#include "AppIcon.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace umbraveil::app {

QString data_directory_for(const QString& program_dir)
{
    auto holds_icon = [](const QString& dir) {
        return QFileInfo::exists(QDir(dir).filePath(QStringLiteral("icon.png")));
    };
    if (!program_dir.isEmpty()) {
        if (holds_icon(program_dir)) return program_dir;
#ifdef UMBRAVEIL_DATA_DIR_FROM_BIN
        // The build-time path is relative, so it is resolved against the program's folder;
        // cleanPath folds away the ".." steps.
        const QString installed =
            QDir::cleanPath(QDir(program_dir).filePath(QStringLiteral(UMBRAVEIL_DATA_DIR_FROM_BIN)));
        if (holds_icon(installed)) return installed;
#endif
    }
#ifdef UMBRAVEIL_DATA_DIR
    return QStringLiteral(UMBRAVEIL_DATA_DIR);
#else
    return program_dir;
#endif
}

QString data_directory()
{
    return data_directory_for(QCoreApplication::applicationDirPath());
}

QImage load_app_icon(const QString& directory)
{
    QImage icon;
    if (!directory.isEmpty() && icon.load(QDir(directory).filePath(QStringLiteral("icon.png"))) && !icon.isNull())
        return icon;
    // Reached when the directory is empty or the file gave no image; this needs no file on disk.
    icon.loadFromData(QByteArray::fromBase64(QByteArray(APP_ICON_PNG_BASE64)), "PNG");
    return icon;
}

QImage every_fifth_pixel(const QImage& image)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Rounds up so that a last partial block still gives a pixel: 64 wide gives 13 columns, the
    // last read from x = 60, inside the source.
    const int w = (source.width() + 4) / 5, h = (source.height() + 4) / 5;
    QImage reduced(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reduced.setPixel(x, y, source.pixel(x * 5, y * 5));
    return reduced;
}

} // namespace umbraveil::app
