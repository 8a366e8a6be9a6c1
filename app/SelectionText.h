// How a selection of documents is described to the user: its total size and where the files lie.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace umbraveil::app {

// The size in MB (2^20 bytes) with two decimals; an exact tie between hundredths goes to the
// even one, as the label promises the same digits on every platform.
QString size_in_mb_text(std::uint64_t bytes);

// The deepest folder shared by all paths, using POSIX path rules; a lone shared file gives its
// folder. Paths must be absolute.
QString common_location_posix(const QStringList& paths);

// The same with Windows rules: either slash separates, components and drives compare without
// regard to case, and the result is spelled as in the first path. Paths on different drives or
// shares give "Multiple folders".
QString common_location_windows(const QStringList& paths);

// The rules of the platform this program was built for.
QString common_location(const QStringList& paths);

// The two-line text of the file label for a non-empty selection.
QString selection_label(const QStringList& paths, std::uint64_t total_bytes);

} // namespace umbraveil::app
