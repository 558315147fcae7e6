// The longest gap between two ticks of a timer of the window's event loop: how long the
// loop went without serving an event. For the benchmarks that drive the window offscreen.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <utility>

namespace ambrel_bench {

class GapMeter {
 public:
  // Ticks every intervalMs from now on, as long as the meter lives; with running, also
  // notes the last tick at which running() still held.
  explicit GapMeter(int intervalMs = 5, std::function<bool()> running = {}) : running_(std::move(running)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      Note(clock_.nsecsElapsed());
      if (running_ && running_()) lastRunning_ = last_;
    });
    clock_.start();
    timer_.start();
  }
  explicit GapMeter(std::function<bool()> running) : GapMeter(5, std::move(running)) {}
  // Starts a new measure after serving what is pending.
  void Reset() {
    QApplication::processEvents();
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
  }
  double LongestMs() const { return static_cast<double>(longest_) / 1e6; }
  // When the longest gap ended, and the last tick while running() held, in s from the start.
  double LongestAtS() const { return static_cast<double>(longestAt_) / 1e9; }
  double RunningUntilS() const { return static_cast<double>(lastRunning_) / 1e9; }
  // Counts the gap that the window's last steps make after the meter's last tick, and stops.
  void Close() {
    Note(clock_.nsecsElapsed());
    timer_.stop();
  }

 private:
  void Note(qint64 now) {
    if (now - last_ > longest_) {
      longest_ = now - last_;
      longestAt_ = now;
    }
    last_ = now;
  }

  std::function<bool()> running_;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0, longestAt_ = 0, lastRunning_ = 0;
};

}  // namespace ambrel_bench
