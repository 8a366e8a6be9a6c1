// The activity log's entries. The log card itself is part of the main window (ActivityLog.cpp).
#pragma once

#include <QString>

class QTime;

namespace umbraveil::app {

// One log entry as it is written into the log: "[HH:MM:SS] text\n". Only the first line of a
// text of several lines carries the time stamp.
QString format_log_entry(const QTime& time, const QString& text);

} // namespace umbraveil::app
