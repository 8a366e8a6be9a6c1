/*
 * Connects the lists, the page preview and the buttons to one ReviewCursor, which holds the plan
 * being edited. A user action changes the cursor first, and the widgets are then refilled or
 * redrawn from it, with filling_ set while code changes the lists so that their signals are not
 * taken for user actions. Page pictures come separately: request_picture looks in the cache or
 * asks the render worker, and take_picture accepts the answer only if its serial is still the
 * awaited one. Closing with Apply passes a copy of the edited plan to the handler, while rejecting
 * asks first if there are edits.
 */
#include "ReviewWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "AccessibleWidgets.h"
#include "Buttons.h"
#include "Dialogs.h"
#include "PagePreview.h"
#include "PageRenderWorker.h"
#include "Theme.h"

namespace umbraveil::app {

namespace {

// Each row of the pages tree carries its file and page as positions in the plan's lists; a page of
// -1 marks a file's own row.
constexpr int kFileRole = Qt::UserRole;
constexpr int kPageRole = Qt::UserRole + 1;
constexpr qsizetype kCacheBytes = qsizetype{64} << 20;
// Zooming out multiplies by 1 / 1.25 = 0.8, so one step in and one step out cancel, unless a zoom
// limit cut one of them short.
constexpr double kZoomStep = 1.25;
// An area added from the keyboard starts about one line of text in size.
constexpr float kNewAreaWidth = 144, kNewAreaHeight = 36;

// Only exactly 1 takes the singular, so zero reads "0 matches".
QString count_text(int n, const char* one, const char* many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

QLabel* make_heading(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new ShortcutHeading(text, buddy, parent);
    label->setProperty("role", "section");
    return label;
}

// A row is heard as what was found and where: the category and the text; the line follows.
QString match_row_name(const QTreeWidgetItem* item)
{
    // The reason, when one is cited, is heard with it: it is what the box will say.
    return item->text(0) + QStringLiteral(": ") + item->text(1) +
           (item->text(2).isEmpty() ? QString() : QStringLiteral(", reason ") + item->text(2));
}

QString number(double v)
{
    // QString::number ignores the user's locale: a size reads the same everywhere.
    return QString::number(v, 'f', 0);
}

QString area_text(int index, const umbraveil::PageRect& r)
{
    // The index counts from 0 and the label from 1: index 0 with corners (100, 200) and (244, 236)
    // reads "Area 1: 144 × 36 pt at 100, 200". The rounding is for display only; the plan keeps
    // the exact values.
    return QStringLiteral("Area %1: %2 \u00D7 %3 pt at %4, %5")
        .arg(index + 1)
        .arg(number(r.width()), number(r.height()), number(r.x0), number(r.y0));
}

} // namespace

ReviewWindow::ReviewWindow(umbraveil::RedactionPlan plan, ApplyHandler on_apply, QWidget* parent)
    : QDialog(parent), cursor_(std::move(plan)), on_apply_(std::move(on_apply)), cache_(kCacheBytes)
{
    install_accessible_interfaces();
    setObjectName(QStringLiteral("review_window"));
    setWindowTitle(QStringLiteral("Review Matches"));
    setAccessibleName(QStringLiteral("Review matches"));
    resize(1180, 780);
    setMinimumSize(860, 560);
    render_receiver_ = new QObject(this);
    // The worker is a member and the receiver a child object. Members are destroyed before QObject
    // deletes its children, so the receiver outlives the worker that refers to it.
    renderer_ = std::make_unique<PageRenderWorker>(
        render_receiver_, [this](PageRenderResult result) { take_picture(std::move(result)); });
    // resizeEvent starts this timer, so it must exist before the first such event. The resize()
    // above does not send one yet, because Qt holds the event of a hidden widget back until it is
    // shown.
    redraw_timer_ = new QTimer(this);
    redraw_timer_->setSingleShot(true);
    redraw_timer_->setInterval(120);
    connect(redraw_timer_, &QTimer::timeout, this, &ReviewWindow::request_picture);
    build();
    fill_pages_tree();
    if (cursor_.shown()) {
        // The cursor starts on the first page there is; the window catches up with it.
        preview->set_page(cursor_.shown());
        // The cursor is already on this page, so show_page sees no move and skips the preview,
        // which is why set_page is called just before. It still selects the tree row and fills
        // both lists. The picture follows from showEvent.
        show_page(cursor_.file(), cursor_.page());
    }
    // Without any page show_page was not called, and this call is what fills the labels and turns
    // the paging buttons off.
    refresh_texts();
}

ReviewWindow::~ReviewWindow() = default;

// Creates the widgets first and sets the tab order and connections last, since those two need the
// widgets to exist. The lists are filled afterwards by the constructor.
void ReviewWindow::build()
{
    setStyleSheet(theme::review_style_sheet());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Review Matches"), this);
    title->setObjectName(QStringLiteral("review_title"));
    outer->addWidget(title);
    summary_label = new QLabel(this);
    summary_label->setObjectName(QStringLiteral("review_summary_label"));
    summary_label->setProperty("role", "description");
    summary_label->setWordWrap(true);
    outer->addWidget(summary_label);
    notice_label = new QLabel(this);
    notice_label->setObjectName(QStringLiteral("review_notice_label"));
    // Plain text keeps Qt from reading a message that contains angle brackets as markup.
    notice_label->setTextFormat(Qt::PlainText);
    notice_label->setWordWrap(true);
    notice_label->hide();
    outer->addWidget(notice_label);

    auto* splitter =
        new KeyboardSplitter(Qt::Horizontal, QStringLiteral("Divider between the lists and the page"), this);
    splitter->setObjectName(QStringLiteral("review_splitter"));
    // Neither side can be dragged down to nothing, so the lists and the page both stay reachable.
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter, 1);

