// The background checks on the fake clock: the pass rule, the last success read back at the
// start, and the loop's passes against a counting updater.
#include "desktop/update/update_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "runtime/task.h"
#include "support/desktop_app.h"

namespace torvelle::update {
namespace {

using namespace std::chrono_literals;

// Answers each check with success and no release, so a check moves the last success but never
// offers an install. The counter is atomic because the loop thread raises it while the test reads
// it.
class CountingUpdater : public Updater {
 public:
  Result<std::optional<UpdateRelease>> newest() override {
    ++checks;
    return std::optional<UpdateRelease>();
  }
  Result<std::string> download(const UpdateRelease&, const ChunkSink&) override { return std::string(); }
  Status verify_and_install(const UpdateRelease&, std::string_view) override { return {}; }
  std::atomic<int> checks{0};
};

TEST(UpdatePass, WhenAPassChecks) {
  struct Case {
    std::string name;
    bool first;
    bool auto_enabled;
    std::optional<std::int64_t> last_ok_ago;
    std::optional<std::int64_t> last_wake_ago;
    std::uint32_t failures;
    std::optional<std::int64_t> last_attempt_ago;
    bool due;
  };
  // The ages are seconds before now. A first pass accepts a success 10 minutes old but not one 61
  // minutes old; later passes wait four hours. A long silence since the last pass counts as a
  // sleep: after 1860 s a success 31 minutes old is already too old, while one of 20 minutes is
  // not.
  const Case cases[] = {
      {"first, never checked", true, true, std::nullopt, std::nullopt, 0, std::nullopt, true},
      {"first, 10 minutes after a success", true, true, 600, std::nullopt, 0, 600, false},
      {"first, 61 minutes after", true, true, 3660, std::nullopt, 0, 3660, true},
      {"first, success in the future", true, true, -50, std::nullopt, 0, std::nullopt, true},
      {"later, 3 hours after", false, true, 10800, 900, 0, 10800, false},
      {"later, 4 hours after", false, true, 14400, 900, 0, 14400, true},
      {"later, woke after sleep, 31 minutes after", false, true, 1860, 1860, 0, 1860, true},
      {"later, woke after sleep, 20 minutes after", false, true, 1200, 1900, 0, 1200, false},
      {"automatic updates off", true, false, std::nullopt, std::nullopt, 0, std::nullopt, false},
      {"backing off after two failures", false, true, std::nullopt, 900, 2, 1000, false},
      {"a sleep clears the failures", false, true, std::nullopt, 2000, 9, 1000, true},
  };
  const std::int64_t now = 1'000'000;
  for (const Case& c : cases) {
    UpdateState state;
    // An age of -50 gives 1000050, a success 50 s ahead of now. It counts as due, so a clock that
    // was once wrong cannot hold checks back.
    if (c.last_ok_ago) state.timing.last_ok = now - *c.last_ok_ago;
    if (c.last_wake_ago) state.timing.last_wake = now - *c.last_wake_ago;
    if (c.last_attempt_ago) state.timing.last_attempt = now - *c.last_attempt_ago;
    state.timing.failures = c.failures;
    EXPECT_EQ(update_pass_due(state, c.first, c.auto_enabled, now), c.due) << c.name;
    // The rule also writes: it stores now as the last wake even when the answer is no. Otherwise
    // the next pass would see an old wake and take the gap for a sleep.
    EXPECT_EQ(state.timing.last_wake, now) << c.name;
  }
}

class UpdateLoopTest : public test::DesktopApp {
 protected:
  UpdateLoopTest() { app_.update = std::make_shared<UpdateState>(); }
  // Moves the clock by `d` and waits until the loop has made its pass and sleeps again.
  void pass(std::chrono::seconds d) {
    // Takes the timing mutex because the loop thread writes last_wake.
    auto wake = [&] {
      std::lock_guard lock(app_.update->timing_mutex);
      return app_.update->timing.last_wake;
    };
    // Read before the clock moves; afterwards the loop could already have finished its pass, and
    // the change would be missed.
    const auto before = wake();
    clock_.advance(d);
    for (int i = 0; i < 5000 && wake() == before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_NE(wake(), before);
    // last_wake changes when the pass is judged, before a check has run. Only the loop's return to
    // its clock wait shows that the counter and the settings are final.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
  }
  int changed() {
    int n = 0;
    for (const auto& e : shell_.events_copy()) n += e.name == "update-changed";
    return n;
  }
};

TEST_F(UpdateLoopTest, RestoresTheLastSuccessAndChecksOnlyWhenDue) {
  const std::int64_t start = clock_.unix_seconds();
  // Ten minutes before the start. The leading plus sign is accepted by the reader, while "++1" in
  // the next test is not.
  exec("INSERT INTO settings (key, value) VALUES ('update_last_ok', '+" + std::to_string(start - 600) + "')");
  CountingUpdater updater;
  std::stop_source stop;
  std::thread loop([&] { update_loop(app_, updater, stop.get_token(), clock_); });
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(update_status_snapshot(*app_.update).last_checked, start - 600);
  // The restore alone announces one change, before any pass.
  EXPECT_EQ(changed(), 1);

  pass(20s);  // first pass: the success is 10 minutes old
  EXPECT_EQ(updater.checks, 0);
  // 600 + 20 + 15 * 900 = 14120 s since the success, still under 14400; one more pass makes 15020.
  for (int i = 0; i < 15; ++i) pass(900s);  // 225 minutes of passes: not four hours yet
  EXPECT_EQ(updater.checks, 0);
  pass(900s);  // 4 hours and 10 minutes after the success
  EXPECT_EQ(updater.checks, 1);
  // The success is also saved, with the second of the fake clock, so the next start can read it
  // back.
  EXPECT_EQ(count("SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'update_last_ok'"), clock_.unix_seconds());

  exec("INSERT INTO settings (key, value) VALUES ('update_auto', '0')");
  // Five hours is past the four-hour limit, so only the setting holds the check back.
  pass(5h);
  EXPECT_EQ(updater.checks, 1);  // switched off
  // The loop must be joined before updater and stop leave scope, since its thread uses both by
  // reference.
  stop.request_stop();
  loop.join();
}

TEST_F(UpdateLoopTest, AnUnreadableLastSuccessChangesNothing) {
  // Trailing text, no digits, a double sign and a number too large for 64 bits: each is dropped
  // whole, with no partial value kept.
  for (const char* text : {"12x", "", "++1", "99999999999999999999"}) {
    exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('update_last_ok', '") + text + "')");
    update_last_ok_restore(app_);
    EXPECT_EQ(update_status_snapshot(*app_.update).last_checked, std::nullopt) << text;
  }
  EXPECT_EQ(changed(), 0);
  // A restore on a locked profile must also return quietly, without an event.
  lock_profile();
  update_last_ok_restore(app_);
  EXPECT_EQ(changed(), 0);
}

}  // namespace
}  // namespace torvelle::update
