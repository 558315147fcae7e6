// The longest gap between two ticks of a timer of the window's event loop: how long the
// loop went without serving an event. For the benchmarks that drive the window offscreen.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace ambrel_bench {

class GapMeter {
 public:
  // Ticks every intervalMs from now on, as long as the meter lives.
  explicit GapMeter(int intervalMs = 5) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  // Starts a new measure after serving what is pending.
  void Reset() {
    QApplication::processEvents();
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
  }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

}  // namespace ambrel_bench