    QWidget* lists = build_lists(splitter);
    QWidget* view = build_page_view(splitter);
    splitter->addWidget(lists);
    splitter->addWidget(view);
    // Width gained by enlarging the window goes to the page; the lists keep theirs.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The sizes act as proportions: at 1180 wide, the margins of 20 on each side leave 1140, and
    // the splitter fits 400 and 760 into that.
    splitter->setSizes({400, 760});
    // Handle 1 is the one between the two widgets; handle 0 lies before the first and is never
    // visible.
    splitter->handle(1)->setObjectName(QStringLiteral("review_splitter_handle"));

    build_buttons(outer);

    // Each call places its second widget right after its first, so the calls form a chain and must
    // stay in this order. Focus goes through the lists, the divider, the page controls and the
    // page, then Cancel and Apply. A new control has to be linked in here, or it keeps the place
    // its creation gave it.
    setTabOrder(pages_tree, match_list);
    setTabOrder(match_list, area_list);
    setTabOrder(area_list, add_area_btn);
    setTabOrder(add_area_btn, remove_area_btn);
    setTabOrder(remove_area_btn, splitter->handle(1));
    setTabOrder(splitter->handle(1), prev_page_btn);
    setTabOrder(prev_page_btn, next_page_btn);
    setTabOrder(next_page_btn, zoom_out_btn);
    setTabOrder(zoom_out_btn, fit_width_btn);
    setTabOrder(fit_width_btn, zoom_in_btn);
    setTabOrder(zoom_in_btn, preview);
    setTabOrder(preview, cancel_btn);
    setTabOrder(cancel_btn, apply_btn);

    connect_controls();
}

// Left: files and pages, the page's matches, its areas.
QWidget* ReviewWindow::build_lists(QWidget* parent)
{
    // The widgets kept in members here are owned by their Qt parents, so the window never deletes
    // them itself.
    auto* lists = new QWidget(parent);
    lists->setObjectName(QStringLiteral("review_lists"));
    auto* left = new QVBoxLayout(lists);
    left->setContentsMargins(0, 0, 8, 0);
    left->setSpacing(6);

    pages_tree = new FocusTrueView<QTreeWidget>(lists);
    pages_tree->setObjectName(QStringLiteral("pages_tree"));
    pages_tree->setAccessibleName(QStringLiteral("Files and pages"));
    pages_tree->setHeaderHidden(true);
    pages_tree->setUniformRowHeights(true); // thousands of pages stay quick to lay out
    left->addWidget(make_heading(QStringLiteral("&Files and pages"), pages_tree, lists));
    left->addWidget(pages_tree, 3);

    match_list = new TickList(match_row_name, lists);
    match_list->setObjectName(QStringLiteral("match_list"));
    match_list->setAccessibleName(QStringLiteral("Matches on this page"));
    match_list->setAccessibleDescription(
        QStringLiteral("Ticked matches are blacked out; press Space to tick or untick"));
    match_list->setRootIsDecorated(false);
    match_list->setProperty("indicator_size", 16);
    match_list->setProperty("tick_fill", theme::BLUE);
    match_list->setProperty("tick_hover", theme::BLUE_HOVER);
    match_list->setProperty("box_border", "#8b949e");
    match_list->setUniformRowHeights(true);
    // The column numbers are relied on elsewhere: 0 holds the category and the tick box, 1 the
    // text, 2 the reason and 3 the line. fill_matches writes them, match_row_name reads them, and
    // the tick handler listens to column 0 only.
    match_list->setColumnCount(4);
    match_list->setHeaderLabels(
        {QStringLiteral("Category"), QStringLiteral("Text"), QStringLiteral("Reason"), QStringLiteral("Line")});
    match_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    match_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    match_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    match_list->header()->setStretchLastSection(true);
    left->addWidget(make_heading(QStringLiteral("&Matches on this page"), match_list, lists));
    left->addWidget(match_list, 3);

    // Rows stand in the order of the page's list of areas, so a row number is also the position
    // the cursor's area methods take.
    area_list = new FocusTrueView<QListWidget>(lists);
    area_list->setObjectName(QStringLiteral("area_list"));
    area_list->setAccessibleName(QStringLiteral("Areas marked by hand"));
    area_list->setAccessibleDescription(QStringLiteral("Press Delete to remove the selected area"));
    left->addWidget(make_heading(QStringLiteral("&Areas marked by hand"), area_list, lists));
    left->addWidget(area_list, 1);
    auto* area_buttons = new QHBoxLayout;
    area_buttons->setSpacing(6);
    add_area_btn = make_button(QStringLiteral("add_area_btn"), QStringLiteral("Add Area"),
                               QStringLiteral("Add an area in the middle of the page"), lists);
    set_shortcut(add_area_btn, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A),
                 QStringLiteral("Add an area in the middle of the page; then move it with the arrow keys and "
                                "resize it with Shift+arrow keys"));
    remove_area_btn = make_button(QStringLiteral("remove_area_btn"), QStringLiteral("Remove Area"),
                                  QStringLiteral("Remove the selected area"), lists);
    // The tooltip names the key by hand because Delete is no window-wide shortcut of this button;
    // connect_controls binds it to single widgets.
    remove_area_btn->setToolTip(QStringLiteral("Remove the selected area (Delete)"));
    area_buttons->addWidget(add_area_btn);
    area_buttons->addWidget(remove_area_btn);
    area_buttons->addStretch(1);
    left->addLayout(area_buttons);

