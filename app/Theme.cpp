/*
 * Gives the application a dark look in two layers: a Fusion-based proxy style with a matching
 * palette, installed on the QApplication, and two style sheets returned as text for the caller to
 * set on its windows. The style paints tick boxes itself, but only for widgets that carry a
 * `tick_fill` property, so dynamic properties are the link between the widgets and the painting.
 * The palette and the painting mostly take their colours from the constants in Theme.h, while the
 * sheets spell the same colours out as literals, so a change of colour has to be made in both
 * places. Nothing here keeps state of its own.
 */
#include "Theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace umbraveil::app::theme {

namespace {

// Check boxes keep the toolkit's indicator drawing so that they stay accessible and work with
// the keyboard; only size, radius and colours come from the widget's properties
// (`indicator_size`, `tick_fill`, `tick_hover`, `box_border`).
class DarkStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion style made here and forwards to it whatever the
    // two overrides below don't handle.
    DarkStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // One property answers for both width and height, which keeps the indicator square. The
        // widget may be null, since styles can be asked for a metric without one; that case and
        // widgets without the property get Fusion's size.
        if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) && widget) {
            const QVariant size = widget->property("indicator_size");
            if (size.isValid()) return size.toInt();
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Tick boxes in item views (the review's list of matches) look like the window's own.
        const bool tick = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
        // `tick_fill` is the switch: a widget without it, or a call without a widget, gets
        // Fusion's drawing. This return comes before the painter is saved, so save and restore
        // stay paired.
        if (!tick || !widget || !widget->property("tick_fill").isValid()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // A partly checked box carries State_NoChange instead of State_On, so it takes the
        // unchecked path below.
        const bool on = option->state & State_On;
        const bool hover = option->state & State_MouseOver;
        const bool enabled = option->state & State_Enabled;
        // `tick_hover` counts only while the mouse is over the box and the property is set;
        // otherwise `tick_fill` serves for both states. The value is read as text, so it must be a
        // colour name QColor can parse, such as "#238636".
        QColor fill(widget->property(hover && widget->property("tick_hover").isValid() ? "tick_hover" : "tick_fill")
                        .toString());
        QColor border(widget->property("box_border").isValid() ? widget->property("box_border").toString()
                                                               : QString::fromLatin1(BORDER));
        // Order matters: the border copies the fill while it is still opaque, and only then is the
        // fill halved for a disabled widget. An unchecked box is painted with border and BG, so
        // the fading shows on checked boxes only.
        if (hover) border = fill;
        if (!enabled) fill.setAlphaF(0.5);

        // The painter belongs to the caller and goes on to draw other things, so the render hint,
        // pen and brush set below must be undone by the restore at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the outline inside
        // the rectangle and on whole pixels. A 20 by 20 rectangle at 0,0 gives a box from 0.5 to
        // 19.5, whose outline covers 0 to 20.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // The box is one narrower than the indicator after the inset: a size of 18 gives 17 and
        // radius 3, a size of 19 gives 18 and radius 4. The tick's pen width below switches at the
        // same point.
        const qreal radius = box.width() >= 18 ? 4 : 3;
        painter->setPen(QPen(on ? fill : border, 1));
        painter->setBrush(on ? fill : QColor(BG));
        painter->drawRoundedRect(box, radius, radius);
        if (on) {
            QPainterPath check_mark;
            // The tick's three points are fractions of the box, so it scales with
            // `indicator_size`. For a 20 by 20 indicator at 0,0 the box side is 19, and the stroke
            // runs from about (5.1, 10.4) down to (8.5, 13.8) and up to (14.9, 6.6).
            check_mark.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            check_mark.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.70);
            check_mark.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
            painter->setPen(
                QPen(QColor(TEXT_BRIGHT), box.width() >= 18 ? 2.2 : 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // drawPath also fills, treating an open path as closed. With the box's brush still
            // set, the area between the tick's arms would get a second coat, visible when the fill
            // is half transparent.
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(check_mark);
        }
        // The focus ring lies outside the indicator: for a 20 by 20 rectangle its path runs from
        // -1 to 21 and its pen reaches 1.5 pixels beyond the edge. It needs that much free space
        // around the box, or clipping cuts it off.
        if (option->state & State_HasFocus) {
            painter->setPen(QPen(QColor(BLUE_HOVER), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1, radius + 1);
        }
        painter->restore();
    }
};

QPalette dark_palette()
{
    // The window background and default texts: the toolkit's dark appearance with blue accents.
    QPalette p;
    // The window and text colours are not among the Theme.h constants. The text colour "#dce4ee"
    // recurs in both style sheets, and the disabled one equals TEXT_FAINT and the sheets'
    // `:disabled` text, so these have to change together.
    const QColor window("#242424"), base(BG), text("#dce4ee"), disabled("#6e7681");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(SURFACE));
    p.setColor(QPalette::ToolTipBase, QColor(FILL));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(FILL));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(ALERT));
    p.setColor(QPalette::Highlight, QColor(BLUE));
    p.setColor(QPalette::HighlightedText, QColor(TEXT_BRIGHT));
    p.setColor(QPalette::Link, QColor(BLUE_HOVER));
    // setColor without a group writes the active, inactive and disabled groups alike, so this loop
    // must come after the calls above or they would overwrite the greyed texts.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

} // namespace

