// A run from the press of a button to its summary: the refusals, the snapshot handed to the
// worker, the window while it works, and what the window shows once it is done; also the
// review of the matches before a run.
#include "PDFRedactorApp.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "Dialogs.h"
#include "FractionProgressBar.h"
#include "ReviewWindow.h"
#include "RunSummary.h"

namespace umbraveil::app {

// What a run is to work on, or none after telling the user why there is nothing to do.
std::optional<RunSnapshot> PDFRedactorApp::_take_snapshot()
{
    if (selected_files.isEmpty()) {
        MessageBox::inform(this, BoxKind::Warning, QStringLiteral("No Files Selected"),
                           QStringLiteral("Please select one or more PDF files to redact first."));
        return std::nullopt;
    }
    RunCriteria chosen = criteria();
    const bool any_category =
        std::any_of(chosen.enabled_types.begin(), chosen.enabled_types.end(), [](auto& e) { return e.second; });
    if (!any_category && chosen.custom_words.empty()) {
        MessageBox::inform(this, BoxKind::Warning, QStringLiteral("No Redaction Criteria"),
                           QStringLiteral("Please select at least one PII checkbox or enter custom words."));
        return std::nullopt;
    }

    // A reason is checked before anything runs: one that holds a word to redact would write it
    // back on every box.
    for (const auto& [category, reason] : chosen.reasons.categories) {
        std::string problem = umbraveil::reason_problem(reason);
        if (problem.empty()) problem = umbraveil::reason_conflict(reason, chosen.custom_words);
        if (problem.empty()) continue;
        const std::string_view key = umbraveil::category_key(category);
        MessageBox::inform(this, BoxKind::Warning, QStringLiteral("Reason Not Usable"),
                           QStringLiteral("The reason for %1 cannot be used: %2.")
                               .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                    QString::fromStdString(problem)));
        return std::nullopt;
    }

    RunSnapshot snapshot;
    for (const QString& path : selected_files)
        snapshot.files.push_back(path.toStdString());
    snapshot.enabled_types = std::move(chosen.enabled_types);
    snapshot.custom_words = std::move(chosen.custom_words);
    snapshot.case_sensitive = case_sensitive_var->isChecked();
    snapshot.reasons = std::move(chosen.reasons);
    return snapshot;
}

void PDFRedactorApp::_start_redaction()
{
    std::optional<RunSnapshot> snapshot = _take_snapshot();
    if (!snapshot) return;
    _begin_run(snapshot->files.size(), snapshot->options().settings());
    start_batch_worker(std::move(*snapshot), _new_run_link(), _run_sinks(),
                       [this](std::vector<BatchFileResult> results) { _on_redaction_complete(std::move(results)); });
}

// Everything a run that writes does before its worker starts: the last outputs and report are
// withdrawn, the window goes into the processing state and the run is announced.
void PDFRedactorApp::_begin_run(std::size_t files, const umbraveil::RunSettings& settings)
{
    last_output_files.clear();
    last_output_file.reset();
    last_report_.reset();
    run_settings_ = settings;
    _set_processing_state(true);
    progress_bar->set_fraction(0.0);
    _append_log(QStringLiteral("Starting permanent redaction for %1 PDF file(s)...").arg(files));
    _show_status(QStringLiteral("Redacting %1 PDF file(s)...").arg(files));
    _bring_run_into_view();
}

std::shared_ptr<RunLink> PDFRedactorApp::_new_run_link()
{
    if (run_link_) run_link_->sever(); // the previous run has completed; its link has nothing left to carry
    run_link_ = std::make_shared<RunLink>(run_receiver_);
    return run_link_;
}

RunSinks PDFRedactorApp::_run_sinks()
{
    return {[this](const QString& text) { _append_log(text); },
            [this](double value) { progress_bar->set_fraction(value); }};
}

RedactionStats PDFRedactorApp::_aggregate_stats(const std::vector<BatchFileResult>& results)
{
    return total_of_successes(results);
}

