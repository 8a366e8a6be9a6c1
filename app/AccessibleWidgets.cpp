/*
 * Gives splitter handles, shortcut headings, the page preview and tick lists accessible interfaces
 * of their own, along with the widget code that keeps those interfaces true. Qt asks
 * make_interface() for a widget's interface once install_accessible_interfaces() has run. The
 * parts inside a widget, a tick list's rows and the preview's spoken part, are no QObjects: their
 * interfaces are registered on demand, and the owning object keeps only the ids. SpokenPart and
 * TickList delete those interfaces when the words or rows change, and again as they are destroyed.
 * Events go out only after the state they speak of has changed, since a screen reader asks the
 * interface for the new state.
 */
#include "AccessibleWidgets.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPointer>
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
        // The increment steps over the ampersand to the character it marks, which is then copied
        // even if it is an ampersand too: "Save && &Open" gives "Save & Open". A lone ampersand at
        // the end is dropped.
        if (text[i] == QLatin1Char('&') && ++i >= text.size()) break;
        plain += text[i];
    }
    return plain;
}

// A splitter handle that takes focus and answers keys. Keys and a screen reader's new value both
// end in move_to(), which announces the share if it changed.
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
        // Handle i sits just before pane i, so the panes with a lower index are the ones before
        // it. With panes of 300 and 500 and this handle at index 1, the share is 300 of 800, 37.5,
        // which rounds to 38.
        const int index = splitter()->indexOf(const_cast<KeyboardHandle*>(this));
        long long before = 0, total = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            total += sizes[i];
            if (i < index) before += sizes[i];
        }
        // The sizes can add up to zero, as in a splitter with no room; that reads as 0 instead of
        // dividing by zero.
        return total > 0
                   ? static_cast<int>(std::lround(100.0 * static_cast<double>(before) / static_cast<double>(total)))
                   : 0;
    }

    // The reverse of share(): 50 percent of panes of 300 and 500 asks for position 400.
    void move_to_share(int percent)
    {
        const QList<int> sizes = splitter()->sizes();
        long long total = 0;
        for (int s : sizes)
            total += s;
        // A percentage out of range is cut to 0 or 100 first, so 150 asks for the far end. The
        // product is a long long, and the division drops any fraction of a pixel.
        move_to(static_cast<int>(total * std::clamp(percent, 0, 100) / 100));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool horizontal = orientation() == Qt::Horizontal;
        const int step = event->modifiers() & Qt::ControlModifier ? kLargeHandleStep : kHandleStep;
        // The handle's place inside the splitter, counted from the left or top edge, which is also
        // how moveSplitter() counts.
        const int at = horizontal ? pos().x() : pos().y();
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            // True for Left in a horizontal splitter and for Up in a vertical one. The arrow that
            // runs along the handle falls through to the base class.
            if ((event->key() == Qt::Key_Left) == horizontal) return move_to(at - step);
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            if ((event->key() == Qt::Key_Right) == horizontal) return move_to(at + step);
            break;
        case Qt::Key_Home:
            return move_to(0);
        case Qt::Key_End:
            // The full length lies past any place the handle can take; the splitter cuts it back
            // to the last one allowed.
            return move_to(horizontal ? splitter()->width() : splitter()->height());
        default:
            break;
        }
        // Keys not used here go to the base class, so they can still reach the parent widget.
        QSplitterHandle::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        QSplitterHandle::paintEvent(event);
        // The colour is the only mark of keyboard focus, laid over the normal handle; hence the
        // repaint when focus comes or goes.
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
    // The position asked for may not be the one reached, so the share is read again after the
    // move. A handle already at its limit, or a move too small to change the whole percentage,
    // sends no event. In panes adding up to 800, a step from 400 to 420 goes from 50 to 53 and is
    // announced.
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
        // Qt finds the value methods only through this cast. It has to be a static_cast to the
        // second base: that base lies at another address than the object itself, and a void
        // pointer cannot be adjusted later.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return handle()->share(); }
    // A value that is no number converts to 0 and moves the handle to the start.
    void setCurrentValue(const QVariant& value) override { handle()->move_to_share(value.toInt()); }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // The cast holds because the constructor takes nothing but a KeyboardHandle.
    KeyboardHandle* handle() const { return static_cast<KeyboardHandle*>(widget()); }
};

