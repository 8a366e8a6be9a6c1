// The longest time the user-interface thread goes without turning its event loop: what a user
// feels as a window that stops responding. Shared by the desktop benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <vector>

// Records the longest interval between turns of the event loop, using a 1 ms timer: when the
// loop is free the timer fires about every millisecond.
class LoopGapMeter {
public:
    LoopGapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) {
                if (now - last_ > longest_) {
                    longest_ = now - last_;
                    longest_end_ = now;
                }
                gaps_.push_back(now - last_);
            }
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        longest_end_ = 0;
        last_ = -1;
        gaps_.clear();
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longest_ms() const { return double(longest_) / 1e6; }
    // When the longest gap ended, counted from start().
    double longest_end_ms() const { return double(longest_end_) / 1e6; }
    double p99_ms() const
    {
        if (gaps_.empty()) return 0;
        std::vector<qint64> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return double(sorted[sorted.size() * 99 / 100]) / 1e6;
    }
    std::size_t turns() const { return gaps_.size(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1, longest_ = 0, longest_end_ = 0;
    std::vector<qint64> gaps_;
};
