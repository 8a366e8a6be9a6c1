// A progress bar that holds an exact fraction from 0 to 1 and draws it on a fine integer scale.
#pragma once

#include <QProgressBar>

namespace umbraveil::app {

class FractionProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(double fraction READ fraction WRITE set_fraction NOTIFY fraction_changed)

public:
    static constexpr int SCALE = 10000;

    explicit FractionProgressBar(QWidget* parent = nullptr);

    double fraction() const { return fraction_; }
    // Also emitted when the value repeats, so every report of a run can be observed.
    void set_fraction(double fraction);

signals:
    void fraction_changed(double fraction);

private:
    double fraction_ = 0.0;
};

} // namespace umbraveil::app
