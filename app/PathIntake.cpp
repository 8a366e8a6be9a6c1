#include "PathIntake.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace umbraveil::app {

namespace {

bool has_pdf_extension(const QFileInfo& info)
{
    return info.fileName().endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) &&
           info.fileName().size() > 4;
}

QString normalised(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// The PDFs directly inside `folder`, "page 2" before "page 10" as a file manager shows them.
QStringList pdfs_in(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
    QStringList pdfs;
    for (const QFileInfo& entry : entries)
        if (has_pdf_extension(entry)) pdfs << normalised(entry.filePath());
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(pdfs.begin(), pdfs.end(), [&](const QString& a, const QString& b) {
        return collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });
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
            if (found.isEmpty()) intake.refused.append({shown, QStringLiteral("a folder without PDF files")});
            for (const QString& pdf : found)
                take(pdf);
        } else if (!info.exists()) {
            intake.refused.append({shown, QStringLiteral("not found")});
        } else if (!info.isFile() || !has_pdf_extension(info)) {
            intake.refused.append({shown, QStringLiteral("not a PDF file")});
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
    QStringList lines{QStringLiteral("Only PDF files, and folders that hold PDF files, can be selected. "
                                     "These were not added:"),
                      QString()};
    for (const RefusedPath& r : refused)
        lines << QStringLiteral("\u2022 %1: %2").arg(r.shown, r.reason);
    return lines.join('\n');
}

} // namespace umbraveil::app
