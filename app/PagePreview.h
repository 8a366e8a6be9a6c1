// The page under review as MuPDF draws it, with what will be blacked out drawn over it: ticked
// matches and areas as black boxes, unticked matches as outlines, the selected one ringed.
// Dragging on the page marks an area; a click picks the match or area under the pointer. From the
// keyboard, the arrow keys move the selected area and Shift with them resizes it.
//
// Positions on the page are in page space (points, y down); the widget maps them to its own
// pixels with one scale and one origin, and the same mapping turns a drag back into points.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <optional>

#include "AccessibleWidgets.h"
#include "PageImageCache.h"
#include "umbraveil/RedactionPlan.h"

namespace umbraveil::app {

class PagePreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMargin = 16; // around the page, in logical pixels
    // How far an arrow key moves or resizes the selected area, in points; with Ctrl, the larger.
    static constexpr double kKeyStep = 2, kLargeKeyStep = 20;

    explicit PagePreview(QWidget* parent = nullptr);

    // The page to show; it stays owned by the caller, who calls update() after changing it.
    void set_page(const umbraveil::PagePlan* page);
    // Logical pixels per point.
    void set_scale(double scale);
    double scale() const { return scale_; }
    // The drawn page, or why it could not be drawn; cleared by set_page.
    void set_picture(const PageImage& picture);
    void set_failure(const QString& message);
    bool has_picture() const { return !picture_.isNull(); }
    const QString& failure() const { return failure_; }
    void set_highlight(int match);
    void set_selected_area(int area);

    QPointF to_widget(QPointF page_point) const;
    QPointF to_page(QPointF widget_point) const;
    QRectF widget_rect(const umbraveil::PageRect& rect) const;

    QSize sizeHint() const override;

    // What the keys act on, in words a screen reader speaks whenever they change.
    SpokenPart& spoken_part() { return spoken_part_; }
    const SpokenPart& spoken_part() const { return spoken_part_; }

signals:
    void areaMarked(umbraveil::PageRect rect);
    void matchClicked(int index);
    void areaClicked(int index);
    // An arrow key on the selected area: move it by (dx, dy) points, or with `resize` move its
    // right and bottom edges by as much.
    void areaNudged(double dx, double dy, bool resize);
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRectF page_rect() const;
    QPointF clamp_to_page(QPointF widget_point) const;

    const umbraveil::PagePlan* page_ = nullptr;
    double scale_ = 1;
    PageImage picture_;
    QString failure_;
    int highlight_ = -1;
    int selected_area_ = -1;
    std::optional<QPointF> drag_from_;
    QPointF drag_to_;
    SpokenPart spoken_part_{this};
};

} // namespace umbraveil::app
