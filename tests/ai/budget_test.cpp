// The daily budget, the day records and the retry loop, on a fake clock and without sleeping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "ai/provider/budget.h"
#include "ai/usage.h"
#include "runtime/fake_clock.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {
namespace {

// Unix seconds of a UTC date-time.
std::int64_t utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says, so the result is the same inside a ScopedTz
  // block; mktime would apply the local offset.
  return static_cast<std::int64_t>(timegm(&tm));
}

// Sets TZ for its own lifetime, then restores what was there, including the state of not being
// set. TZ belongs to the whole process, so nested objects have to end in reverse order.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class Budget : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = store::open_store(":memory:");
    ASSERT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
  }
  store::Connection& conn() { return *conn_guard(); }
  store::StoreGuard conn_guard() { return std::move(store::store_lock(store_)).value(); }
  void set(const std::string& key, const std::string& value) {
    auto g = conn_guard();
    ASSERT_TRUE(store::settings_set(g.conn(), key, value).ok());
  }
  std::optional<std::string> get(const std::string& key) {
    auto g = conn_guard();
    return std::move(store::settings_get(g.conn(), key)).value();
  }

  ScopedTz tz_{"UTC"};
  // Tests that leave the clock alone run at noon on 2026-03-07. clock_ stands before scoped_
  // because scoped_ refers to it and must be destroyed first.
  runtime::FakeClock clock_{runtime::Clock::WallTime(std::chrono::seconds(utc(2026, 3, 7)))};
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
};

// A stored limit counts only if the whole text is a non-negative number, optionally after a plus
// sign: "+50" gives 50, while " 50" and "+-5" give the default of 200. The long row of nines
// exceeds a 64-bit integer and also gives 200 instead of being clamped.
TEST_F(Budget, DailyLimitSetting) {
  struct Case {
    std::optional<const char*> stored;
    std::int64_t limit;
  } cases[] = {{std::nullopt, 200}, {"abc", 200}, {"-5", 200}, {" 50", 200}, {"50 ", 200},
               {"99999999999999999999", 200}, {"+50", 50}, {"0", 0}, {"+-5", 200}, {"", 200}, {"7", 7}};
  for (const auto& c : cases) {
    {
      // The row is removed first so that a missing setting really is missing; the inner block
      // frees the guard before set takes its own.
      auto g = conn_guard();
      ASSERT_TRUE(store::execute(g.conn(), "DELETE FROM settings WHERE key = 'ai.daily_limit'").ok());
    }
    if (c.stored) set("ai.daily_limit", *c.stored);
    auto g = conn_guard();
    EXPECT_EQ(*ai_daily_limit_get(g.conn()), c.limit) << c.stored.value_or("(missing)");
  }
}

TEST_F(Budget, CountingAgainstTheLimit) {
  set("ai.usage.2026-03-07", R"({"day":"2026-03-07","requests":2,"input":0,"cached":0,"output":0})");
  set("ai.daily_limit", "3");
  // Two of three requests are used: this take brings the count to 3 and the next one is refused.
  // The record then still says 3, so a refused call is not counted.
  EXPECT_TRUE(ai_budget_take(store_).ok());
  auto refused = ai_budget_take(store_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, AiErrorKind::DailyLimit);
  EXPECT_EQ(refused.error().limit, 3);
  EXPECT_EQ(get("ai.usage.2026-03-07"), R"({"day":"2026-03-07","requests":3,"input":0,"cached":0,"output":0})");

  set("ai.daily_limit", "0");
  set("ai.usage.2026-03-07", R"({"day":"2026-03-07","requests":10000,"input":0,"cached":0,"output":0})");
  // Limit 0 means no limit, yet requests are still counted: 10000 becomes 10001.
  EXPECT_TRUE(ai_budget_take(store_).ok());
  auto g = conn_guard();
  EXPECT_EQ(ai_usage_day_read(g.conn(), "2026-03-07")->requests, 10001u);
}

// With the connection taken out of the store the count can't be kept, and the error kind is
// Provider, which sets it apart from a used-up limit.
TEST_F(Budget, LockedProfileIsAProviderFailure) {
  (void)store::store_take(store_);
  auto r = ai_budget_take(store_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AiErrorKind::Provider);
}

