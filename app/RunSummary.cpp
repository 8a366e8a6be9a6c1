/*
 * Turns the per-file results of a run into totals and into the wording of the log, the status line
 * and the closing box. total_of_successes adds up the counters first, and its sum is then passed
 * to summarise_run, which splits the results by success and picks one of three outcomes. The same
 * result field is read as an output path for a file that succeeded and as the reason for one that
 * failed, so the success flag has to be tested before it is used. Nothing is kept between calls.
 */
#include "RunSummary.h"

#include <filesystem>

#include "umbraveil/Category.h"
#include "umbraveil/RedactionEngine.h"

namespace umbraveil::app {

namespace {

const QString kSeparator = QString(48, QChar('='));

QString base_name(const std::string& path)
{
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

QString summary_text(int completed, int total, int failed, const RedactionStats& totals)
{
    // The counters are looked up by their literal names, so a counter renamed in the statistics
    // must be renamed here too.
    QStringList lines{
        QStringLiteral("Files completed: %1 of %2").arg(completed).arg(total),
        QStringLiteral("Files failed: %1").arg(failed),
        QStringLiteral("Total redactions: %1").arg(totals.at("Total Redactions")),
        QStringLiteral("OCR pages processed: %1").arg(totals.at("OCR Pages")),
        QStringLiteral("Pages processed: %1").arg(totals.at("Pages Processed")),
        QString(),
        QStringLiteral("SSN: %1").arg(totals.at("SSN")),
        QStringLiteral("Phone: %1").arg(totals.at("Phone")),
        QStringLiteral("Email: %1").arg(totals.at("Email")),
        QStringLiteral("Credit Cards: %1").arg(totals.at("Credit Cards")),
        QStringLiteral("Custom Words: %1").arg(totals.at("Custom Words")),
    };
    // The categories a user turned on, and areas marked by hand in a reviewed run, are listed
    // only in runs that had them; without them the summary reads as ever.
    for (const auto& [key, count] : totals.entries()) {
        // Entries whose key names no category are passed over, as are categories that are neither
        // optional nor manual areas. The count itself is not tested, so an entry that is present
        // with 0 still gets its line.
        const auto category = umbraveil::category_from_key(key);
        if (!category || (!umbraveil::is_optional(*category) && *category != umbraveil::Category::ManualAreas))
            continue;
        const std::string_view label = umbraveil::category_info(*category).label;
        lines << QStringLiteral("%1: %2").arg(QString::fromUtf8(label.data(), qsizetype(label.size()))).arg(count);
    }
    return lines.join('\n');
}

} // namespace

RedactionStats total_of_successes(const std::vector<BatchFileResult>& results)
{
    // Starting from a fresh set of counters matters when no file succeeded: summarise_run still
    // reads the totals by name in that case.
    RedactionStats totals = RedactionEngine::_new_stats();
    for (const BatchFileResult& r : results) {
        if (!r.success) continue;
        totals += r.stats;
    }
    return totals;
}

QString failure_lines(const std::vector<const BatchFileResult*>& failed)
{
    QStringList lines;
    // Both values go into one arg call, which fills the markers in a single pass. Chained calls
    // would let a file name containing "%2" swallow the reason.
    for (const BatchFileResult* r : failed)
        lines << QStringLiteral("\u2022 %1: %2").arg(base_name(r->input), QString::fromStdString(r->result));
    return lines.join('\n');
}

RunSummary summarise_run(const std::vector<BatchFileResult>& results, const RedactionStats& totals)
{
    // These hold pointers into the caller's results, valid only while that vector is unchanged,
    // and keep its order.
    std::vector<const BatchFileResult*> succeeded, failed;
    for (const BatchFileResult& r : results)
        (r.success ? succeeded : failed).push_back(&r);

    RunSummary run;
    for (const BatchFileResult* r : succeeded)
        run.outputs << QString::fromStdString(r->result);

    const QString summary = summary_text(static_cast<int>(succeeded.size()), static_cast<int>(results.size()),
                                         static_cast<int>(failed.size()), totals);
    const QString outcome = failed.empty()       ? QStringLiteral("Redaction succeeded")
                            : !succeeded.empty() ? QStringLiteral("Redaction partially completed")
                                                 : QStringLiteral("Redaction failed");
    // With three files of which one failed, this reads "Redaction partially completed: 2 of 3
    // file(s) redacted, 1 failed", followed by the redaction count.
    run.status = QStringLiteral("%1: %2 of %3 file(s) redacted, %4 failed, %5 redactions.")
                     .arg(outcome)
                     .arg(succeeded.size())
                     .arg(results.size())
                     .arg(failed.size())
                     .arg(totals.at("Total Redactions"));
    // A partly failed run logs this block and the failures below; a run without successes logs
    // only the failures.
    if (!succeeded.empty())
        run.log_entries << kSeparator
                        << QStringLiteral("SUCCESS: %1 file(s), %2 redactions, %3 OCR page(s).")
                               .arg(succeeded.size())
                               .arg(totals.at("Total Redactions"))
                               .arg(totals.at("OCR Pages"))
                        << QStringLiteral("Outputs were saved beside their original PDF files.") << kSeparator;

    if (failed.empty()) {
        run.bar = 1.0;
        run.box_kind = BoxKind::Information;
        run.box_title = QStringLiteral("Redaction Succeeded");
        run.box_text = summary + QStringLiteral("\n\nAll document metadata was purged. Outputs were saved beside the "
                                                "original PDFs.");
        return run;
    }
    const QString failures = failure_lines(failed);
    // Heading and failures are joined into one string, so they form a single log entry.
    run.log_entries << QStringLiteral("FAILED FILES:\n") + failures;
    // Some file failed if this point is reached, so one success is enough to make the run partial.
    if (!succeeded.empty()) {
        run.bar = 1.0;
        run.box_kind = BoxKind::Warning;
        run.box_title = QStringLiteral("Redaction Partially Completed");
        run.box_text = summary + QStringLiteral("\n\nFailures:\n") + failures;
    } else {
        run.bar = 0.0;
        run.box_kind = BoxKind::Error;
        run.box_title = QStringLiteral("Redaction Failed");
        // With no successes there are no totals worth showing, so the box carries the reasons
        // alone.
        run.box_text = failures;
    }
    return run;
}

} // namespace umbraveil::app
