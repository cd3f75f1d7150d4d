// The check and the install as transitions of UpdateState over a fake updater: what each outcome
// leaves in the status, the events, the back-off rule, and the overlapping calls that must never
// leave the state stuck or download twice.
#include "desktop/update/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "i18n/i18n.h"
#include "lib/events.h"

namespace torvelle::update {
namespace {

// Keeps the phase of each "update-changed" event in order of arrival, so a test can compare the
// whole sequence. The mutex is needed because the overlap tests run a check or an install on a
// second thread.
class Events : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    if (event == "update-changed") phases.push_back(payload["phase"].get<std::string>());
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return phases;
  }
  std::mutex mutex;
  std::vector<std::string> phases;
};

// Plays the update server with results set by the test. The failure flags are read after the wait
// on the gate, so a call can be held in the middle and then fail.
class FakeUpdater : public Updater {
 public:
  Result<std::optional<UpdateRelease>> newest() override {
    // Counted before the wait and the failure, so held and failed calls are in the number too.
    ++checks;
    if (gate) gate->wait();
    if (fail_check) return AppError::msg("server down");
    return release;
  }
  Result<std::string> download(const UpdateRelease&, const ChunkSink& on_chunk) override {
    ++downloads;
    if (gate) gate->wait();
    // Chunks are reported before the failure is decided, so a download that is cut off has already
    // moved the progress.
    for (std::uint64_t c : chunks) on_chunk(c, total);
    if (fail_download) return AppError::msg("cut off");
    return std::string("bytes");
  }
  Status verify_and_install(const UpdateRelease&, std::string_view) override {
    if (fail_verify) return AppError::msg("the package signature does not match");
    return {};
  }

  std::optional<UpdateRelease> release = UpdateRelease{"0.2.0", "Nowości", "https://x/p", "sig", "p"};
  std::atomic<int> checks{0};
  std::atomic<int> downloads{0};
  bool fail_check = false, fail_download = false, fail_verify = false;
  std::vector<std::uint64_t> chunks = {10, 10};
  std::optional<std::uint64_t> total = 20;
  // Not owned; null means calls do not wait. Both newest() and download() wait on it, so it must
  // be set only after any check that should pass straight through.
  std::shared_future<void>* gate = nullptr;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The language is fixed because the tests compare whole English error messages.
  UpdateCheckTest() {
    i18n::set_ui_language(i18n::kEnglish);
    set_event_sink(&events_);
    state_.status.current_version = "0.1.33";
    state_.status.supported = true;
  }
  // The body runs before the members are destroyed, so the sink is cleared while events_ still
  // exists.
  ~UpdateCheckTest() override {
    set_event_sink(nullptr);
    i18n::set_ui_language(i18n::kPolish);
  }
  Result<UpdateStatus> check(bool manual = true, std::int64_t now = 1000) {
    return run_update_check(state_, updater_, manual, false, nullptr, now);
  }

  Events events_;
  UpdateState state_;
  FakeUpdater updater_;
};

TEST(UpdateBackoff, GapGrowsWithFailuresAndAFutureAttemptHoldsNothing) {
  // Each row is failures, seconds since the attempt, and whether the gap still holds. The end of a
  // gap is exclusive: with no failures 299 s holds and 300 s does not. Five and 40 failures both
  // end at 14400 s, so the gap stops growing.
  const std::tuple<std::uint32_t, std::int64_t, bool> cases[] = {
      {0, 299, true},     {0, 300, false},    {1, 899, true},      {1, 900, false},     {2, 1799, true},
      {3, 3599, true},    {4, 7199, true},    {5, 14399, true},    {5, 14400, false},   {40, 14399, true},
      {40, 14400, false}, {0, -1, false},
  };
  for (const auto& [failures, elapsed, held] : cases) {
    UpdateTiming t;
    // A base well above zero lets the row with -1 put the attempt one second ahead of now (99999
    // against 100000), as after a clock set back.
    t.last_attempt = 100000;
    t.failures = failures;
    EXPECT_EQ(update_backoff_holds(t, 100000 + elapsed), held) << failures << " " << elapsed;
  }
  // With no attempt recorded nothing is held, even at time 5, which a 300 s gap counted from zero
  // would block.
  EXPECT_FALSE(update_backoff_holds(UpdateTiming{}, 5));
}

