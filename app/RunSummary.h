// What a finished run tells the user: the totals over the files that succeeded, the entries for
// the activity log, the line under the bar and the box that closes the run. Widget-free, so the
// wording and the counting can be checked without a window.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "BatchRun.h"
#include "Dialogs.h"
#include "umbraveil/RedactionStats.h"

namespace umbraveil::app {

// The counters of every successful file added up; a failed file counts for nothing, even when
// some of its pages were done before it failed.
umbraveil::RedactionStats total_of_successes(const std::vector<BatchFileResult>& results);

// One line per failed file: a bullet, its base name and why it failed.
QString failure_lines(const std::vector<const BatchFileResult*>& failed);

struct RunSummary {
    QStringList outputs;     // of the files that succeeded, in selection order
    QStringList log_entries; // in the order they are written, each one time-stamped entry
    QString status;          // the line under the bar
    double bar = 0;          // where the bar is left
    BoxKind box_kind = BoxKind::Information;
    QString box_title;
    QString box_text;
};

// `totals` are the results' counters added up, as total_of_successes gives them.
RunSummary summarise_run(const std::vector<BatchFileResult>& results, const umbraveil::RedactionStats& totals);

} // namespace umbraveil::app
