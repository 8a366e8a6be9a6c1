#include "AccessibleWidgets.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QSplitterHandle>
#include <QTreeWidget>
#include <cmath>

#include "PagePreview.h"
#include "Theme.h"

namespace umbraveil::app {

namespace {

// How far an arrow key moves a splitter handle, in logical pixels; with Ctrl, the larger.
constexpr int kHandleStep = 20, kLargeHandleStep = 100;

// "&Files" reads "Files"; "&&" stands for one ampersand.
QString without_mnemonic(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && ++i >= text.size()) break;
        plain += text[i];
    }
    return plain;
}

class KeyboardHandle : public QSplitterHandle {
public:
    KeyboardHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

    // The share of the splitter's length before this handle, in whole percent.
    int share() const
    {
        const QList<int> sizes = splitter()->sizes();
        const int index = splitter()->indexOf(const_cast<KeyboardHandle*>(this));
        long long before = 0, total = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            total += sizes[i];
            if (i < index) before += sizes[i];
        }
        return total > 0
                   ? static_cast<int>(std::lround(100.0 * static_cast<double>(before) / static_cast<double>(total)))
                   : 0;
    }

    void move_to_share(int percent)
    {
        const QList<int> sizes = splitter()->sizes();
        long long total = 0;
        for (int s : sizes)
            total += s;
        move_to(static_cast<int>(total * std::clamp(percent, 0, 100) / 100));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool horizontal = orientation() == Qt::Horizontal;
        const int step = event->modifiers() & Qt::ControlModifier ? kLargeHandleStep : kHandleStep;
        const int at = horizontal ? pos().x() : pos().y();
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            if ((event->key() == Qt::Key_Left) == horizontal) return move_to(at - step);
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            if ((event->key() == Qt::Key_Right) == horizontal) return move_to(at + step);
            break;
        case Qt::Key_Home:
            return move_to(0);
        case Qt::Key_End:
            return move_to(horizontal ? splitter()->width() : splitter()->height());
        default:
            break;
        }
        QSplitterHandle::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        QSplitterHandle::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.fillRect(rect(), QColor(theme::BLUE_HOVER));
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QSplitterHandle::focusInEvent(event);
        update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QSplitterHandle::focusOutEvent(event);
        update();
    }

private:
    void move_to(int position)
    {
        const int before = share();
        moveSplitter(position); // the splitter keeps it within what its panes allow
        if (share() == before) return;
        QAccessibleValueChangeEvent event(this, share());
        QAccessible::updateAccessibility(&event);
    }
};

// A focusable separator with a value, as a screen reader knows a movable divider.
class HandleAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit HandleAccessible(KeyboardHandle* handle) : QAccessibleWidget(handle, QAccessible::Separator) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return handle()->share(); }
    void setCurrentValue(const QVariant& value) override { handle()->move_to_share(value.toInt()); }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    KeyboardHandle* handle() const { return static_cast<KeyboardHandle*>(widget()); }
};

class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(ShortcutHeading* heading) : QAccessibleWidget(heading, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return without_mnemonic(label()->text());
        case QAccessible::Accelerator:
            return mnemonic();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    // The one thing a heading does is take the user to what it labels, with its shortcut.
    QStringList actionNames() const override
    {
        return label()->buddy() ? QStringList{setFocusAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (name == setFocusAction() && label()->buddy()) label()->buddy()->setFocus(Qt::ShortcutFocusReason);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name != setFocusAction() || mnemonic().isEmpty()) return {};
        return {mnemonic()};
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto related = QAccessibleWidget::relations(match);
        if (match & QAccessible::Labelled && label()->buddy())
            if (QAccessibleInterface* buddy = QAccessible::queryAccessibleInterface(label()->buddy()))
                related.append({buddy, QAccessible::Labelled});
        return related;
    }

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    QString mnemonic() const { return QKeySequence::mnemonic(label()->text()).toString(QKeySequence::NativeText); }
};

QAccessibleInterface* make_interface(const QString&, QObject* object)
{
    if (auto* heading = dynamic_cast<ShortcutHeading*>(object)) return new HeadingAccessible(heading);
    if (auto* handle = dynamic_cast<KeyboardHandle*>(object)) return new HandleAccessible(handle);
    // An image of the page, not an empty pane: what is on it is in its description.
    if (auto* preview = dynamic_cast<PagePreview*>(object)) return new QAccessibleWidget(preview, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void install_accessible_interfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(make_interface);
        return true;
    }();
    (void)installed;
}

// The text is set once the heading is whole: setting it announces it, and the interface made for
// that announcement is the one kept.
ShortcutHeading::ShortcutHeading(const QString& text, QWidget* buddy, QWidget* parent) : QLabel(parent)
{
    setBuddy(buddy);
    setText(text);
}

KeyboardSplitter::KeyboardSplitter(Qt::Orientation orientation, QString handle_name, QWidget* parent)
    : QSplitter(orientation, parent), handle_name_(std::move(handle_name))
{
}

QSplitterHandle* KeyboardSplitter::createHandle()
{
    auto* handle = new KeyboardHandle(orientation(), this);
    handle->setAccessibleName(handle_name_);
    handle->setAccessibleDescription(QStringLiteral("Arrow keys move it, Ctrl for larger steps"));
    return handle;
}

void announce_tick(QTreeWidget* view, int row)
{
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
    if (!table) return;
    for (int column = 0; column < table->columnCount(); ++column) {
        QAccessibleInterface* cell = table->cellAt(row, column);
        if (!cell) continue;
        if (column == 0) {
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent state(cell, changed);
            QAccessible::updateAccessibility(&state);
        }
        QAccessibleEvent description(cell, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&description);
    }
}

} // namespace umbraveil::app