    return lists;
}

// Right: the page and its controls.
QWidget* ReviewWindow::build_page_view(QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("review_view"));
    auto* right = new QVBoxLayout(view);
    right->setContentsMargins(8, 0, 0, 0);
    right->setSpacing(6);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    prev_page_btn =
        make_button(QStringLiteral("prev_page_btn"), QStringLiteral("\u25C0"), QStringLiteral("Previous page"), view);
    set_shortcut(prev_page_btn, QKeySequence(Qt::CTRL | Qt::Key_PageUp), QStringLiteral("Previous page"));
    next_page_btn =
        make_button(QStringLiteral("next_page_btn"), QStringLiteral("\u25B6"), QStringLiteral("Next page"), view);
    set_shortcut(next_page_btn, QKeySequence(Qt::CTRL | Qt::Key_PageDown), QStringLiteral("Next page"));
    page_label = new QLabel(view);
    page_label->setObjectName(QStringLiteral("page_label"));
    page_label->setAccessibleDescription(QStringLiteral("Page shown"));
    // The label shows a file name, which may hold characters that Qt would otherwise take for rich
    // text.
    page_label->setTextFormat(Qt::PlainText);
    zoom_out_btn =
        make_button(QStringLiteral("zoom_out_btn"), QStringLiteral("\u2212"), QStringLiteral("Zoom out"), view);
    // The standard key follows the platform, so it may stand for more than one key combination.
    set_shortcut(zoom_out_btn, QKeySequence::ZoomOut, QStringLiteral("Zoom out"));
    fit_width_btn = make_button(QStringLiteral("fit_width_btn"), QStringLiteral("Fit Width"),
                                QStringLiteral("Fit the page to the width"), view);
    set_shortcut(fit_width_btn, QKeySequence(Qt::CTRL | Qt::Key_0), QStringLiteral("Fit the page to the width"));
    zoom_in_btn = make_button(QStringLiteral("zoom_in_btn"), QStringLiteral("+"), QStringLiteral("Zoom in"), view);
    set_shortcut(zoom_in_btn, QKeySequence::ZoomIn, QStringLiteral("Zoom in"));
    bar->addWidget(prev_page_btn);
    bar->addWidget(next_page_btn);
    bar->addSpacing(6);
    // The stretch gives the label the spare width and keeps the zoom buttons at the right end.
    bar->addWidget(page_label, 1);
    bar->addWidget(zoom_out_btn);
    bar->addWidget(fit_width_btn);
    bar->addWidget(zoom_in_btn);
    right->addLayout(bar);

    preview_scroll = new QScrollArea(view);
    preview_scroll->setObjectName(QStringLiteral("preview_scroll"));
    preview_scroll->setAccessibleName(QStringLiteral("Page view"));
    // The preview is widened to fill the view but not squeezed below its minimum size.
    // request_picture sets that minimum from the zoomed page, and this is what makes a large page
    // scroll.
    preview_scroll->setWidgetResizable(true);
    // The preview inside takes the focus itself; the scroll area would be a second stop that does
    // nothing with the review's keys.
    preview_scroll->setFocusPolicy(Qt::NoFocus);
    // A scroll bar that came and went would change the width the page is fitted to, and with it
    // the page's height, and with that whether the bar is needed.
    preview_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    preview = new PagePreview;
    // The preview is created without a parent; setWidget makes the scroll area its owner.
    preview_scroll->setWidget(preview);
    right->addWidget(preview_scroll, 1);
    auto* hint = new QLabel(QStringLiteral("Drag on the page to black out an area by hand, or add one with Add Area "
                                           "and move it with the arrow keys. Ticked matches and areas are drawn "
                                           "black, as they will be; unticked matches are outlined and stay "
                                           "readable."),
                            view);
    hint->setProperty("role", "hint");
    hint->setWordWrap(true);
    right->addWidget(hint);
    return view;
}

// Along the bottom: where the review stands, and the two ways out of it.
void ReviewWindow::build_buttons(QBoxLayout* outer)
{
    auto* buttons = new QHBoxLayout;
    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("review_status_label"));
    status_label->setProperty("role", "description");
    status_label->setTextFormat(Qt::PlainText);
    buttons->addWidget(status_label, 1);
    cancel_btn = make_button(QStringLiteral("cancel_btn"), QStringLiteral("Cancel"),
                             QStringLiteral("Cancel without redacting"), this);
    cancel_btn->setToolTip(QStringLiteral("Close without redacting anything (Esc)"));
    cancel_btn->setFixedHeight(40);
    apply_btn = make_button(QStringLiteral("apply_btn"), QStringLiteral("Apply"),
                            QStringLiteral("Apply: redact the ticked matches and the areas"), this);
    set_shortcut(apply_btn, QKeySequence(Qt::CTRL | Qt::Key_Return),
                 QStringLiteral("Redact the ticked matches and the areas"));
    apply_btn->setFixedHeight(40);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(apply_btn);
    outer->addLayout(buttons);
}

