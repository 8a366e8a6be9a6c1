// Buttons as every window of the program makes them: named for tests and assistive technology,
// reached with Tab, never pressed by a stray Enter, and with their shortcut named in the tooltip.
#pragma once

#include <QString>

class QKeySequence;
class QPushButton;
class QWidget;

namespace umbraveil::app {

QPushButton* make_button(const QString& name, const QString& text, const QString& accessible, QWidget* parent);

// Gives `button` its keyboard shortcut and names the shortcut in its tooltip, where a user
// looks for it.
void set_shortcut(QPushButton* button, const QKeySequence& keys, const QString& what);

} // namespace umbraveil::app
