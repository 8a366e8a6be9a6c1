// The action card: the buttons that start a run and open its results, the progress bar and the
// line that says what the latest run is doing or did; and how they change while a run goes.
#include "PDFRedactorApp.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "Buttons.h"
#include "CardParts.h"
#include "FractionProgressBar.h"

namespace umbraveil::app {

using namespace card_parts;

void PDFRedactorApp::_build_action_card()
{
    QFrame* card = action_card = _new_card();
    card->setObjectName(QStringLiteral("action_card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(16);

    QFrame* action_row = make_row(QStringLiteral("action_row"), card);
    auto* row = new QHBoxLayout(action_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    redact_btn =
        make_button(QStringLiteral("redact_btn"), IDLE_REDACT_LABEL, QStringLiteral("Redact documents"), action_row);
    redact_btn->setFixedSize(220, 46);
    set_shortcut(redact_btn, QKeySequence(Qt::CTRL | Qt::Key_Return), QStringLiteral("Redact the selected files"));
    // The Enter key of the number pad is a different key; it starts a run too.
    auto* keypad_enter =
        new QShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter)), this);
    connect(keypad_enter, &QShortcut::activated, redact_btn, &QPushButton::click);
    connect(redact_btn, &QPushButton::clicked, this, &PDFRedactorApp::_start_redaction);
    row->addWidget(redact_btn);
    review_btn = make_button(QStringLiteral("review_btn"), REVIEW_LABEL,
                             QStringLiteral("Review matches before redacting"), action_row);
    review_btn->setFixedHeight(46);
    set_shortcut(review_btn, QKeySequence(Qt::CTRL | Qt::Key_R),
                 QStringLiteral("Find the matches and review them before anything is redacted"));
    connect(review_btn, &QPushButton::clicked, this, &PDFRedactorApp::_start_review);
    row->addWidget(review_btn);
    open_doc_btn =
        make_button(QStringLiteral("open_doc_btn"), OPEN_ONE_LABEL, QStringLiteral("Open anonymized PDF"), action_row);
    open_doc_btn->setFixedHeight(46);
    open_doc_btn->setEnabled(false);
    connect(open_doc_btn, &QPushButton::clicked, this, &PDFRedactorApp::_open_result_pdf);
    row->addWidget(open_doc_btn);
    open_folder_btn = make_button(QStringLiteral("open_folder_btn"), QStringLiteral("\U0001F4C1 Show in Folder"),
                                  QStringLiteral("Show anonymized PDF in folder"), action_row);
    open_folder_btn->setFixedHeight(46);
    open_folder_btn->setEnabled(false);
    connect(open_folder_btn, &QPushButton::clicked, this, &PDFRedactorApp::_open_result_folder);
    row->addWidget(open_folder_btn);
    row->addStretch(1);
    layout->addWidget(action_row);

    progress_bar = new FractionProgressBar(card);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setAccessibleName(QStringLiteral("Redaction progress"));
    progress_bar->setFixedHeight(10);
    progress_bar->set_fraction(0.0);
    layout->addWidget(progress_bar);

    // What the latest run is doing or did, in words: the bar alone tells a screen reader little,
    // and the summary box is gone once dismissed. The report belongs to the run this line speaks
    // of, so it is offered beside it. The row shows from the first run on.
    run_status_row = make_row(QStringLiteral("run_status_row"), card);
    auto* status = new QHBoxLayout(run_status_row);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(12);
    run_status_label = make_label(QString(), "description", run_status_row);
    run_status_label->setObjectName(QStringLiteral("run_status_label"));
    run_status_label->setAccessibleDescription(QStringLiteral("Redaction status"));
    run_status_label->setTextFormat(Qt::PlainText);
    run_status_label->setWordWrap(true);
    status->addWidget(run_status_label, 1);
    save_report_btn = make_button(QStringLiteral("save_report_btn"), SAVE_REPORT_LABEL,
                                  QStringLiteral("Save a report of the latest run"), run_status_row);
    set_shortcut(save_report_btn, QKeySequence::Save,
                 QStringLiteral("Save a report of the latest run, without any of the redacted data"));
    save_report_btn->setFixedHeight(32);
    save_report_btn->setEnabled(false);
    connect(save_report_btn, &QPushButton::clicked, this, &PDFRedactorApp::_save_report);
    status->addWidget(save_report_btn);
    run_status_row->hide();
    layout->addWidget(run_status_row);
}

void PDFRedactorApp::_set_processing_state(bool processing)
{
    // Disabling the control that has focus sends focus on down the window, and a screen reader
    // names every control it passes while the user waits for the review or the result. Focus
    // leaves quietly instead, and comes back when that is over.
    if (processing) {
        QWidget* focus = focusWidget();
        for (QWidget* stopped : std::initializer_list<QWidget*>{redact_btn, review_btn, pick_btn, clear_file_btn,
                                                                open_doc_btn, open_folder_btn, save_report_btn})
            if (focus == stopped) {
                parked_focus_ = focus;
                focus->clearFocus();
            }
    }
    redact_btn->setEnabled(!processing);
    redact_btn->setText(processing ? QStringLiteral("Processing...") : IDLE_REDACT_LABEL);
    review_btn->setEnabled(!processing);
    pick_btn->setEnabled(!processing);
    clear_file_btn->setEnabled(!processing);
    if (processing) {
        open_doc_btn->setEnabled(false);
        open_folder_btn->setEnabled(false);
        save_report_btn->setEnabled(false);
    }
}

void PDFRedactorApp::_return_focus()
{
    // Called as the dialog that followed closes: while the window is not active this only marks
    // where focus goes when it is.
    if (QWidget* back = parked_focus_.data(); back && back->isEnabled()) back->setFocus(Qt::OtherFocusReason);
    parked_focus_.clear();
}

void PDFRedactorApp::_show_status(const QString& text)
{
    run_status_label->setText(text);
    run_status_row->show();
}

// On a small screen the cards above push the action card and the log out of sight; a run shows
// the progress and its log lines there, so they scroll into view, the action card first.
void PDFRedactorApp::_bring_run_into_view()
{
    // The status line just shown makes the action card taller: the area takes the cards' new
    // size first, or the end of the log would stay out of reach.
    main_frame->widget()->layout()->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(main_frame, &relayout);
    main_frame->ensureWidgetVisible(log_card, 0, 0);
    main_frame->ensureWidgetVisible(action_card, 0, 0);
}

} // namespace umbraveil::app