void ReviewWindow::connect_controls()
{
    connect(pages_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // The current row also changes while code fills or selects rows, and it becomes null when
        // the tree is emptied. Neither is a wish to see another page.
        if (filling_ || !item) return;
        const int file = item->data(0, kFileRole).toInt();
        const int page = item->data(0, kPageRole).toInt();
        // A file's own row shows its first page and stays the current row, so the arrow keys
        // still move past it.
        if (page < 0) {
            // With the file already in view its page stays, so going up from page 5 to the file's
            // row does not jump to page 1. A file without pages changes nothing.
            if (!cursor_.plan().files[static_cast<std::size_t>(file)].pages.empty() && file != cursor_.file()) {
                // While filling_ is set, show_page leaves the tree's current row alone. The old
                // value is put back rather than false, so a nested use does not end the guard of
                // an outer one.
                const bool was = std::exchange(filling_, true);
                show_page(file, 0);
                pages_tree->setCurrentItem(item);
                filling_ = was;
            }
            return;
        }
        show_page(file, page);
    });
    connect(match_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // itemChanged reports any change to a cell, such as its text, so changes made while
        // filling and in columns without a tick box are left out.
        if (filling_ || column != 0) return;
        const int index = match_list->indexOfTopLevelItem(item);
        const bool ticked = item->checkState(0) == Qt::Checked;
        // The plan is changed before anything is announced or drawn, and a change that leaves the
        // tick as it was stops here. Rows are in the order of the page's matches, so the row is
        // the match's position.
        if (!cursor_.set_ticked(index, ticked)) return;
        match_list->announce_tick(index);
        preview->update();
        refresh_texts();
    });
    connect(match_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (filling_) return;
        // No current row is passed on as -1, which takes the highlight off the page.
        select_match(item ? match_list->indexOfTopLevelItem(item) : -1);
    });
    connect(area_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_) select_area(row);
    });
    for (QWidget* target : {static_cast<QWidget*>(area_list), static_cast<QWidget*>(remove_area_btn)}) {
        for (const QKeySequence& keys : {QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)}) {
            // WidgetShortcut fires only while this very widget has focus. With the default
            // window-wide context, Backspace would remove an area while the user was in another
            // list. The preview reports its own delete key through deleteRequested.
            auto* shortcut = new QShortcut(keys, target, nullptr, nullptr, Qt::WidgetShortcut);
            connect(shortcut, &QShortcut::activated, this, &ReviewWindow::remove_area);
        }
    }
    connect(add_area_btn, &QPushButton::clicked, this, &ReviewWindow::add_area_in_view);
    connect(remove_area_btn, &QPushButton::clicked, this, &ReviewWindow::remove_area);
    connect(prev_page_btn, &QPushButton::clicked, this, [this] { step_page(-1); });
    connect(next_page_btn, &QPushButton::clicked, this, [this] { step_page(+1); });
    connect(zoom_out_btn, &QPushButton::clicked, this, [this] { zoom_by(1 / kZoomStep); });
    connect(zoom_in_btn, &QPushButton::clicked, this, [this] { zoom_by(kZoomStep); });
    connect(fit_width_btn, &QPushButton::clicked, this, [this] {
        // Fit Width sets the zoom directly instead of by a factor, so it must call zoom_changed
        // itself to refresh the buttons and the picture.
        cursor_.fit_width();
        zoom_changed();
    });
    connect(preview, &PagePreview::areaMarked, this, &ReviewWindow::add_area);
    // A click on the page only selects the row; the list's own signal then runs select_match.
    // Selecting from the page and from the list thus follows one path, and areaClicked works the
    // same way.
    connect(preview, &PagePreview::matchClicked, this,
            [this](int index) { match_list->setCurrentItem(match_list->topLevelItem(index)); });
    connect(preview, &PagePreview::areaNudged, this, &ReviewWindow::nudge_area);
    connect(preview, &PagePreview::areaClicked, this, [this](int index) { area_list->setCurrentRow(index); });
    connect(preview, &PagePreview::deleteRequested, this, [this] {
        if (area_list->currentRow() >= 0) remove_area();
    });
    connect(cancel_btn, &QPushButton::clicked, this, &ReviewWindow::reject);
    connect(apply_btn, &QPushButton::clicked, this, &ReviewWindow::apply);
}

QString ReviewWindow::page_item_text(const umbraveil::PagePlan& page) const
{
    // A page with index 3, five matches of which three are ticked, and one area reads "Page 4 — 3
    // of 5 matches, 1 area". With all five ticked it says just "5 matches", and with nothing found
    // just "Page 4".
    QString text = QStringLiteral("Page %1").arg(page.index + 1);
    QStringList parts;
    const int total = static_cast<int>(page.matches.size());
    const int ticked =
        static_cast<int>(std::count_if(page.matches.begin(), page.matches.end(), [](auto& m) { return m.ticked; }));
    if (total > 0)
        parts << (ticked == total ? count_text(total, "match", "matches")
                                  : QStringLiteral("%1 of %2").arg(ticked).arg(count_text(total, "match", "matches")));
    if (!page.areas.empty()) parts << count_text(static_cast<int>(page.areas.size()), "area", "areas");
    if (!parts.isEmpty()) text += QStringLiteral(" \u2014 ") + parts.join(QStringLiteral(", "));
    if (page.read_by_ocr) text += QStringLiteral(" (OCR)");
    return text;
}

