#include "SelectionText.h"

#include <QFileInfo>
#include <vector>

namespace umbraveil::app {

namespace {

const QString kMultipleFolders = QStringLiteral("Multiple folders");

struct SplitPath {
    QString root;      // "/" on POSIX; drive or share plus separator on Windows ("C:\", "\\srv\share\")
    QString root_key;  // what roots are compared by
    QStringList parts; // the components after the root, empty ones dropped
};

// Components of a run of paths shared from the start, compared by `same`.
template <class Same> QStringList shared_parts(const std::vector<SplitPath>& paths, Same same)
{
    QStringList shared = paths.front().parts;
    for (const SplitPath& p : paths) {
        qsizetype n = 0;
        while (n < shared.size() && n < p.parts.size() && same(shared[n], p.parts[n]))
            ++n;
        shared = shared.mid(0, n);
    }
    return shared;
}

// When every path is the same file, the shared run reaches the file itself; the user is shown
// the folder that holds it. Only then can the shared run be a whole path, because chosen files
// are never folders of one another.
template <class Same> bool all_name_same_file(const std::vector<SplitPath>& paths, const QStringList& shared, Same same)
{
    for (const SplitPath& p : paths) {
        if (p.parts.size() != shared.size()) return false;
        for (qsizetype i = 0; i < shared.size(); ++i)
            if (!same(p.parts[i], shared[i])) return false;
    }
    return !shared.isEmpty();
}

SplitPath split_posix(const QString& path)
{
    SplitPath out;
    out.root = path.startsWith('/') ? QStringLiteral("/") : QString();
    out.root_key = out.root;
    for (const QString& part : path.split('/', Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) out.parts << part;
    return out;
}

SplitPath split_windows(QString path)
{
    path.replace('/', '\\');
    SplitPath out;
    QString rest = path;
    if (path.startsWith(QLatin1String("\\\\"))) {
        // A share: "\\server\share" is the drive.
        const QStringList bits = path.mid(2).split('\\');
        const QString drive = QStringLiteral("\\\\") + bits.value(0) + '\\' + bits.value(1);
        rest = path.mid(drive.size());
        out.root = drive;
    } else if (path.size() >= 2 && path[1] == ':') {
        out.root = path.left(2);
        rest = path.mid(2);
    }
    if (rest.startsWith('\\')) out.root += '\\';
    out.root_key = out.root.toCaseFolded();
    for (const QString& part : rest.split('\\', Qt::SkipEmptyParts))
        if (part != QLatin1String(".")) out.parts << part;
    return out;
}

template <class Same> QString common_location_with(const std::vector<SplitPath>& split, QChar separator, Same same)
{
    if (split.empty()) return {};
    for (const SplitPath& p : split)
        if (p.root_key != split.front().root_key) return kMultipleFolders;
    QStringList shared = shared_parts(split, same);
    if (all_name_same_file(split, shared, same)) shared.removeLast();
    return split.front().root + shared.join(separator);
}

} // namespace

QString size_in_mb_text(std::uint64_t bytes)
{
    // Integer arithmetic keeps ties exact: 0.125 MB must become 0.12 and 0.375 MB 0.38.
    const std::uint64_t scaled = bytes * 100;
    std::uint64_t hundredths = scaled >> 20;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << 20) - 1);
    const std::uint64_t half = std::uint64_t{1} << 19;
    if (rest > half || (rest == half && (hundredths & 1))) ++hundredths;
    return QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QChar('0'));
}

QString common_location_posix(const QStringList& paths)
{
    std::vector<SplitPath> split;
    for (const QString& p : paths)
        split.push_back(split_posix(p));
    return common_location_with(split, '/', [](const QString& a, const QString& b) { return a == b; });
}

QString common_location_windows(const QStringList& paths)
{
    std::vector<SplitPath> split;
    for (const QString& p : paths)
        split.push_back(split_windows(p));
    return common_location_with(
        split, '\\', [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; });
}

QString common_location(const QStringList& paths)
{
#ifdef Q_OS_WIN
    return common_location_windows(paths);
#else
    return common_location_posix(paths);
#endif
}

QString selection_label(const QStringList& paths, std::uint64_t total_bytes)
{
    const QString size = size_in_mb_text(total_bytes);
    if (paths.size() == 1)
        return QStringLiteral("%1 (%2 MB)\n%3").arg(QFileInfo(paths.front()).fileName(), size, paths.front());
    return QStringLiteral("%1 PDF files selected (%2 MB total)\n%3")
        .arg(QString::number(paths.size()), size, common_location(paths));
}

} // namespace umbraveil::app