// A heading as read-only text: its name comes without the ampersand, its underlined letter is
// given as the accelerator, and its one action moves focus to the buddy.
class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(ShortcutHeading* heading) : QAccessibleWidget(heading, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        // For "&Files" the name is "Files" and the accelerator is a key sequence such as Alt+F.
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
        // The buddy is looked up on each call, so a heading without one offers no action.
        return label()->buddy() ? QStringList{setFocusAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        // Uses the same focus reason as the shortcut itself, so the buddy cannot tell the two
        // apart.
        if (name == setFocusAction() && label()->buddy()) label()->buddy()->setFocus(Qt::ShortcutFocusReason);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        // A heading without an underlined letter gives an empty list, not a list holding an empty
        // key.
        if (name != setFocusAction() || mnemonic().isEmpty()) return {};
        return {mnemonic()};
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto related = QAccessibleWidget::relations(match);
        // `match` is a set of flags, so the buddy is added only when this relation is among those
        // asked for. Qt's own relations stay in the list.
        if (match & QAccessible::Labelled && label()->buddy())
            if (QAccessibleInterface* buddy = QAccessible::queryAccessibleInterface(label()->buddy()))
                related.append({buddy, QAccessible::Labelled});
        return related;
    }

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    QString mnemonic() const { return QKeySequence::mnemonic(label()->text()).toString(QKeySequence::NativeText); }
};

// Something inside a widget that is no widget of its own, as a screen reader sees it: it has no
// children and no relations, and it is gone with the widget.
template <class Owner> class LeafAccessible : public QAccessibleInterface {
public:
    explicit LeafAccessible(Owner* owner) : owner_(owner) {}

    bool isValid() const override { return owner_; }
    // With no QObject behind it, the interface is known to Qt by its id alone and does not go by
    // itself when the widget is destroyed. Whoever registered it must delete it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return owner_ ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // Turns null when the widget is destroyed. A screen reader may still hold the interface then,
    // so the methods test this before using the owner.
    QPointer<Owner> owner_;
};

// A SpokenPart as a screen reader sees it: the words it was made with, inside its owner.
class PartAccessible : public LeafAccessible<QWidget> {
public:
    PartAccessible(QWidget* owner, QString text) : LeafAccessible(owner), text_(std::move(text)) {}

    QString text(QAccessible::Text kind) const override { return kind == QAccessible::Name ? text_ : QString(); }
    // The part has no place of its own, so it reports the whole owner, in screen coordinates.
    QRect rect() const override { return owner_ ? QRect(owner_->mapToGlobal(QPoint(0, 0)), owner_->size()) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!owner_) {
            state.invalid = true;
            return state;
        }
        state.focusable = state.readOnly = true;
        // The part has focus whenever its owner does, in step with the focus event that
        // SpokenPart::set_text() sends for it.
        state.focused = owner_->hasFocus();
        state.invisible = !owner_->isVisible();
        return state;
    }

private:
    QString text_;
};

// The page as an image, with the part its keys act on inside it.
class PreviewAccessible : public QAccessibleWidget {
public:
    explicit PreviewAccessible(PagePreview* preview) : QAccessibleWidget(preview, QAccessible::Graphic) {}

    int childCount() const override { return part() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override { return index == 0 ? part() : nullptr; }
    // Before the preview has any words part() is null, and a null child would equal it; the first
    // test keeps that from counting as child 0.
    int indexOfChild(const QAccessibleInterface* child) const override { return child && child == part() ? 0 : -1; }
    QAccessibleInterface* focusChild() const override { return widget()->hasFocus() ? part() : nullptr; }

private:
    // Fetched anew on each call: the part is replaced whenever its words change, so a kept pointer
    // would outlive it.
    QAccessibleInterface* part() const { return static_cast<PagePreview*>(widget())->spoken_part().interface(); }
};

// One row of a TickList, as a check box: its name says what the row is, its description the
// whole line, and its state whether it is ticked.
class TickRowAccessible : public LeafAccessible<TickList>, public QAccessibleActionInterface {
public:
    TickRowAccessible(TickList* list, int row) : LeafAccessible(list), row_(row) {}