// Top-level row f stands for file f of the plan and its child p for page p, empty files included.
// page_item finds rows by these positions, so the tree must not be sorted or have rows left out.
void ReviewWindow::fill_pages_tree()
{
    const bool was = std::exchange(filling_, true);
    pages_tree->clear();
    const umbraveil::RedactionPlan& plan = cursor_.plan();
    for (int f = 0; f < static_cast<int>(plan.files.size()); ++f) {
        const umbraveil::FilePlan& file = plan.files[static_cast<std::size_t>(f)];
        const QString path = QString::fromStdString(file.path);
        auto* file_item = new QTreeWidgetItem(pages_tree, {QFileInfo(path).fileName()});
        file_item->setToolTip(0, path);
        file_item->setData(0, kFileRole, f);
        file_item->setData(0, kPageRole, -1);
        // The page rows are collected first and added in one go, which spares the view an
        // insertion for each page of a long file.
        QList<QTreeWidgetItem*> pages;
        pages.reserve(static_cast<qsizetype>(file.pages.size()));
        for (int p = 0; p < static_cast<int>(file.pages.size()); ++p) {
            auto* item = new QTreeWidgetItem({page_item_text(file.pages[static_cast<std::size_t>(p)])});
            item->setData(0, kFileRole, f);
            item->setData(0, kPageRole, p);
            pages << item;
        }
        file_item->addChildren(pages);
        file_item->setExpanded(true);
    }
    filling_ = was;
}

QTreeWidgetItem* ReviewWindow::page_item(int file, int page) const
{
    // Both lookups give null outside their range, so -1 or a file without that page yields no row
    // rather than a crash.
    QTreeWidgetItem* file_item = pages_tree->topLevelItem(file);
    return file_item ? file_item->child(page) : nullptr;
}

void ReviewWindow::show_page(int file, int page)
{
    // Has to be worked out before move_to, which overwrites the position it compares with.
    const bool moved = file != cursor_.file() || page != cursor_.page();
    if (!cursor_.move_to(file, page)) return;
    if (moved) {
        // The scroll position belongs to the old page, so a new one starts at its top left.
        // Showing the same page again keeps the scroll position and the picture.
        preview->set_page(cursor_.shown());
        preview_scroll->verticalScrollBar()->setValue(0);
        preview_scroll->horizontalScrollBar()->setValue(0);
    }
    if (!filling_) {
        // Selecting the row would otherwise send currentItemChanged and enter show_page again. If
        // filling_ is already set, the caller takes care of the row itself.
        const bool was = std::exchange(filling_, true);
        pages_tree->setCurrentItem(page_item(file, page));
        filling_ = was;
    }
    fill_matches();
    // Comes before refresh_texts, which reads the selected area from this list and would otherwise
    // describe an area of the previous page.
    fill_areas();
    refresh_texts();
    if (moved) request_picture();
}

