// The main window: the header, the five cards (documents, categories, custom words, action,
// activity log) and everything the user does with them, including the batch run. Its parts live
// in a file each: the window as a whole (PDFRedactorApp.cpp), the three input cards
// (InputCards.cpp), the action card (ActionCard.cpp), the log (ActivityLog.cpp), the run from
// start to summary (RunFlow.cpp) and what is done with its results (ResultActions.cpp).
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BatchRun.h"
#include "umbraveil/RedactionPlan.h"
#include "umbraveil/RedactionStats.h"
#include "umbraveil/RunReport.h"

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace umbraveil::app {

class FractionProgressBar;
struct PathIntake;

// The criteria a run would take from the window at this moment.
struct RunCriteria {
    umbraveil::EnabledTypes enabled_types;
    std::vector<std::string> custom_words;
    umbraveil::RedactionReasons reasons;
};

class ReviewWindow;

class PDFRedactorApp : public QMainWindow {
    Q_OBJECT

public:
    static inline const QString IDLE_REDACT_LABEL = QStringLiteral("\u26A1 Redact Document(s)");
    static inline const QString OPEN_ONE_LABEL = QStringLiteral("\U0001F441\uFE0F Open Anonymized PDF");
    static inline const QString OPEN_FIRST_LABEL = QStringLiteral("\U0001F441\uFE0F Open First Result");
    static inline const QString REVIEW_LABEL = QStringLiteral("Review matches\u2026");
    static inline const QString SAVE_REPORT_LABEL = QStringLiteral("Save report\u2026");

    explicit PDFRedactorApp(QWidget* parent = nullptr);
    ~PDFRedactorApp() override;

    // Selects documents given from outside the file dialog, as a drop on the window does: the
    // PDFs, and the PDFs in folders, replace the selection as if chosen in the dialog; anything
    // else is named in one warning box.
    void open_paths(const QStringList& paths);

    // Opens the review window over `plan`, in front of this window and blocking it until closed.
    // "Apply" hands the ticked matches and the areas to `on_apply`; "Cancel", Escape or closing
    // the review drop the plan. The review deletes itself when closed.
    ReviewWindow* review_plan(umbraveil::RedactionPlan plan, std::function<void(umbraveil::RedactionPlan)> on_apply);

    // What the window holds, for the program and its tests; the widgets stay inside.
    const QStringList& selection() const { return selected_files; }
    const QStringList& last_outputs() const { return last_output_files; }
    const std::optional<QString>& first_output() const { return last_output_file; }
    // What the latest run did, as "Save report…" writes it; none before the first run ends.
    const std::optional<umbraveil::RunReport>& last_report() const { return last_report_; }
    // The criteria a run started now would take.
    RunCriteria criteria() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList selected_files;
    QStringList last_output_files;
    std::optional<QString> last_output_file;
    QImage app_icon;
    QImage header_icon;
    QScrollArea* main_frame = nullptr;

    QPushButton* pick_btn = nullptr;
    QLabel* file_label = nullptr;
    QPushButton* clear_file_btn = nullptr;
    // Category key -> its check box, in processing order: SSN, Phone, Email, Credit Cards, then
    // the optional categories.
    std::vector<std::pair<std::string, QCheckBox*>> check_vars;
    // Category key -> the reason written inside its boxes ("Custom Words" and "Manual areas"
    // included), remembered like the categories ticked.
    std::vector<std::pair<std::string, QLineEdit*>> reason_vars;
    QCheckBox* case_sensitive_var = nullptr;
    QPlainTextEdit* custom_words_box = nullptr;

    QFrame* action_card = nullptr;
    QPushButton* redact_btn = nullptr;
    QPushButton* review_btn = nullptr;
    QPushButton* open_doc_btn = nullptr;
    QPushButton* open_folder_btn = nullptr;
    FractionProgressBar* progress_bar = nullptr;
    QFrame* run_status_row = nullptr;
    QLabel* run_status_label = nullptr;
    QPushButton* save_report_btn = nullptr;

    QFrame* log_card = nullptr;
    QPlainTextEdit* log_box = nullptr;

    void _build_ui();
    QFrame* _new_card();
    void _build_file_picker_card();
    void _build_pii_options_card();
    void _build_custom_words_card();
    QLineEdit* _make_reason_field(umbraveil::Category category, QWidget* parent);
    void _build_action_card();
    void _build_log_box();

    // Appends one time-stamped entry to the activity log.
    void _append_log(const QString& text);
    void _clear_log();

    void _choose_files();
    void _select_files(const QStringList& paths);
    void _clear_files();
    void _take_intake(const PathIntake& intake);
    void _focus_first_control();
    bool _accepts_drag(const QMimeData* mime) const;

    void _set_processing_state(bool processing);
    std::optional<RunSnapshot> _take_snapshot();
    void _start_redaction();
    void _begin_run(std::size_t files, const umbraveil::RunSettings& settings);
    std::shared_ptr<RunLink> _new_run_link();
    RunSinks _run_sinks();
    void _show_status(const QString& text);
    void _bring_run_into_view();
    static umbraveil::RedactionStats _aggregate_stats(const std::vector<BatchFileResult>& results);
    void _on_redaction_complete(std::vector<BatchFileResult> results);

    void _start_review();
    void _on_matches_found(FoundFiles found);
    void _apply_reviewed(umbraveil::RedactionPlan plan);
    void _save_report();

    void _open_result_pdf();
    void _open_result_folder();
    static void _open_path(const QString& path);
    static void _reveal_file(const QString& path);

    void _load_icons();
    void _set_file_label(const QString& text, const char* colour);

    QVBoxLayout* cards_layout_ = nullptr;
    QObject* run_receiver_ = nullptr; // posts from the worker are delivered to this child
    std::shared_ptr<RunLink> run_link_;
    umbraveil::RunSettings run_settings_; // of the run under way, for its report
    // The reasons of the review under way, for the areas marked in it.
    umbraveil::RedactionReasons review_reasons_;
    std::optional<umbraveil::RunReport> last_report_;
    // The control that had focus when a run or review disabled it; focus returns there after.
    QPointer<QWidget> parked_focus_;
    void _return_focus();
};

} // namespace umbraveil::app
