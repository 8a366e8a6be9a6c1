/*
 * Maps a fraction onto the integer steps of a QProgressBar.
 */
#include "FractionProgressBar.h"

#include <algorithm>
#include <cmath>

namespace umbraveil::app {

FractionProgressBar::FractionProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setRange(0, SCALE);
    setValue(0);
    setTextVisible(false);
}

void FractionProgressBar::set_fraction(double fraction)
{
    fraction_ = fraction;
    // Only the drawn value is clamped: 1.2 fills the bar, while fraction_ and the signal carry
    // 1.2.
    setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * SCALE)));
    emit fraction_changed(fraction_);
}

} // namespace umbraveil::app