// Rebuilds the rows from the page in view, in the plan's order. filling_ covers the whole loop
// because setCheckState on a row already in the list sends itemChanged, which would look like the
// user ticking it.
void ReviewWindow::fill_matches()
{
    const bool was = std::exchange(filling_, true);
    match_list->clear();
    if (const umbraveil::PagePlan* page = cursor_.shown()) {
        for (const umbraveil::Match& m : page->matches) {
            // simplified() turns line breaks and runs of spaces into single spaces, so the text
            // fits in one row.
            const QString line = QString::fromStdString(m.line).simplified();
            // A string_view need not end in a zero byte, so its length is passed along.
            const std::string_view key = umbraveil::category_key(m.category);
            auto* item = new QTreeWidgetItem(match_list,
                                             {QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                              QString::fromStdString(m.text), QString::fromStdString(m.reason), line});
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(0, m.ticked ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(1, line);
            item->setToolTip(3, line);
            // The cell may be cut off; whoever cannot hover still gets the whole line.
            item->setData(0, Qt::AccessibleDescriptionRole, line);
        }
    }
    filling_ = was;
    // The highlight is a position in the old page's matches and would point at an unrelated match
    // on the new page.
    preview->set_highlight(-1);
    // Paging from within the list lands on the new page's first match, which is then heard.
    if (match_list->hasFocus() && match_list->topLevelItemCount() > 0 && !filling_)
        match_list->setCurrentItem(match_list->topLevelItem(0));
}

// Ends with no area selected. Clearing the list under filling_ keeps select_area from running, so
// the preview's selection and the Remove button are reset by hand. add_area and remove_area choose
// a row again afterwards.
void ReviewWindow::fill_areas()
{
    const bool was = std::exchange(filling_, true);
    area_list->clear();
    if (const umbraveil::PagePlan* page = cursor_.shown())
        for (int i = 0; i < static_cast<int>(page->areas.size()); ++i)
            area_list->addItem(area_text(i, page->areas[static_cast<std::size_t>(i)]));
    filling_ = was;
    preview->set_selected_area(-1);
    remove_area_btn->setEnabled(false);
}

// Derives the labels, the tree row of the page in view, the spoken texts and the paging buttons
// from the cursor and the area list. Call it after the change is complete, as it shows whatever
// both hold at that moment.
void ReviewWindow::refresh_texts()
{
    const ReviewCursor::Totals t = cursor_.totals();
    summary_label->setText(QStringLiteral("%1 on %2 in %3. Untick what must stay readable; drag on the page to "
                                          "black out anything the patterns missed.")
                               .arg(count_text(t.matches, "match", "matches"),
                                    count_text(t.pages_with_matches, "page", "pages"),
                                    count_text(t.files, "file", "files")));
    status_label->setText(QStringLiteral("%1 of %2 will be blacked out, and %3 marked by hand.")
                              .arg(t.ticked)
                              .arg(count_text(t.matches, "match", "matches"))
                              .arg(count_text(t.areas, "area", "areas")));

    const umbraveil::PagePlan* page = cursor_.shown();
    // Without a page there is nothing to turn to or mark on, and the code below would use a null
    // page. The summary and status above are still right, as they count the whole plan.
    if (!page) {
        page_label->setText(QStringLiteral("No pages to review"));
        for (QWidget* w : {static_cast<QWidget*>(prev_page_btn), static_cast<QWidget*>(next_page_btn),
                           static_cast<QWidget*>(add_area_btn)})
            w->setEnabled(false);
        return;
    }
    // Can be dereferenced because a page in view implies a file in view.
    const umbraveil::FilePlan& file = *cursor_.shown_file();
    const QString name = QFileInfo(QString::fromStdString(file.path)).fileName();
    page_label->setText(QStringLiteral("%1 \u2014 page %2 of %3%4")
                            .arg(name)
                            .arg(page->index + 1)
                            .arg(file.pages.size())
                            .arg(page->read_by_ocr ? QStringLiteral(" (read by OCR)") : QString()));
    // Ticks and areas change the counts in this page's row; the other rows cannot have changed,
    // since edits reach only the page in view.
    if (QTreeWidgetItem* item = page_item(cursor_.file(), cursor_.page())) item->setText(0, page_item_text(*page));
    QString description = page_label->text() + QStringLiteral(": ") + page_item_text(*page);
    // Whoever moves an area by keys hears where it went, as the list shows it, before anything else.
    QString image_name = QStringLiteral("Image of the page");
    // The words come from the list's row, so whoever changes an area must update its row before
    // calling refresh_texts, as nudge_area does.
    if (const QListWidgetItem* area = area_list->currentItem()) {
        image_name += QStringLiteral(", with area %1 to move").arg(area_list->currentRow() + 1);
        description = area->text() +
                      QStringLiteral(". Arrow keys move it, Shift+arrow keys resize it, Ctrl for larger steps. ") +
                      description;
    }
    // Setting either announces it, even unchanged, and a reader would repeat it at every key.
    if (preview->accessibleName() != image_name) preview->setAccessibleName(image_name);
    if (preview->accessibleDescription() != description) preview->setAccessibleDescription(description);
    // Neither is spoken when it changes, though: Qt 6.4 sends the change without the new words. So
    // what the page's keys act on, the area to move or else the page, is also a part of the image
    // that takes focus anew whenever it changes: where the area went, or which page came up.
    preview->spoken_part().set_text(area_list->currentItem() ? area_list->currentItem()->text() : page_label->text());
    // The same search that step_page uses decides here, so a button is on exactly when pressing it
    // would lead to a page, in this file or another.
    prev_page_btn->setEnabled(cursor_.neighbour(-1).has_value());
    next_page_btn->setEnabled(cursor_.neighbour(+1).has_value());
}

void ReviewWindow::set_notice(const QString& text)
{
    notice_label->setText(text);
    // An empty text hides the label, and the layout gives its space back.
    notice_label->setVisible(!text.isEmpty());
}

void ReviewWindow::step_page(int delta)
{
    if (const auto next = cursor_.neighbour(delta)) show_page(next->first, next->second);
}

void ReviewWindow::zoom_by(double factor)
{
    cursor_.zoom_by(factor);
    zoom_changed();
}

void ReviewWindow::zoom_changed()
{
    // Zooming at a limit leaves the value unchanged, so the buttons are set from the cursor and
    // not from the direction just taken.
    zoom_out_btn->setEnabled(cursor_.can_zoom_out());
    zoom_in_btn->setEnabled(cursor_.can_zoom_in());
    request_picture();
}

void ReviewWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Starting a running timer sets it back to the full 120 ms. Dragging the window's edge thus
    // asks for one picture once the size has rested that long, not one for each step.
    redraw_timer_->start();
}

void ReviewWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The window counts as visible by now, so the request is no longer turned away, and the view
    // can be measured.
    request_picture();
    pages_tree->setFocus(Qt::OtherFocusReason);
}

namespace {

PageImageCache::Key cache_key(int file, int page, float page_width, float pixel_scale)
{
    return {file, page, static_cast<int>(std::lround(page_width * pixel_scale))};
}

} // namespace

