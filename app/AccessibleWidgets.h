// Widgets that tell a screen reader what Qt 6.4 leaves unsaid: a heading whose underlined letter
// is announced as its shortcut, a splitter whose handle is named and moved with the arrow keys,
// item views that report focus only while they have it, and the tick of a row in a list.
#pragma once

#include <QAbstractItemView>
#include <QLabel>
#include <QSplitter>

class QTreeWidget;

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

// Tells a screen reader that the box of `row` of `view`, in its first column, was ticked or
// unticked: Qt 6.4 sends no state change when an item's check state changes.
void announce_tick(QTreeWidget* view, int row);

} // namespace umbraveil::app
