// The review window: every match the patterns found, file by file and page by page, over a
// preview of the page, so that the user can untick false matches and black out areas by hand
// before anything is written. "Apply" hands the plan as the user left it to the caller;
// "Cancel" drops it. The plan, the list and the page pictures stay in memory only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "PageImageCache.h"
#include "ReviewCursor.h"
#include "umbraveil/RedactionPlan.h"

class QAbstractItemView;
class QBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace umbraveil::app {

class PagePreview;
class PageRenderWorker;
class TickList;
struct PageRenderResult;

class ReviewWindow : public QDialog {
    Q_OBJECT

public:
    using ApplyHandler = std::function<void(umbraveil::RedactionPlan)>;

    // `on_apply` receives the plan as edited (unticked matches marked so, and the areas) when the
    // user presses "Apply".
    ReviewWindow(umbraveil::RedactionPlan plan, ApplyHandler on_apply, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    // The plan as edited so far, unticked matches included.
    const umbraveil::RedactionPlan& plan() const { return cursor_.plan(); }
    int shown_file() const { return cursor_.file(); }
    int shown_page() const { return cursor_.page(); }
    void show_page(int file, int page);
    // A line under the summary for what the user must know about the review as a whole, such as
    // files that could not be read and are therefore not in it.
    void set_notice(const QString& text);

    // Asks before dropping edits; Escape and closing the window come here too.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* build_lists(QWidget* parent);
    QWidget* build_page_view(QWidget* parent);
    void build_buttons(QBoxLayout* outer);
    void connect_controls();
    void fill_pages_tree();
    void fill_matches();
    void fill_areas();
    void refresh_texts();
    QString page_item_text(const umbraveil::PagePlan& page) const;
    QTreeWidgetItem* page_item(int file, int page) const;

    void step_page(int delta);
    void zoom_by(double factor);
    void zoom_changed();
    void request_picture();
    void take_picture(PageRenderResult result);
    void add_area(const umbraveil::PageRect& rect);
    void add_area_in_view();
    void nudge_area(double dx, double dy, bool resize);
    void reveal(const umbraveil::PageRect& rect);
    void remove_area();
    void unselect(QAbstractItemView* view);
    void select_match(int index);
    void select_area(int index);
    void apply();

    ReviewCursor cursor_;
    ApplyHandler on_apply_;
    bool filling_ = false; // lists being refilled: their signals are not the user's edits

    QLabel* summary_label = nullptr;
    QLabel* notice_label = nullptr;
    QTreeWidget* pages_tree = nullptr;
    TickList* match_list = nullptr;
    QListWidget* area_list = nullptr;
    QPushButton* add_area_btn = nullptr;
    QPushButton* remove_area_btn = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* prev_page_btn = nullptr;
    QPushButton* next_page_btn = nullptr;
    QPushButton* zoom_out_btn = nullptr;
    QPushButton* fit_width_btn = nullptr;
    QPushButton* zoom_in_btn = nullptr;
    QScrollArea* preview_scroll = nullptr;
    PagePreview* preview = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* apply_btn = nullptr;

    QTimer* redraw_timer_ = nullptr; // a resize redraws once the size has settled
    QObject* render_receiver_ = nullptr;
    std::unique_ptr<PageRenderWorker> renderer_;
    PageImageCache cache_;
    quint64 last_serial_ = 0;
    quint64 awaited_serial_ = 0; // the picture the view waits for; 0 when it waits for none
    PageImageCache::Key awaited_key_;
};

} // namespace umbraveil::app