    int row() const { return row_; }
    // The row is a position, so it must also still lie within the list, not just have a living
    // owner.
    bool isValid() const override { return owner_ && row_ < owner_->topLevelItemCount(); }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid()) return {};
        switch (kind) {
        case QAccessible::Name:
            return owner_->row_name(row_);
        case QAccessible::Description:
            return item()->data(0, Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    QRect rect() const override
    {
        if (!isValid()) return {};
        // The item's rectangle is relative to the viewport, not to the list with its frame, so the
        // viewport maps it to the screen.
        const QRect at = owner_->visualItemRect(item());
        return {owner_->viewport()->mapToGlobal(at.topLeft()), at.size()};
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = state.selectable = state.checkable = true;
        state.checked = item()->checkState(0) == Qt::Checked;
        state.selected = item()->isSelected();
        // The list holds the keyboard focus and the current item says which row it is on; both are
        // needed.
        state.focused = owner_->hasFocus() && owner_->currentItem() == item();
        state.invisible = !owner_->isVisible();
        // A row scrolled out of the viewport is offscreen, though it still counts as visible.
        state.offscreen = !owner_->viewport()->rect().intersects(owner_->visualItemRect(item()));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {toggleAction(), setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (!isValid()) return;
        // Anything but a full tick becomes ticked, a partial one included.
        if (name == toggleAction())
            item()->setCheckState(0, item()->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        else if (name == setFocusAction()) {
            // With focus taken first, currentChanged() finds the list focused and can announce the
            // new row. If the row was current already, nothing changes there, and the announcement
            // queued by focusInEvent() speaks for it.
            owner_->setFocus(Qt::OtherFocusReason);
            owner_->setCurrentItem(item());
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return name == toggleAction() ? QStringList{QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)}
                                      : QStringList{};
    }

private:
    // Call only after isValid(): the owner is used unchecked, and a row out of range would give
    // null.
    QTreeWidgetItem* item() const { return owner_->topLevelItem(row_); }

    int row_;
};

// A TickList as a list of check boxes, one per row, instead of Qt's table of cells.
class TickListAccessible : public QAccessibleWidget {
public:
    explicit TickListAccessible(TickList* list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return list()->topLevelItemCount(); }
    // An index out of range gives null, as row_interface() checks it.
    QAccessibleInterface* child(int index) const override { return list()->row_interface(index); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A null child, another kind of interface or a row of another list gives -1.
        const auto* row = dynamic_cast<const TickRowAccessible*>(child);
        return row && row->parent() == this ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Screen coordinates become viewport coordinates, which itemAt() expects. Empty space
        // below the rows has no item.
        QTreeWidgetItem* item = list()->itemAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return item ? list()->row_interface(list()->indexOfTopLevelItem(item)) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!list()->hasFocus() || !list()->currentItem()) return nullptr;
        return list()->row_interface(list()->indexOfTopLevelItem(list()->currentItem()));
    }

private:
    TickList* list() const { return static_cast<TickList*>(widget()); }
};

// The class name Qt passes is ignored: the heading, the handle and the tick list declare no
// Q_OBJECT, so they would go by the name of their Qt base. The cast looks at the object itself.
// Null leaves the object to Qt's other factories.
QAccessibleInterface* make_interface(const QString&, QObject* object)
{
    if (auto* heading = dynamic_cast<ShortcutHeading*>(object)) return new HeadingAccessible(heading);
    if (auto* handle = dynamic_cast<KeyboardHandle*>(object)) return new HandleAccessible(handle);
    if (auto* ticks = dynamic_cast<TickList*>(object)) return new TickListAccessible(ticks);
    // An image of the page, not an empty pane: what is on it is in its description.
    if (auto* preview = dynamic_cast<PagePreview*>(object)) return new PreviewAccessible(preview);
    return nullptr;
}

} // namespace

void install_accessible_interfaces()
{
    // The initializer of a static runs on the first call only, so the factory is installed once.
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
    // The text is not passed to QLabel's constructor, where the object would not yet be a
    // ShortcutHeading and make_interface() would miss it. With the buddy set first, the interface
    // can name it from the start.
    setBuddy(buddy);
    setText(text);
}

KeyboardSplitter::KeyboardSplitter(Qt::Orientation orientation, QString handle_name, QWidget* parent)
    : QSplitter(orientation, parent), handle_name_(std::move(handle_name))
{
}

// QSplitter calls this as panes are added, after the constructor has stored the name. The splitter
// is the handle's parent and deletes it.
QSplitterHandle* KeyboardSplitter::createHandle()
{
    auto* handle = new KeyboardHandle(orientation(), this);
    handle->setAccessibleName(handle_name_);
    handle->setAccessibleDescription(QStringLiteral("Arrow keys move it, Ctrl for larger steps"));
    return handle;
}

SpokenPart::~SpokenPart()
{
    forget();
}

// An id of 0 means that no interface is registered, so calling this twice does no harm.
void SpokenPart::forget()
{
    if (id_ != 0) QAccessible::deleteAccessibleInterface(id_);
    id_ = 0;
}

void SpokenPart::set_text(const QString& text)
{
    if (text == text_) return;
    // The old interface goes before the words change; interface() would otherwise find its id and
    // return the old words.
    forget();
    text_ = text;
    // Without a screen reader or focus nothing is announced, and the new part waits until
    // interface() is called.
    if (!QAccessible::isActive() || !owner_->hasFocus()) return;
    if (QAccessibleInterface* face = interface()) {
        QAccessibleEvent event(face, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

QAccessibleInterface* SpokenPart::interface() const
{
    if (text_.isEmpty()) return nullptr;
    auto* self = const_cast<SpokenPart*>(this);
    // Qt owns the registered interface; only its id is kept here. The method is const to its
    // callers, but it stores that id on first use.
    if (id_ == 0) self->id_ = QAccessible::registerAccessibleInterface(new PartAccessible(owner_, text_));
    return QAccessible::accessibleInterface(id_);
}

TickList::TickList(RowName row_name, QWidget* parent)
    : FocusTrueView<QTreeWidget>(parent), row_name_(std::move(row_name))
{
    // The item view asks for its interface while it is still being built, before it is a
    // TickList, and Qt keeps the table it got then; dropping that one brings ours in.
    install_accessible_interfaces();
    // In the constructor's body the object is a TickList already, so a query after the deletion
    // reaches make_interface() and gets the list of check boxes.
    if (QAccessible::isActive())
        if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(this);
            face && !dynamic_cast<TickListAccessible*>(face))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

TickList::~TickList()
{
    // The row interfaces have no QObject whose end would remove them, so they are deleted here.
    forget_rows();
}

QString TickList::row_name(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? row_name_(item) : QString();
}

// Makes the interface on first request and returns the same one until forget_rows(). A row out of
// range, such as the -1 for an item that is not top level, gives null.
QAccessibleInterface* TickList::row_interface(int row) const
{
    if (row < 0 || row >= topLevelItemCount()) return nullptr;
    const auto at = static_cast<std::size_t>(row);
    // Grows only as far as needed: asking for row 4 first makes five entries, the other four at 0,
    // meaning not made yet.
    if (row_ids_.size() <= at) row_ids_.resize(at + 1, 0);
    if (row_ids_[at] == 0)
        row_ids_[at] =
            QAccessible::registerAccessibleInterface(new TickRowAccessible(const_cast<TickList*>(this), row));
    return QAccessible::accessibleInterface(row_ids_[at]);
}

// The rows' interfaces stand for positions, so any change in the rows makes new ones: a screen
// reader that kept an old one finds it gone rather than reading another row under its name.
void TickList::forget_rows()
{
    for (const QAccessible::Id id : row_ids_)
        if (id != 0) QAccessible::deleteAccessibleInterface(id);
    row_ids_.clear();
}

void TickList::reset()
{
    forget_rows();
    FocusTrueView<QTreeWidget>::reset();
}

void TickList::rowsInserted(const QModelIndex& parent, int start, int end)
{
    // Rows after the insertion move down: with one row added at 0, the interface for row 2 would
    // speak for what was row 1.
    forget_rows();
    FocusTrueView<QTreeWidget>::rowsInserted(parent, start, end);
}

void TickList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    forget_rows();
    FocusTrueView<QTreeWidget>::rowsAboutToBeRemoved(parent, start, end);
}

void TickList::announce_tick(int row)
{
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* face = row_interface(row);
    if (!face) return;
    QAccessible::State changed;
    // The event carries which states changed, not their new values: true here means "checked
    // changed", for an unticked row too. The reader gets the value from the row's state().
    changed.checked = true;
    QAccessibleStateChangeEvent event(face, changed);
    QAccessible::updateAccessibility(&event);
}

void TickList::announce_focus()
{
    // Focus may have moved on before the call queued by focusInEvent() runs, so it is checked
    // again here.
    if (!QAccessible::isActive() || !hasFocus() || !currentItem()) return;
    if (QAccessibleInterface* face = row_interface(indexOfTopLevelItem(currentItem()))) {
        QAccessibleEvent event(face, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void TickList::focusInEvent(QFocusEvent* event)
{
    FocusTrueView<QTreeWidget>::focusInEvent(event);
    // A click chooses its own row, so it is left alone. Otherwise a current row that is not
    // selected is set again, which selects it, and a list without a current row starts at the
    // first.
    if (event->reason() != Qt::MouseFocusReason && topLevelItemCount() > 0 &&
        (!currentItem() || !currentItem()->isSelected()))
        setCurrentItem(currentItem() ? currentItem() : topLevelItem(0));
    // Qt reports focus on the list itself once this returns; the row's focus must come after it.
    QMetaObject::invokeMethod(
        this, [this] { announce_focus(); }, Qt::QueuedConnection);
}

void TickList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Goes past FocusTrueView and QTreeView, whose version would report focus on a table cell. The
    // repaint they would have done is asked for here, and announce_focus() reports the row
    // instead.
    QAbstractItemView::currentChanged(current, previous);
    viewport()->update();
    if (current.isValid()) announce_focus();
}

void TickList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    // QTreeView's version is passed over for the same reason; the base class still repaints the
    // selection.
    QAbstractItemView::selectionChanged(selected, deselected);
}

} // namespace umbraveil::app