// One state goes through five checks in a row, so each step starts from what the one before left
// behind; the order of the steps matters.
TEST_F(UpdateCheckTest, OutcomesOfACheck) {
  auto found = check();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->phase, UpdatePhase::Available);
  EXPECT_EQ(found->version, "0.2.0");
  EXPECT_EQ(found->notes, "Nowości");
  EXPECT_EQ(found->last_checked, 1000);
  EXPECT_EQ(state_.timing.failures, 0u);

  updater_.release->notes = " \n";
  updater_.release->version = "0.3.0";
  EXPECT_EQ(check(true, 2000)->notes, std::nullopt);  // blank notes are none

  updater_.fail_check = true;
  auto failed = check(true, 3000);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(error_display(failed.error()), "Couldn't check for updates: server down");
  // The 0.3.0 release found at 2000 is still on offer, so a failed check returns to Available
  // instead of Idle. Only the failure count moves; last_ok stays at 2000.
  EXPECT_EQ(update_status_snapshot(state_).phase, UpdatePhase::Available);  // back to what it was
  EXPECT_EQ(state_.timing.failures, 1u);
  EXPECT_EQ(state_.timing.last_ok, 2000);
  // One second after a failure is inside the back-off gap, yet this check runs and counts a second
  // failure: run_update_check does not apply the gap itself.
  EXPECT_TRUE(check(false, 3001).ok());  // the loop's check reports no error
  EXPECT_EQ(state_.timing.failures, 2u);

  updater_.fail_check = false;
  // An answer without a release is a success, unlike an error: it clears the version and the
  // pending release and ends in Idle.
  updater_.release.reset();
  auto none = check(true, 4000);
  EXPECT_EQ(none->phase, UpdatePhase::Idle);
  EXPECT_EQ(none->version, std::nullopt);
  EXPECT_FALSE(state_.pending.has_value());
  // Five checks give five pairs. The two failed ones also emit a closing "available", so a
  // listener is never left showing "checking".
  EXPECT_EQ(events_.copy(), (std::vector<std::string>{"checking", "available", "checking", "available", "checking",
                                                      "available", "checking", "available", "checking", "idle"}));
}

TEST_F(UpdateCheckTest, TestDataRefusesTheCheckWithoutAnEvent) {
  auto refused = run_update_check(state_, updater_, true, true, nullptr, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_display(refused.error()), "Update checks are off in the development build and with test data.");
  // The automatic variant is turned away as well, but returns the status without an error.
  EXPECT_TRUE(run_update_check(state_, updater_, false, true, nullptr, 1).ok());
  EXPECT_EQ(updater_.checks, 0);
  EXPECT_TRUE(events_.copy().empty());
}

TEST_F(UpdateCheckTest, OverlappingChecksWithOneFailingNeverStayInChecking) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  updater_.gate = &gate;
  updater_.fail_check = true;
  // std::launch::async is required: a deferred task would start only at first.get(), and the loop
  // below would wait for Checking forever.
  auto first = std::async(std::launch::async, [&] { return check(true, 10); });
  while (update_status_snapshot(state_).phase != UpdatePhase::Checking) std::this_thread::yield();
  // The second finds the first running and returns the view without remembering "checking".
  auto second = check(true, 11);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->phase, UpdatePhase::Checking);
  open.set_value();
  EXPECT_FALSE(first.get().ok());
  // The phase from before the first check. Had the second call saved Checking as the phase to go
  // back to, the state would end there.
  EXPECT_EQ(update_status_snapshot(state_).phase, UpdatePhase::Idle);
  updater_.gate = nullptr;
  updater_.fail_check = false;
  EXPECT_EQ(check(true, 5000)->phase, UpdatePhase::Available);  // later checks still run
  // The first and the last check; the overlapping one never reached the updater.
  EXPECT_EQ(updater_.checks, 2);
}

