/*
 * Builds push buttons with one common set-up and ties a shortcut to its tooltip.
 */
#include "Buttons.h"

#include <QKeySequence>
#include <QPushButton>

namespace umbraveil::app {

QPushButton* make_button(const QString& name, const QString& text, const QString& accessible, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(accessible);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a dialog an auto-default button can be pressed by Enter while the focus is elsewhere,
    // so this is switched off.
    button->setAutoDefault(false);
    return button;
}

void set_shortcut(QPushButton* button, const QKeySequence& keys, const QString& what)
{
    button->setShortcut(keys);
    button->setToolTip(what + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
}

} // namespace umbraveil::app