void ReviewWindow::request_picture()
{
    const umbraveil::PagePlan* page = cursor_.shown();
    // Before the window is shown the view has no real width yet; showing it asks again.
    if (!page || !isVisible()) return;
    const int view = preview_scroll->viewport()->width() - 2 * PagePreview::kMargin;
    // The margin on both sides is taken off first. A remaining view of 918 and a page 612 wide
    // give 1.5, and a zoom of 2 makes that 3. The lower bounds keep a very narrow view from giving
    // a tiny or negative scale, and a page width of zero from being divided by.
    const double fit = static_cast<float>(std::max(120, view)) / std::max(1.0f, page->width);
    preview->set_scale(fit * cursor_.zoom());
    // Must follow set_scale, since the size asked for depends on the scale. The minimum size is
    // what the scroll area scrolls over.
    preview->setMinimumSize(preview->sizeHint());
    // On a screen with two device pixels to one, a scale of 3 asks for a picture at 6, so that it
    // stays sharp.
    const auto pixel_scale = static_cast<float>(preview->scale() * devicePixelRatioF());
    const PageImageCache::Key key = cache_key(cursor_.file(), cursor_.page(), page->width, pixel_scale);
    if (const PageImage cached = cache_.find(key); !cached.isNull()) {
        // Zero means that nothing is awaited. A picture still on its way for an earlier request
        // then finds no matching serial and cannot replace this one.
        awaited_serial_ = 0;
        preview->set_picture(cached);
        return;
    }
    // A resize that settles on the same width asks for the picture already on its way.
    if (awaited_serial_ != 0 && awaited_key_ == key) return;
    // Until the new picture arrives, the one shown (at another zoom) stays, stretched.
    awaited_key_ = key;
    // Each request gets a new serial, so a later request makes the earlier answer stale even for
    // the same page.
    awaited_serial_ = ++last_serial_;
    // The worker gets the page's number in the document, while the cache key uses its position in
    // the plan. The last value says that this picture is for showing now, not for later.
    renderer_->request({awaited_serial_, cursor_.file(), cursor_.shown_file()->path, page->index, pixel_scale, false});
}

// Receives the worker's answers, both for the awaited page and for pages drawn ahead. Answers may
// come after the user has paged or zoomed on, so the result is judged by what its request says and
// not by the page now in view.
void ReviewWindow::take_picture(PageRenderResult result)
{
    const PageRenderRequest& r = result.request;
    // The request names the page by its number in the file.
    const int page = cursor_.position_of(r.file, r.page);
    if (page < 0) return;
    const auto& pages = cursor_.plan().files[static_cast<std::size_t>(r.file)].pages;
    // Built from the scale the picture was drawn at, so it files the picture under its real width
    // even if the zoom has changed since.
    const PageImageCache::Key key = cache_key(r.file, page, pages[static_cast<std::size_t>(page)].width, r.scale);
    const PageImage picture{result.image, result.area};
    // A page drawn ahead is only stored. It must not touch the preview or awaited_serial_, as the
    // page in view may still be waiting for its own picture.
    if (r.ahead) {
        cache_.insert(key, picture);
        return;
    }
    // A picture for a page that is no longer shown, or at a zoom no longer wanted, is dropped.
    if (r.serial != awaited_serial_) return;
    awaited_serial_ = 0;
    // On failure the preview shows the reason, nothing is cached, and the next page is not drawn
    // ahead. With no serial awaited any more, a later request for the same page tries again.
    if (picture.isNull()) {
        preview->set_failure(result.error);
        return;
    }
    cache_.insert(key, picture);
    // Only now is the next page of the same file requested, at this page's scale. The stored
    // picture is found later if that page is fitted to the same pixel width, as with pages of
    // equal width and an unchanged zoom.
    preview->set_picture(picture);

    // The next page is the likeliest one to be asked for.
    if (page + 1 < static_cast<int>(pages.size()) &&
        cache_.find(cache_key(r.file, page + 1, pages[static_cast<std::size_t>(page + 1)].width, r.scale)).isNull())
        renderer_->request(
            {++last_serial_, r.file, r.path, pages[static_cast<std::size_t>(page + 1)].index, r.scale, true});
}

void ReviewWindow::add_area(const umbraveil::PageRect& rect)
{
    const int added = cursor_.add_area(rect);
    if (added < 0) return;
    // The rebuilt list has nothing selected, so choosing the new row counts as a change. That
    // leads to select_area, which marks the area on the page and drops any selected match.
    fill_areas();
    area_list->setCurrentRow(added);
    refresh_texts();
}

