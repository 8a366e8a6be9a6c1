// Widgets that tell a screen reader what Qt 6.4 leaves unsaid: a heading whose underlined letter
// is announced as its shortcut, a splitter whose handle is named and moved with the arrow keys,
// item views that report focus only while they have it, and a list whose rows are boxes to tick.
#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QSplitter>
#include <QTreeWidget>
#include <functional>
#include <vector>

namespace umbraveil::app {

// Lets the widgets below, and the page preview, speak for themselves through their own
// accessible interfaces. Safe to call more than once.
void install_accessible_interfaces();

// A heading that labels `buddy`: Alt with its underlined letter moves focus there, and that
// shortcut is the heading's announced key binding.
class ShortcutHeading : public QLabel {
public:
    ShortcutHeading(const QString& text, QWidget* buddy, QWidget* parent);
};

// A splitter whose handles take focus with Tab and move with the arrow keys (Ctrl for larger
// steps, Home and End to the limits). Each handle is named `handle_name` and announces the
// first pane's share of the width as its value.
class KeyboardSplitter : public QSplitter {
public:
    KeyboardSplitter(Qt::Orientation orientation, QString handle_name, QWidget* parent);

protected:
    QSplitterHandle* createHandle() override;

private:
    QString handle_name_;
};

// An item view that moves its current row quietly while focus is elsewhere. Qt 6.4 reports
// focus on the new current row even then, so a screen reader would follow the row away from
// where the user actually is.
template <class View> class FocusTrueView : public View {
public:
    using View::View;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        if (this->hasFocus()) {
            View::currentChanged(current, previous);
            return;
        }
        QAbstractItemView::currentChanged(current, previous);
        this->viewport()->update();
    }
};

// The part of a widget that its keys act on, as a child that a screen reader hears take focus
// whenever its words change. Orca 43 speaks an object as it gains focus, but not a changed name or
// description of the object that has it, which Qt 6.4 sends without the new words. Each change of
// words is therefore a new part, and the old one is gone.
class SpokenPart {
public:
    explicit SpokenPart(QWidget* owner) : owner_(owner) {}
    ~SpokenPart();
    SpokenPart(const SpokenPart&) = delete;
    SpokenPart& operator=(const SpokenPart&) = delete;

    const QString& text() const { return text_; }
    // Renews the part if `text` differs; while the owner has focus, the new part takes it.
    void set_text(const QString& text);
    // The part as a screen reader sees it; null before it has any words.
    QAccessibleInterface* interface() const;

private:
    void forget();

    QWidget* owner_;
    QString text_;
    unsigned id_ = 0; // QAccessible::Id of the part's interface, made on demand
};

// A list of rows to tick, each spoken as a check box with its state. Qt 6.4 exposes the rows of
// an item view as table cells whose "checkable" state never reaches the accessibility bus, so a
// screen reader reads an unticked row as plain text; and it sends no event when a tick changes.
// The rows' check boxes are in the first column; `row_name` says what a row is, in words.
class TickList : public FocusTrueView<QTreeWidget> {
public:
    using RowName = std::function<QString(const QTreeWidgetItem*)>;
    TickList(RowName row_name, QWidget* parent);
    ~TickList() override;

    QString row_name(int row) const;
    // Tells a screen reader that the tick of `row` changed.
    void announce_tick(int row);
    // The interface a screen reader sees for `row`; it lives as long as the rows stay as they are.
    QAccessibleInterface* row_interface(int row) const;

protected:
    // Entering the list makes a row current, the first if none was, and that row takes focus.
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Qt reports these by table cell, which the rows as exposed here are not.
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void reset() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    void announce_focus();
    void forget_rows();

    RowName row_name_;
    mutable std::vector<unsigned> row_ids_; // QAccessible::Id of each row's interface, made on demand
};

} // namespace umbraveil::app
