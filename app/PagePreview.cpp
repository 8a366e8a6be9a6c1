/*
 * Paints one page of a redaction plan with its boxes and turns mouse and key input into signals.
 * The plan is only read here: a drag, click or key press emits a signal, and the receiver changes
 * the plan and asks for a repaint. Painting, hit tests and drags share the mapping in to_widget,
 * with to_page as its inverse, so a box is found where it is drawn. A drag lives in drag_from_
 * from press to release, and a new page or Escape drops it.
 */
#include "PagePreview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Theme.h"

namespace umbraveil::app {

namespace {

// A drag shorter than this either way is a click, not an area.
constexpr double kMinDrag = 4;

// Orders the corners, so a drag up or to the left gives the same positive width and height as one
// down and to the right.
QRectF normalised(QPointF a, QPointF b)
{
    return QRectF(a, b).normalized();
}

} // namespace

PagePreview::PagePreview(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("page_preview"));
    setAccessibleName(QStringLiteral("Image of the page"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    // Tells Qt not to clear the background first, so paintEvent must cover every pixel itself; its
    // opening fill of the whole widget does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The highlight and the selected area are indices into the old page's lists, and a drag was
// measured on that page, so all are dropped with it. The scale is kept.
void PagePreview::set_page(const umbraveil::PagePlan* page)
{
    page_ = page;
    picture_ = {};
    failure_.clear();
    highlight_ = -1;
    selected_area_ = -1;
    drag_from_.reset();
    updateGeometry();
    update();
}

// The picture stays when the scale changes: paintEvent stretches it over its area until one drawn
// at the new scale arrives. The size hint depends on the scale, hence updateGeometry.
void PagePreview::set_scale(double scale)
{
    if (scale == scale_) return;
    scale_ = scale;
    updateGeometry();
    update();
}

void PagePreview::set_picture(const PageImage& picture)
{
    picture_ = picture;
    failure_.clear();
    update();
}

void PagePreview::set_failure(const QString& message)
{
    picture_ = {};
    failure_ = message;
    update();
}

void PagePreview::set_highlight(int match)
{
    highlight_ = match;
    update();
}

void PagePreview::set_selected_area(int area)
{
    selected_area_ = area;
    update();
}

QSize PagePreview::sizeHint() const
{
    if (!page_) return {2 * kMargin, 2 * kMargin};
    return {static_cast<int>(std::ceil(page_->width * scale_)) + 2 * kMargin,
            static_cast<int>(std::ceil(page_->height * scale_)) + 2 * kMargin};
}

// The page sits centred across the widget when the widget is wider, and a margin below its top.
QPointF PagePreview::to_widget(QPointF p) const
{
    const double page_width = page_ ? page_->width * scale_ : 0;
    // With a page 612 pixels wide, a widget of 1000 puts the left edge at 194; a widget of 600
    // would give -6, so the margin of 16 is used instead. Rounding down keeps the edge on a whole
    // pixel.
    const double left = std::max<double>(kMargin, std::floor((width() - page_width) / 2));
    return {left + p.x() * scale_, kMargin + p.y() * scale_};
}

// Takes the origin from to_widget, so the two cannot drift apart. With the origin at (194, 16) and
// scale 2, the widget point (294, 116) is (50, 50) on the page. The scale must not be zero.
QPointF PagePreview::to_page(QPointF w) const
{
    const QPointF origin = to_widget({0, 0});
    return {(w.x() - origin.x()) / scale_, (w.y() - origin.y()) / scale_};
}

QRectF PagePreview::widget_rect(const umbraveil::PageRect& r) const
{
    return QRectF(to_widget({r.x0, r.y0}), to_widget({r.x1, r.y1})).normalized();
}

QRectF PagePreview::page_rect() const
{
    return page_ ? widget_rect({0, 0, page_->width, page_->height}) : QRectF();
}

QPointF PagePreview::clamp_to_page(QPointF p) const
{
    const QRectF page = page_rect();
    return {std::clamp(p.x(), page.left(), page.right()), std::clamp(p.y(), page.top(), page.bottom())};
}

void PagePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::BG));
    if (!page_) return;

