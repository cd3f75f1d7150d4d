// Shared fixture of the diagnostics tests: a settable clock installed as the process clock,
// UTC as the local zone, counters zeroed, and no data directory.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "diag/counters.h"
#include "lib/paths.h"
#include "runtime/clock.h"

namespace torvelle::diag::test {

class TestClock final : public runtime::Clock {
 public:
  Instant monotonic() const override { return Instant(std::chrono::nanoseconds(mono_ns_.load())); }
  WallTime wall() const override { return WallTime(std::chrono::seconds(wall_s_.load())); }
  bool wait_until(Instant, std::stop_token) override { return true; }

  void advance(std::chrono::nanoseconds d) { mono_ns_ += d.count(); }
  void set_wall(std::int64_t unix_seconds) { wall_s_ = unix_seconds; }
  void advance_wall(std::int64_t seconds) { wall_s_ += seconds; }

 private:
  std::atomic<std::int64_t> mono_ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
  std::atomic<std::int64_t> wall_s_{kStartWall};

 public:
  static constexpr std::int64_t kStartWall = 1700000000;  // 22:13:20 UTC
};

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    set_app_data_dir(std::nullopt);
    diag_reset_for_tests();
  }
  void TearDown() override {
    set_app_data_dir(std::nullopt);
    diag_reset_for_tests();
  }

  TestClock clock_;
  runtime::ScopedClock scoped_clock_{clock_};
};

}  // namespace torvelle::diag::test
