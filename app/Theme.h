// The window's dark look: the palette, the application style and the style sheet that carries
// every colour, radius, border, padding and font the cards use.
#pragma once

#include <QString>

class QApplication;

namespace umbraveil::app::theme {

inline constexpr const char* BG = "#0d1117";
inline constexpr const char* SURFACE = "#161b22";
inline constexpr const char* BORDER = "#30363d";
inline constexpr const char* FILL = "#21262d";
inline constexpr const char* TEXT_BRIGHT = "#f0f6fc";
inline constexpr const char* TEXT = "#c9d1d9";
inline constexpr const char* TEXT_MUTED = "#8b949e";
inline constexpr const char* TEXT_FAINT = "#6e7681";
inline constexpr const char* BLUE = "#1f6feb";
inline constexpr const char* BLUE_HOVER = "#388bfd";
inline constexpr const char* GREEN = "#238636";
inline constexpr const char* GREEN_HOVER = "#2ea043";
inline constexpr const char* ALERT = "#f85149";

// Switches the whole application to the dark appearance with blue accents. Idempotent.
void apply_dark_appearance(QApplication& app);

// The style sheet of the main window; widgets are matched by object name or by the `role`
// property, so a rule never leaks into a child frame.
QString window_style_sheet();

// The style sheet of the review window, in the same palette and fonts.
QString review_style_sheet();

} // namespace umbraveil::app::theme