void apply_dark_appearance(QApplication& app)
{
    // DarkStyle has no Q_OBJECT macro, so qobject_cast could not recognise it. When it is already
    // installed it is kept, and only the palette is set again. QApplication takes ownership of the
    // new style, so it is not deleted here.
    if (!dynamic_cast<DarkStyle*>(app.style())) app.setStyle(new DarkStyle);
    app.setPalette(dark_palette());
}

// The sheet has no `::indicator` rule, which leaves the tick boxes to DarkStyle. Near its end the
// outline is switched off for every button and text box, and focus is shown by a border on the
// names listed there; a new button must join that list, or keyboard users won't see where the
// focus is.
QString window_style_sheet()
{
    // Sizes are logical pixels, like the rest of the layout.
    return QStringLiteral(R"CSS(
QFrame#header { background: #161b22; border: none; border-radius: 0px; }
QFrame#title_container { background: transparent; border: none; }
QLabel#app_title { font-family: "Helvetica"; font-size: 20px; font-weight: bold; color: #f0f6fc; background: transparent; }
QLabel#app_subtitle { font-family: "Helvetica"; font-size: 13px; font-weight: normal; color: #8b949e; background: transparent; }
QLabel#header_icon_label { background: transparent; }

QScrollArea#main_frame { background: #0d1117; border: none; }
QWidget#main_frame_content { background: #0d1117; }

QFrame[role="card"] { background: #161b22; border: 1px solid #30363d; border-radius: 12px; }
QFrame[role="row"] { background: transparent; border: none; }
QLabel[role="card_title"] { font-family: "Helvetica"; font-size: 15px; font-weight: bold; color: #c9d1d9; background: transparent; }
QLabel[role="description"] { font-family: "Helvetica"; font-size: 12px; color: #8b949e; background: transparent; }

QPushButton#pick_btn { font-family: "Helvetica"; font-size: 13px; font-weight: bold; color: #ffffff;
  background: #1f6feb; border: none; border-radius: 8px; }
QPushButton#pick_btn:hover { background: #388bfd; }
QLabel#file_label { font-family: "Helvetica"; font-size: 13px; background: transparent; }
QPushButton#clear_file_btn { font-size: 15px; color: #f85149; background: #21262d; border: none; border-radius: 6px; }
QPushButton#clear_file_btn:hover { background: #30363d; }

QFrame#grid_frame { background: transparent; border: none; }
QFrame[role="cell"] { background: #0d1117; border: 1px solid #21262d; border-radius: 8px; }
QCheckBox[role="category"] { font-family: "Helvetica"; font-size: 13px; font-weight: bold; color: #dce4ee; background: transparent; spacing: 8px; }
QLabel[role="hint"] { font-family: "Helvetica"; font-size: 11px; color: #8b949e; background: transparent; }

QCheckBox#case_sensitive_var { font-family: "Helvetica"; font-size: 12px; color: #dce4ee; background: transparent; spacing: 6px; }
QPlainTextEdit#custom_words_box { font-family: "Courier"; font-size: 12px; color: #dce4ee; background: #0d1117;
  border: 1px solid #30363d; border-radius: 8px; padding: 4px; }

QPushButton#redact_btn { font-family: "Helvetica"; font-size: 15px; font-weight: bold; color: #dce4ee;
  background: #238636; border: none; border-radius: 8px; }
QPushButton#redact_btn:hover { background: #2ea043; }
QPushButton#open_doc_btn { font-family: "Helvetica"; font-size: 13px; font-weight: bold; color: #58a6ff;
  background: #21262d; border: 1px solid #388bfd; border-radius: 8px; padding: 0px 16px; }
QPushButton#open_doc_btn:hover { background: #30363d; }
QPushButton#open_folder_btn { font-family: "Helvetica"; font-size: 13px; font-weight: normal; color: #dce4ee;
  background: #21262d; border: none; border-radius: 8px; padding: 0px 16px; }
QPushButton#open_folder_btn:hover { background: #30363d; }
QPushButton#review_btn { font-family: "Helvetica"; font-size: 13px; font-weight: bold; color: #dce4ee;
  background: #21262d; border: 1px solid #2ea043; border-radius: 8px; padding: 0px 12px; }
QPushButton#review_btn:hover { background: #30363d; }
QPushButton#save_report_btn { font-family: "Helvetica"; font-size: 12px; color: #dce4ee; background: #21262d;
  border: none; border-radius: 6px; padding: 0px 14px; }
QPushButton#save_report_btn:hover { background: #30363d; }
QPushButton#redact_btn:disabled, QPushButton#open_doc_btn:disabled, QPushButton#open_folder_btn:disabled,
QPushButton#pick_btn:disabled, QPushButton#clear_file_btn:disabled, QPushButton#review_btn:disabled,
QPushButton#save_report_btn:disabled { color: #6e7681; }
QPushButton#review_btn:disabled { border-color: #30363d; }
QPushButton#open_doc_btn:disabled { border-color: #30363d; }
QProgressBar#progress_bar { background: #21262d; border: none; border-radius: 5px; }
QProgressBar#progress_bar::chunk { background: #238636; border-radius: 5px; }

QLabel#log_title { font-family: "Helvetica"; font-size: 14px; font-weight: bold; color: #c9d1d9; background: transparent; }
QPushButton#clear_log_btn { font-family: "Helvetica"; font-size: 11px; color: #dce4ee; background: #21262d;
  border: none; border-radius: 4px; }
QPushButton#clear_log_btn:hover { background: #30363d; }
QPlainTextEdit#log_box { font-family: "Courier"; font-size: 11px; color: #8b949e; background: #0d1117;
  border: 1px solid #30363d; border-radius: 8px; padding: 4px; }

QScrollBar:vertical { background: #0d1117; width: 12px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: #30363d; border-radius: 4px; min-height: 32px; margin: 2px; }
QScrollBar::handle:vertical:hover { background: #484f58; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }

QPushButton:focus, QPlainTextEdit:focus { outline: none; }
QPushButton#pick_btn:focus, QPushButton#redact_btn:focus, QPushButton#open_doc_btn:focus,
QPushButton#open_folder_btn:focus, QPushButton#clear_log_btn:focus, QPushButton#clear_file_btn:focus,
QPushButton#review_btn:focus, QPushButton#save_report_btn:focus {
  border: 2px solid #58a6ff; }
QPlainTextEdit#custom_words_box:focus, QPlainTextEdit#log_box:focus { border: 1px solid #388bfd; }
)CSS");
}

// Many rules here match bare types such as QPushButton and QTreeWidget, so they reach every such
// widget below the one the sheet is set on; set on the application, they would restyle the main
// window too.
QString review_style_sheet()
{
    // A focused button gains a 2px border and gives up as much padding, so it keeps its size and
    // the layout doesn't jump: 6px 12px becomes 4px 10px. An object name outranks a bare type even
    // with `:focus`, so `cancel_btn`, with its own 20px side padding, needs its own focus rule of
    // 18px.
    return QStringLiteral(R"CSS(
QDialog#review_window { background: #161b22; }
QLabel#review_title { font-family: "Helvetica"; font-size: 18px; font-weight: bold; color: #f0f6fc; }
QLabel[role="description"] { font-family: "Helvetica"; font-size: 12px; color: #8b949e; }
QLabel[role="section"] { font-family: "Helvetica"; font-size: 13px; font-weight: bold; color: #c9d1d9; padding-top: 4px; }
QLabel[role="hint"] { font-family: "Helvetica"; font-size: 11px; color: #8b949e; }
QLabel#page_label { font-family: "Helvetica"; font-size: 13px; color: #c9d1d9; }
QLabel#review_notice_label { font-family: "Helvetica"; font-size: 12px; color: #f85149; }

QTreeWidget, QListWidget { font-family: "Helvetica"; font-size: 12px; color: #dce4ee; background: #0d1117;
  border: 1px solid #30363d; border-radius: 8px; padding: 2px; outline: none; }
QTreeWidget:focus, QListWidget:focus { border: 1px solid #388bfd; }
QTreeWidget::item, QListWidget::item { padding: 3px 2px; }
QTreeWidget::item:selected, QListWidget::item:selected { background: #1f6feb; color: #ffffff; }
QHeaderView::section { font-family: "Helvetica"; font-size: 11px; font-weight: bold; color: #8b949e;
  background: #161b22; border: none; border-bottom: 1px solid #30363d; padding: 4px 6px; }
QScrollArea#preview_scroll { background: #0d1117; border: 1px solid #30363d; border-radius: 8px; }
QSplitter::handle { background: #161b22; }

QPushButton { font-family: "Helvetica"; font-size: 13px; color: #dce4ee; background: #21262d; border: none;
  border-radius: 6px; padding: 6px 12px; min-width: 24px; }
QPushButton:hover { background: #30363d; }
QPushButton:disabled { color: #6e7681; }
QPushButton:focus { border: 2px solid #58a6ff; padding: 4px 10px; }
QPushButton#apply_btn { font-size: 14px; font-weight: bold; color: #ffffff; background: #238636; padding: 0px 28px; }
QPushButton#apply_btn:hover { background: #1a7f37; }
QPushButton#cancel_btn { font-size: 14px; padding: 0px 20px; }
QPushButton#apply_btn:focus, QPushButton#cancel_btn:focus { padding: 0px 18px; }

QScrollBar:vertical { background: #0d1117; width: 12px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: #30363d; border-radius: 4px; min-height: 32px; margin: 2px; }
QScrollBar:horizontal { background: #0d1117; height: 12px; margin: 0px; border: none; }
QScrollBar::handle:horizontal { background: #30363d; border-radius: 4px; min-width: 32px; margin: 2px; }
QScrollBar::handle:hover { background: #484f58; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)CSS");
}

} // namespace umbraveil::app::theme