    const QRectF page = page_rect();
    painter.fillRect(page, Qt::white);
    if (!picture_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture goes where its own area lies, which need not be the whole page, and is
        // scaled to fit, whatever its pixel size.
        painter.drawImage(widget_rect(picture_.area), picture_.image);
    } else {
        painter.setPen(QColor(theme::TEXT_FAINT));
        const QString text = failure_.isEmpty() ? QStringLiteral("Drawing the page\u2026")
                                                : QStringLiteral("This page cannot be shown: ") + failure_;
        painter.drawText(page.adjusted(24, 24, -24, -24), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    }

    // What will be blacked out is drawn exactly as it will look: opaque black.
    const auto& matches = page_->matches;
    for (const umbraveil::Match& m : matches) {
        for (const umbraveil::PageRect& r : m.rects) {
            const QRectF box = widget_rect(r);
            if (m.ticked) {
                painter.fillRect(box, Qt::black);
            } else {
                painter.setPen(QPen(QColor(theme::ALERT), 1.5, Qt::DashLine));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(box.adjusted(-1, -1, 1, 1));
            }
        }
    }
    for (const umbraveil::PageRect& r : page_->areas)
        painter.fillRect(widget_rect(r), Qt::black);

    // The selection ring stands outside the box, so the box itself still shows what it hides.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(theme::BLUE_HOVER), 2.5));
    // The index is -1 when nothing is highlighted, and may be past the end if the caller has
    // shortened the list since; either way no ring is drawn. The selected area is checked
    // likewise.
    if (highlight_ >= 0 && highlight_ < static_cast<int>(matches.size()))
        for (const umbraveil::PageRect& r : matches[static_cast<std::size_t>(highlight_)].rects)
            painter.drawRoundedRect(widget_rect(r).adjusted(-4, -4, 4, 4), 3, 3);
    if (selected_area_ >= 0 && selected_area_ < static_cast<int>(page_->areas.size()))
        painter.drawRoundedRect(
            widget_rect(page_->areas[static_cast<std::size_t>(selected_area_)]).adjusted(-4, -4, 4, 4), 3, 3);

    if (drag_from_) {
        const QRectF band = normalised(*drag_from_, drag_to_);
        QColor fill(theme::BLUE);
        fill.setAlpha(60);
        painter.setPen(QPen(QColor(theme::BLUE), 1.5));
        painter.setBrush(fill);
        painter.drawRect(band);
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(hasFocus() ? theme::BLUE_HOVER : theme::BORDER), hasFocus() ? 2 : 1));
    // An outline drawn with a one-pixel pen falls one pixel beyond its rectangle on the right and
    // bottom, so only the top and left edges are moved out to frame the page without covering it.
    painter.drawRect(page.adjusted(-1, -1, 0, 0));
}

void PagePreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !page_ || !page_rect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Both ends start at the press, so a repaint before the first move does not stretch the band
    // to where the last drag ended.
    drag_from_ = drag_to_ = event->position();
    update();
}

void PagePreview::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_from_) return;
    // The pointer may leave the page during a drag, but the band stops at its edge, so a marked
    // area never reaches outside the page.
    drag_to_ = clamp_to_page(event->position());
    update();
}

// Decides between a drag and a click only here. The drag start is set only while there is a page
// and set_page clears it, so page_ is not null past the first check. Releasing another button
// leaves the drag running.
void PagePreview::mouseReleaseEvent(QMouseEvent* event)
{
    if (!drag_from_ || event->button() != Qt::LeftButton) return;
    drag_to_ = clamp_to_page(event->position());
    const QRectF band = normalised(*drag_from_, drag_to_);
    drag_from_.reset();
    update();
    // Both sides must reach the minimum: a drag 40 pixels wide and 3 high still counts as a click,
    // tested at the middle of the band.
    if (band.width() >= kMinDrag && band.height() >= kMinDrag) {
        const QPointF a = to_page(band.topLeft()), b = to_page(band.bottomRight());
        emit areaMarked({static_cast<float>(a.x()), static_cast<float>(a.y()), static_cast<float>(b.x()),
                         static_cast<float>(b.y())});
        return;
    }
    // A click: the topmost box under the pointer, areas being drawn over matches.
    const QPointF at = band.center();
    // Walks backwards because later areas are painted over earlier ones. Two extra pixels on each
    // side make thin boxes easier to hit. It returns straight after the signal, since the receiver
    // may change the list being walked.
    for (int i = static_cast<int>(page_->areas.size()) - 1; i >= 0; --i)
        if (widget_rect(page_->areas[static_cast<std::size_t>(i)]).adjusted(-2, -2, 2, 2).contains(at)) {
            emit areaClicked(i);
            return;
        }
    for (int i = static_cast<int>(page_->matches.size()) - 1; i >= 0; --i)
        for (const umbraveil::PageRect& r : page_->matches[static_cast<std::size_t>(i)].rects)
            if (widget_rect(r).adjusted(-2, -2, 2, 2).contains(at)) {
                emit matchClicked(i);
                return;
            }
}

void PagePreview::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && drag_from_) {
        drag_from_.reset();
        update();
        return;
    }
    // Sent whether or not anything is selected; the receiver decides what, if anything, to delete.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        emit deleteRequested();
        return;
    }
    const bool has_area = page_ && selected_area_ >= 0 && selected_area_ < static_cast<int>(page_->areas.size());
    if (has_area && !drag_from_) {
        // Steps are in points, so a key press moves the area equally far on the page at any zoom.
        // The modifiers combine: Ctrl+Shift+Right emits (20, 0, true).
        const double step = event->modifiers() & Qt::ControlModifier ? kLargeKeyStep : kKeyStep;
        const bool resize = event->modifiers() & Qt::ShiftModifier;
        switch (event->key()) {
        case Qt::Key_Left:
            emit areaNudged(-step, 0, resize);
            return;
        case Qt::Key_Right:
            emit areaNudged(step, 0, resize);
            return;
        case Qt::Key_Up:
            emit areaNudged(0, -step, resize);
            return;
        case Qt::Key_Down:
            emit areaNudged(0, step, resize);
            return;
        default:
            break;
        }
    }
    // Keys not used above, including arrows with no area selected or during a drag, go on to the
    // parent widget.
    QWidget::keyPressEvent(event);
}

} // namespace umbraveil::app