TEST_F(UpdateCheckTest, TwoInstallsAtOnceDownloadOnce) {
  // Runs before the gate is set, because newest() waits on the same gate and would block the test
  // thread.
  ASSERT_TRUE(check().ok());
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  updater_.gate = &gate;
  auto first = std::async(std::launch::async, [&] { return update_install(state_, updater_); });
  while (update_status_snapshot(state_).phase != UpdatePhase::Downloading) std::this_thread::yield();
  auto second = update_install(state_, updater_);
  ASSERT_FALSE(second.ok());
  // While the first install holds the release, a second caller gets the same message as when
  // nothing was found.
  EXPECT_EQ(error_display(second.error()), "There is no version to install.");
  open.set_value();
  auto done = first.get();
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->phase, UpdatePhase::Ready);
  EXPECT_EQ(done->progress, 1.0);
  EXPECT_EQ(done->version, "0.2.0");
  EXPECT_EQ(updater_.downloads, 1);
  // A successful install uses up the pending release; a failed one keeps it.
  EXPECT_FALSE(state_.pending.has_value());
}

TEST_F(UpdateCheckTest, InstallProgressEventsByWholePercent) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> total;
    std::size_t progress_events;  // besides the start and the end
  };
  const std::vector<std::uint64_t> thousand(1000, 7);
  // An event is sent only when the whole percent changes. Four chunks of 10 against 20 give 50 %,
  // then 100 %, and the surplus adds nothing: 2 events. With 7 of 7000 per chunk the first is 0 %,
  // so 0 to 100 makes 101. An absent or zero total has no percent and sends none.
  const Case cases[] = {
      {"no length", {5, 5, 5}, std::nullopt, 0},
      {"zero length", {5, 5, 5}, 0, 0},
      {"more than announced", {10, 10, 10, 10}, 20, 2},
      {"1,000 chunks", thousand, 7000, 101},  // 0 % to 100 %
  };
  for (const Case& c : cases) {
    UpdateState state;
    // Puts the state where a successful check would leave it without running one, so the list
    // holds install events only.
    state.status.phase = UpdatePhase::Available;
    state.pending = *updater_.release;
    events_.phases.clear();
    updater_.chunks = c.chunks;
    updater_.total = c.total;
    ASSERT_TRUE(update_install(state, updater_).ok()) << c.name;
    const auto phases = events_.copy();
    ASSERT_GE(phases.size(), 2u) << c.name;
    EXPECT_EQ(phases.size() - 2, c.progress_events) << c.name;
    // 101 percent values plus the start and the end: the upper limit however many chunks arrive.
    EXPECT_LE(phases.size(), 103u) << c.name;
    EXPECT_EQ(phases.back(), "ready") << c.name;
  }
}

TEST_F(UpdateCheckTest, AFailedInstallKeepsTheReleaseForAnotherTry) {
  ASSERT_TRUE(check().ok());
  for (bool download : {true, false}) {
    updater_.fail_download = download;
    // Exactly one stage fails per round, first the download, then the verification.
    updater_.fail_verify = !download;
    auto failed = update_install(state_, updater_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(error_display(failed.error()), download ? "The update failed to install: cut off"
                                                      : "The update failed to install: the package signature does not match");
    const UpdateStatus s = update_status_snapshot(state_);
    EXPECT_EQ(s.phase, UpdatePhase::Available);
    EXPECT_EQ(s.progress, std::nullopt);
    EXPECT_TRUE(state_.pending.has_value());
  }
  updater_.fail_verify = false;
  EXPECT_TRUE(update_install(state_, updater_).ok());
  // One cut off, one refused by the verification, one that succeeded: the bytes of a failed
  // install are not kept for the next try.
  EXPECT_EQ(updater_.downloads, 3);
  for (UpdatePhase p : {UpdatePhase::Idle, UpdatePhase::Ready}) {
    state_.status.phase = p;
    EXPECT_EQ(error_display(update_install(state_, updater_).error()), "There is no version to install.");
  }
}

}  // namespace
}  // namespace torvelle::update