TEST_F(Budget, TwoThreadsRaceForTheLastRequest) {
  set("ai.daily_limit", "5");
  // One request is left, 4 of 5 being used. If reading and raising the count were not one step,
  // both threads could read 4 and both pass. A race may not show in one round, so the record is
  // set back and the race repeated.
  for (int round = 0; round < 50; ++round) {
    set("ai.usage.2026-03-07", R"({"day":"2026-03-07","requests":4,"input":0,"cached":0,"output":0})");
    std::atomic<int> allowed{0};
    std::thread a([&] { allowed += ai_budget_take(store_).ok(); });
    std::thread b([&] { allowed += ai_budget_take(store_).ok(); });
    a.join();
    b.join();
    ASSERT_EQ(allowed.load(), 1) << "round " << round;
  }
}

// Two forms are readable: an array in the order day, requests, input, cached, output, and an
// object with keys in any order and unknown keys ignored. A missing, negative, fractional or
// repeated number, or text after the value, voids the whole record, which then reads as zeros for
// the day asked for. A readable record keeps its own day: the array says 03-06 though its key says
// 03-07.
TEST_F(Budget, DayRecordForms) {
  auto g = conn_guard();
  struct Case {
    const char* stored;
    UsageDay read;
  } cases[] = {
      {R"(["2026-03-06",1,2,3,4])", {"2026-03-06", 1, 2, 3, 4}},
      {R"({"output":4,"cached":3,"x":true,"input":2,"requests":1,"day":"2026-03-07"})", {"2026-03-07", 1, 2, 3, 4}},
      {R"({"day":"2026-03-07","requests":5})", {"2026-03-07", 0, 0, 0, 0}},
      {R"({"day":"2026-03-07","requests":-1,"input":0,"cached":0,"output":0})", {"2026-03-07", 0, 0, 0, 0}},
      {R"({"day":"2026-03-07","requests":1.5,"input":0,"cached":0,"output":0})", {"2026-03-07", 0, 0, 0, 0}},
      {R"({"day":"x","requests":1,"requests":2,"input":0,"cached":0,"output":0})", {"2026-03-07", 0, 0, 0, 0}},
      {R"(["2026-03-06",1,2,3,4] x)", {"2026-03-07", 0, 0, 0, 0}},
      {"not json", {"2026-03-07", 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store::settings_set(g.conn(), "ai.usage.2026-03-07", c.stored).ok());
    EXPECT_EQ(*ai_usage_day_read(g.conn(), "2026-03-07"), c.read) << c.stored;
  }
}

// Writing the 03-07 record also deletes day records from before 01-31, which is 35 days earlier:
// 28 days to 02-28 and 7 more. "ai.usagex" stays, as it shares the start of the key but not the
// dot.
TEST_F(Budget, PruningKeepsTheCutOffDay) {
  for (const char* day : {"2026-01-29", "2026-01-30", "2026-01-31", "2026-02-01", "2026-03-06"})
    set(std::string("ai.usage.") + day, "{}");
  set("ai.usagex", "other");
  {
    auto g = conn_guard();
    ASSERT_TRUE(ai_usage_day_write(g.conn(), UsageDay{"2026-03-07", 1, 0, 0, 0}).ok());
  }
  EXPECT_FALSE(get("ai.usage.2026-01-29"));
  EXPECT_FALSE(get("ai.usage.2026-01-30"));
  EXPECT_TRUE(get("ai.usage.2026-01-31"));
  EXPECT_TRUE(get("ai.usage.2026-02-01"));
  EXPECT_TRUE(get("ai.usage.2026-03-06"));
  EXPECT_TRUE(get("ai.usagex"));
}

TEST_F(Budget, TheDayTurnsAtLocalMidnight) {
  ScopedTz warsaw("Europe/Warsaw");
  clock_.set_unix_seconds(utc(2026, 3, 7, 22, 59, 59));  // 23:59:59 in Warsaw (winter time)
  EXPECT_EQ(ai_usage_today(), "2026-03-07");
  EXPECT_TRUE(ai_budget_take(store_).ok());
  // One second later it is midnight in Warsaw but still 23:00 on 03-07 in UTC, so a day taken from
  // UTC would put both requests in one record.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(ai_usage_today(), "2026-03-08");
  EXPECT_TRUE(ai_budget_take(store_).ok());
  auto g = conn_guard();
  EXPECT_EQ(ai_usage_day_read(g.conn(), "2026-03-07")->requests, 1u);
  EXPECT_EQ(ai_usage_day_read(g.conn(), "2026-03-08")->requests, 1u);
}

// ai_budget_take counts the request and ai_usage_record adds only tokens: 10 + 1, 20 + 2 and 30 +
// 3, with requests still 1.
TEST_F(Budget, UsageRecordAddsTokensNotRequests) {
  ASSERT_TRUE(ai_budget_take(store_).ok());
  ASSERT_TRUE(ai_usage_record(store_, AiCompletion{"x", 10, 20, 30}).ok());
  ASSERT_TRUE(ai_usage_record(store_, AiCompletion{"y", 1, 2, 3}).ok());
  EXPECT_EQ(get("ai.usage.2026-03-07"), R"({"day":"2026-03-07","requests":1,"input":11,"cached":22,"output":33})");
}

// A clock whose waits return at once, moving its time by the wait and recording it.
class RecordingClock final : public runtime::Clock {
 public:
  Instant monotonic() const override { return now_; }
  WallTime wall() const override { return WallTime(std::chrono::seconds(1'800'000'000)); }
  // The recorded wait is the distance from now_ to the deadline, and moving now_ there makes the
  // next wait measure from that point. A stop already requested returns false and records nothing.
  bool wait_until(Instant deadline, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - now_));
    now_ = deadline;
    return true;
  }
  std::vector<std::chrono::seconds> waits;

 private:
  Instant now_{};
};

// There is at most one attempt more than there are waits. A wait is the larger of the list entry
// and the retry-after, the latter cut to 30 seconds: 120 gives 30 both times, while 5 replaces the
// 3 but leaves the 10. A rejected key or an invalid response ends the loop after one attempt.
TEST(Retry, WaitsAndAttempts) {
  using std::chrono::seconds;
  const std::vector<seconds> standard = {seconds(3), seconds(10)};
  struct Case {
    const char* name;
    std::vector<AiError> failures;  // one per attempt, then success
    std::vector<seconds> waits_list;
    int attempts;
    std::vector<seconds> waited;
    bool ok;
  } cases[] = {
      {"three unavailable", {AiError::unavailable(503), AiError::unavailable(503), AiError::unavailable(502)},
       standard, 3, {seconds(3), seconds(10)}, false},
      {"retry-after 120", {AiError::rate_limited(120), AiError::rate_limited(120), AiError::rate_limited(120)},
       standard, 3, {seconds(30), seconds(30)}, false},
      {"retry-after 5", {AiError::rate_limited(5), AiError::rate_limited(5), AiError::rate_limited(5)}, standard, 3,
       {seconds(5), seconds(10)}, false},
      {"no retry-after", {AiError::rate_limited(std::nullopt), AiError::rate_limited(std::nullopt)}, standard, 3,
       {seconds(3), seconds(10)}, true},
      {"network then success", {AiError::network("x")}, standard, 2, {seconds(3)}, true},
      {"empty list", {AiError::unavailable(503)}, {}, 1, {}, false},
      {"key rejected", {AiError::key_rejected("")}, standard, 1, {}, false},
      {"invalid response", {AiError::invalid_response("x")}, standard, 1, {}, false},
  };
  for (const auto& c : cases) {
    RecordingClock clock;
    runtime::ScopedClock scoped(clock);
    int attempts = 0;
    auto r = ai_retry_with(
        [&]() -> AiResult<AiCompletion> {
          const int i = attempts++;
          if (i < static_cast<int>(c.failures.size())) return c.failures[static_cast<std::size_t>(i)];
          return AiCompletion{"ok", 0, 0, 0};
        },
        c.waits_list);
    EXPECT_EQ(attempts, c.attempts) << c.name;
    EXPECT_EQ(clock.waits, c.waited) << c.name;
    EXPECT_EQ(r.ok(), c.ok) << c.name;
  }
}

TEST(Retry, AStopDuringAWaitReturnsTheFailure) {
  runtime::FakeClock clock;
  runtime::ScopedClock scoped(clock);
  std::stop_source stop;
  int attempts = 0;
  const std::vector<std::chrono::seconds> waits = {std::chrono::seconds(3)};
  std::thread t([&] {
    auto r = ai_retry_with([&]() -> AiResult<AiCompletion> { ++attempts; return AiError::unavailable(503); }, waits,
                           stop.get_token());
    EXPECT_FALSE(r.ok());
  });
  // Fake time doesn't move here, so only the stop can end the wait. Holding back until the thread
  // is waiting makes sure that the first attempt has been made.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  stop.request_stop();
  t.join();
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace torvelle::ai