void PDFRedactorApp::_on_redaction_complete(std::vector<BatchFileResult> results)
{
    _set_processing_state(false);
    const RunSummary run = summarise_run(results, _aggregate_stats(results));

    last_output_files = run.outputs;
    last_output_file = last_output_files.isEmpty() ? std::nullopt : std::optional<QString>(last_output_files.front());
    if (!last_output_files.isEmpty()) {
        open_doc_btn->setEnabled(true);
        open_folder_btn->setEnabled(true);
        open_doc_btn->setText(last_output_files.size() == 1 ? OPEN_ONE_LABEL : OPEN_FIRST_LABEL);
    }
    // A run that failed is worth a record too: it says which checks stopped which file.
    std::vector<umbraveil::FileReport> reports;
    for (const BatchFileResult& r : results)
        reports.push_back(r.report);
    last_report_ = umbraveil::new_run_report(run_settings_, std::move(reports));
    save_report_btn->setEnabled(true);

    _show_status(run.status);
    for (const QString& entry : run.log_entries)
        _append_log(entry);
    progress_bar->set_fraction(run.bar);
    MessageBox::inform(this, run.box_kind, run.box_title, run.box_text);
    _return_focus();
}

// Finds the matches as a run would, writing nothing, then lets the user judge them. The last
// run's outputs and report stay available until the reviewed plan is applied.
void PDFRedactorApp::_start_review()
{
    std::optional<RunSnapshot> snapshot = _take_snapshot();
    if (!snapshot) return;
    const std::size_t files = snapshot->files.size();
    review_reasons_ = snapshot->reasons;
    _set_processing_state(true);
    progress_bar->set_fraction(0.0);
    _append_log(QStringLiteral("Finding matches in %1 PDF file(s) for review; nothing is written yet...").arg(files));
    _show_status(QStringLiteral("Finding matches in %1 PDF file(s)...").arg(files));
    _bring_run_into_view();
    start_find_worker(std::move(*snapshot), _new_run_link(), _run_sinks(),
                      [this](FoundFiles found) { _on_matches_found(std::move(found)); });
}

void PDFRedactorApp::_on_matches_found(FoundFiles found)
{
    _set_processing_state(false);
    // Finding wrote nothing, so what the last run made is still there to open and report on.
    const bool outputs = !last_output_files.isEmpty();
    open_doc_btn->setEnabled(outputs);
    open_folder_btn->setEnabled(outputs);
    save_report_btn->setEnabled(last_report_.has_value());

    std::vector<const BatchFileResult*> unread;
    for (const BatchFileResult& r : found.unread)
        unread.push_back(&r);
    const QString failures = failure_lines(unread);
    if (!unread.empty()) _append_log(QStringLiteral("FAILED FILES:\n") + failures);
    if (found.plan.files.empty()) {
        progress_bar->set_fraction(0.0);
        _show_status(QStringLiteral("Review failed: no file could be read. Nothing was redacted."));
        MessageBox::inform(this, BoxKind::Error, QStringLiteral("Review Failed"), failures);
        _return_focus();
        return;
    }

    int matches = 0;
    for (const umbraveil::FilePlan& file : found.plan.files)
        for (const umbraveil::PagePlan& page : file.pages)
            matches += static_cast<int>(page.matches.size());
    progress_bar->set_fraction(1.0);
    const QString what = QStringLiteral("%1 match(es) in %2 file(s)").arg(matches).arg(found.plan.files.size());
    _append_log(QStringLiteral("Found %1 for review.").arg(what));
    _show_status(QStringLiteral("Reviewing %1. Nothing has been redacted yet.").arg(what));

    ReviewWindow* review =
        review_plan(std::move(found.plan), [this](umbraveil::RedactionPlan plan) { _apply_reviewed(std::move(plan)); });
    if (!unread.empty())
        review->set_notice(QStringLiteral("%1 file(s) could not be read and are left out; the activity log says why.")
                               .arg(unread.size()));
    connect(review, &QDialog::finished, this, [this] { _return_focus(); });
    connect(review, &QDialog::rejected, this, [this] {
        progress_bar->set_fraction(0.0);
        _append_log(QStringLiteral("Review cancelled. Nothing was redacted."));
        _show_status(QStringLiteral("Review cancelled. Nothing was redacted."));
    });
}

// The reviewed plan runs as any run does: the same progress, log, summary and results.
void PDFRedactorApp::_apply_reviewed(umbraveil::RedactionPlan plan)
{
    _begin_run(plan.files.size(), plan.settings);
    start_apply_worker(std::move(plan), review_reasons_, _new_run_link(), _run_sinks(),
                       [this](std::vector<BatchFileResult> results) { _on_redaction_complete(std::move(results)); });
}

} // namespace umbraveil::app
