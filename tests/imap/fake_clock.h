// A clock that moves only when the test says so; waits wake when it passes their deadline.
#pragma once

#include <condition_variable>
#include <mutex>

#include "runtime/clock.h"

namespace torvelle::test {

class ManualClock final : public runtime::Clock {
 public:
  Instant monotonic() const override {
    std::lock_guard lock(mutex_);
    return Instant{} + std::chrono::hours(1) + offset_;
  }
  WallTime wall() const override {
    std::lock_guard lock(mutex_);
    return WallTime{} + std::chrono::seconds(1'700'000'000) + std::chrono::duration_cast<WallTime::duration>(offset_);
  }
  bool wait_until(Instant deadline, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++waiters_;
    changed_.notify_all();
    bool reached = changed_.wait(lock, stop, [&] { return Instant{} + std::chrono::hours(1) + offset_ >= deadline; });
    --waiters_;
    return reached;
  }
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    offset_ += d;
    changed_.notify_all();
  }
  // Blocks until at least `n` threads wait on this clock.
  void await_waiters(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiters_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Duration offset_{};
  int waiters_ = 0;
};

}  // namespace torvelle::test
