#include "PathIntake.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "umbraveil/RedactionEngine.h"

namespace umbraveil::app {

namespace {

// A PDF, or a picture taken in as scanned pages, by its name, as the engine decides it.
bool is_input(const QFileInfo& info)
{
    return is_input_name(info.fileName().toStdString());
}

QString normalised(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Names in the order a file manager lists them: letter case ignored, and runs of digits compared
// as numbers, so "page 2" comes before "page 10". Done by hand, because the system's collation
// does this only in some locales.
bool lists_before(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i_end = i, j_end = j;
            while (i_end < a.size() && a[i_end].isDigit())
                ++i_end;
            while (j_end < b.size() && b[j_end].isDigit())
                ++j_end;
            // Without leading zeros, the longer run is the larger number.
            QStringView x = QStringView(a).mid(i, i_end - i), y = QStringView(b).mid(j, j_end - j);
            while (x.size() > 1 && x[0] == '0')
                x = x.mid(1);
            while (y.size() > 1 && y[0] == '0')
                y = y.mid(1);
            if (x.size() != y.size()) return x.size() < y.size();
            if (const int c = x.compare(y); c != 0) return c < 0;
            i = i_end;
            j = j_end;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b; // names equal but for case or zeros still get one fixed order
}

// The PDFs and pictures directly inside `folder`, as a file manager lists them.
QStringList pdfs_in(const QString& folder)
{
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return lists_before(a.fileName(), b.fileName()); });
    QStringList pdfs;
    for (const QFileInfo& entry : entries)
        if (is_input(entry)) pdfs << normalised(entry.filePath());
    return pdfs;
}

} // namespace

PathIntake take_pdfs(const QStringList& paths)
{
    PathIntake intake;
    QSet<QString> seen;
    auto take = [&](const QString& pdf) {
        if (!seen.contains(pdf)) {
            seen.insert(pdf);
            intake.pdfs << pdf;
        }
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const QString shown = info.fileName().isEmpty() ? path : info.fileName();
        if (info.isDir()) {
            const QStringList found = pdfs_in(path);
            if (found.isEmpty())
                intake.refused.append({shown, QStringLiteral("a folder without PDF files or scanned pictures")});
            for (const QString& pdf : found)
                take(pdf);
        } else if (!info.exists()) {
            intake.refused.append({shown, QStringLiteral("not found")});
        } else if (!info.isFile() || !is_input(info)) {
            intake.refused.append({shown, QStringLiteral("not a PDF file or a scanned picture")});
        } else {
            take(normalised(path));
        }
    }
    return intake;
}

PathIntake take_pdfs(const QList<QUrl>& urls)
{
    QStringList local;
    QList<RefusedPath> remote;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            local << url.toLocalFile();
        else
            remote.append({url.toDisplayString(), QStringLiteral("not a file on this computer")});
    }
    PathIntake intake = take_pdfs(local);
    intake.refused.append(remote);
    return intake;
}

QString refusal_text(const QList<RefusedPath>& refused)
{
    if (refused.isEmpty()) return {};
    QStringList lines{QStringLiteral("Only PDF files and scanned pictures (PNG, JPEG, TIFF), and folders that "
                                     "hold them, can be selected. These were not added:"),
                      QString()};
    for (const RefusedPath& r : refused)
        lines << QStringLiteral("\u2022 %1: %2").arg(r.shown, r.reason);
    return lines.join('\n');
}

} // namespace umbraveil::app
