// Deadline: a point on one clock's monotonic time (or never), for the waits of one unit of work
// ("connect and log in within 20 s"). It remembers its clock, so a deadline taken while a test's
// fake clock is installed is judged by that clock. WaitResult is what every cancellable wait of the
// runtime returns. A Deadline is an immutable value: any thread may read and copy it.
#pragma once

#include <cstdint>
#include <stop_token>

#include "runtime/clock.h"

namespace torvelle::runtime {

enum class WaitResult : std::uint8_t {
  Ready,     // what was waited for happened: notified, readable, finished
  TimedOut,  // the deadline passed first
  Stopped,   // the caller's stop token was triggered first
};

class Deadline {
 public:
  // Saturates: a duration past the clock's range is never.
  static Deadline after(Clock::Duration d, Clock& c = runtime::clock());
  static Deadline at(Clock::Instant t, Clock& c = runtime::clock()) { return Deadline(t, c); }
  static Deadline never(Clock& c = runtime::clock()) { return Deadline(Clock::Instant::max(), c); }

  Clock::Instant instant() const { return at_; }
  Clock& clock() const { return *clock_; }
  bool is_never() const { return at_ == Clock::Instant::max(); }
  bool expired() const { return !is_never() && clock_->monotonic() >= at_; }
  // Zero once expired; Duration::max() for never.
  Clock::Duration remaining() const;
  // Blocks until the deadline (true) or until `stop` is requested (false).
  bool wait(std::stop_token stop) const { return clock_->wait_until(at_, std::move(stop)); }

 private:
  Deadline(Clock::Instant t, Clock& c) : at_(t), clock_(&c) {}

  Clock::Instant at_;
  Clock* clock_;
};

}  // namespace torvelle::runtime
