// The activity log card: the window's running account of what happened, kept in the text box
// alone, one time-stamped entry at a time.
#include "PDFRedactorApp.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTime>
#include <QVBoxLayout>

#include "ActivityLog.h"
#include "Buttons.h"
#include "CardParts.h"

namespace umbraveil::app {

using namespace card_parts;

// At five past nine, "Done" becomes "[09:05:00] Done" and a line break. Since each entry ends its
// own line, the next one starts on a fresh line.
QString format_log_entry(const QTime& time, const QString& text)
{
    return QStringLiteral("[") + time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + text +
           QStringLiteral("\n");
}

void PDFRedactorApp::_build_log_box()
{
    QFrame* card = log_card = _new_card();
    card->setObjectName(QStringLiteral("log_card"));
    // The log is the one card that takes any height left over.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Works only on a widget that is already in the layout, so the card must have been added by
    // now.
    cards_layout_->setStretchFactor(card, 1);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 14, 20, 16);
    layout->setSpacing(6);

    QFrame* header_row = make_row(QStringLiteral("log_header_row"), card);
    auto* header = new QHBoxLayout(header_row);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Activity & Redaction Audit Log"), header_row);
    title->setObjectName(QStringLiteral("log_title"));
    header->addWidget(title);
    header->addStretch(1);
    auto* clear_log_btn = make_button(QStringLiteral("clear_log_btn"), QStringLiteral("Clear Log"),
                                      QStringLiteral("Clear the activity log"), header_row);
    clear_log_btn->setFixedSize(80, 26);
    set_shortcut(clear_log_btn, QKeySequence(Qt::CTRL | Qt::Key_L), QStringLiteral("Clear the activity log"));
    connect(clear_log_btn, &QPushButton::clicked, this, &PDFRedactorApp::_clear_log);
    header->addWidget(clear_log_btn);
    layout->addWidget(header_row);

    log_box = new QPlainTextEdit(card);
    log_box->setObjectName(QStringLiteral("log_box"));
    log_box->setAccessibleName(QStringLiteral("Activity and redaction audit log"));
    log_box->setMinimumHeight(140);
    // Tab moves on to the next control instead of typing a tab, so the keyboard can leave the box.
    log_box->setTabChangesFocus(true);
    log_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(log_box, 1);

    // Has to come after log_box is made, because _append_log() writes straight into it.
    _append_log(QStringLiteral("Application initialized in Dark Mode."));
}

void PDFRedactorApp::_append_log(const QString& text)
{
    // A cursor separate from the box's own, so the entry lands at the end wherever the user has
    // clicked or selected text.
    QTextCursor end(log_box->document());
    end.movePosition(QTextCursor::End);
    end.insertText(format_log_entry(QTime::currentTime(), text));
    QScrollBar* bar = log_box->verticalScrollBar();
    // The maximum is read after the insertion, when it takes in the new line. The view jumps to
    // the end even if the user had scrolled up.
    bar->setValue(bar->maximum());
}

void PDFRedactorApp::_clear_log()
{
    // Also empties the box's undo history, so cleared entries cannot be brought back; the next
    // entry starts at the top.
    log_box->clear();
}

} // namespace umbraveil::app