void ReviewWindow::add_area_in_view()
{
    const umbraveil::PagePlan* page = cursor_.shown();
    if (!page) return;
    // The middle of the part of the page in view, so the new area shows without scrolling.
    const QRect viewport(preview->mapFrom(preview_scroll->viewport(), QPoint(0, 0)),
                         preview_scroll->viewport()->size());
    // The view is expressed in the preview's coordinates and cut to the page, so the margins
    // around the page do not shift the middle.
    const QRectF seen = QRectF(viewport) & preview->widget_rect({0, 0, page->width, page->height});
    // If no part of the page is in view, the middle of the whole page is used.
    const QPointF centre =
        seen.isEmpty() ? QPointF(page->width / 2, page->height / 2) : preview->to_page(seen.center());
    // A page smaller than the usual new area gets one of its own size. This also keeps the upper
    // limits below from going negative.
    const float w = std::min(kNewAreaWidth, page->width), h = std::min(kNewAreaHeight, page->height);
    // On a page 612 wide the left edge may lie from 0 to 612 - 144 = 468: a centre at 40 gives 0
    // instead of -32, and one at 600 gives 468 instead of 528.
    const float x0 = std::clamp(static_cast<float>(centre.x()) - w / 2, 0.0f, page->width - w);
    const float y0 = std::clamp(static_cast<float>(centre.y()) - h / 2, 0.0f, page->height - h);
    add_area({x0, y0, x0 + w, y0 + h});
    // The new area is selected by now, so the arrow keys act on it at once.
    preview->setFocus(Qt::OtherFocusReason);
}

void ReviewWindow::nudge_area(double dx, double dy, bool resize)
{
    const int row = area_list->currentRow();
    // With no area selected the row is -1 and the cursor refuses it. It also returns false when
    // the page's edge stops the whole step, and then nothing is redrawn or announced.
    if (!cursor_.nudge_area(row, dx, dy, resize)) return;
    const umbraveil::PageRect& area = cursor_.shown()->areas[static_cast<std::size_t>(row)];
    // Only this row's text changes. Refilling the list would drop the selection in the middle of a
    // run of key presses, and refresh_texts below needs the new text.
    area_list->currentItem()->setText(area_text(row, area));
    preview->update();
    reveal(area);
    refresh_texts();
}

void ReviewWindow::reveal(const umbraveil::PageRect& rect)
{
    const QRectF box = preview->widget_rect(rect);
    // The margins count from the box's middle: half its size plus 48 pixels. A box of 200 by 60
    // asks for 148 and 78 around its centre, so the whole box comes into view with some space
    // around it.
    preview_scroll->ensureVisible(static_cast<int>(box.center().x()), static_cast<int>(box.center().y()),
                                  static_cast<int>(box.width() / 2) + 48, static_cast<int>(box.height() / 2) + 48);
}

void ReviewWindow::remove_area()
{
    const int row = area_list->currentRow();
    if (!cursor_.remove_area(row)) return;
    // The labels hold the areas' numbers, so the rows after the removed one need new texts.
    fill_areas();
    if (const int left = static_cast<int>(cursor_.shown()->areas.size()); left > 0)
        area_list->setCurrentRow(std::min(row, left - 1));
    refresh_texts();
}

// One thing is selected at a time, in the lists and on the page: a match or an area.
void ReviewWindow::unselect(QAbstractItemView* view)
{
    // The handlers stay quiet, so the caller has to update the preview itself.
    const bool was = std::exchange(filling_, true);
    view->clearSelection();
    // Clearing the selection leaves the current index in place, and that index is what currentRow
    // and currentItem report when the code asks whether something is selected.
    view->setCurrentIndex({});
    filling_ = was;
}

void ReviewWindow::select_match(int index)
{
    const umbraveil::PagePlan* page = cursor_.shown();
    preview->set_highlight(index);
    // Only a real match pushes an area out. Calling select_area with -1 leaves the match list
    // alone, so the two methods do not call each other in a circle.
    if (index >= 0 && area_list->currentRow() >= 0) {
        unselect(area_list);
        select_area(-1);
    }
    if (!page || index < 0 || index >= static_cast<int>(page->matches.size())) return;
    const auto& rects = page->matches[static_cast<std::size_t>(index)].rects;
    // A match may have several boxes; the page scrolls to the first one, and not at all when there
    // are none.
    if (!rects.empty()) reveal(rects.front());
}

void ReviewWindow::select_area(int index)
{
    if (index >= 0 && match_list->currentItem()) {
        unselect(match_list);
        preview->set_highlight(-1);
    }
    preview->set_selected_area(index);
    remove_area_btn->setEnabled(index >= 0);
    // The selected area is part of the preview's spoken name and description, so these must follow
    // the selection.
    refresh_texts();
}

void ReviewWindow::apply()
{
    // Handler and plan are taken into local variables before accept(), and nothing after it reads
    // a member, even if closing leads to the window's deletion. The window is closed before the
    // handler starts its work.
    ApplyHandler handler = std::move(on_apply_);
    // Unticked matches go along, marked as such: applying leaves them readable on purpose and so
    // does not hunt for their text elsewhere in the file.
    umbraveil::RedactionPlan chosen = cursor_.plan();
    QDialog::accept();
    if (handler) handler(std::move(chosen));
}

// Cancel, Esc and the window's close button all end here, as QDialog sends the last two to
// reject(). The apply handler is not called on this way out.
void ReviewWindow::reject()
{
    // The flag stays set even if the user has undone each edit by hand, so the question may come
    // for a plan that equals the first one.
    if (cursor_.edited()) {
        const MessageBox::Button answer =
            MessageBox::show({this, BoxKind::Question, QStringLiteral("Discard Review?"),
                              QStringLiteral("The matches you unticked and the areas you marked will be lost. "
                                             "Nothing has been redacted."),
                              QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel});
        // Any answer but Discard keeps the window open with its edits.
        if (answer != QMessageBox::Discard) return;
    }
    QDialog::reject();
}

} // namespace umbraveil::app
