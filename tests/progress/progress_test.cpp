// The folder-load progress registry on the fake clock: what is emitted and when, the throttle,
// the guard's last word, the cancel marks, and the notes and cancelled accounts beside it.
#include "progress/progress.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "runtime/fake_clock.h"

namespace torvelle::progress {
namespace {

using namespace std::chrono_literals;

// Drives a ProgressRegistry on a fake clock and checks what reaches its sink. The fixture's sink
// copies each emitted entry into sent_, so later changes in the registry don't alter what a case
// compares. A case starts a folder, changes its phase, total or count, moves the clock by hand and
// ends with finish or by dropping the guard; list() shows the state that was not sent. clock_ is
// declared before scoped_, which takes it by reference. The last cases cover notes, account
// cancels and the free functions over the process registry.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() : scoped_(clock_) {
    registry_.set_sink([this](const FolderProgress& p) { sent_.push_back(p); });
  }

  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_;
  ProgressRegistry registry_;
  std::vector<FolderProgress> sent_;
};

TEST_F(ProgressTest, StartEmitsTheEntryAndTheJsonFormKeepsItsKeyOrder) {
  auto guard = registry_.start(5);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(to_json(sent_[0]).dump(),
            R"({"folderId":5,"done":0,"total":null,"phase":"connect","state":"running","queuePos":0,)"
            R"("queueLen":0,"accountId":null,"auto":false})");
  // The arguments are folder, account, position and queue length: 5, 9, 2, 3 come back as
  // accountId 9, queuePos 2 and queueLen 3 in the listing below.
  registry_.set_queue(5, 9, 2, 3);
  registry_.set_auto(5, true);
  EXPECT_EQ(sent_.size(), 1u) << "queue and auto changes are not sent by themselves";
  auto listed = registry_.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(to_json(listed[0]).dump(),
            R"({"folderId":5,"done":0,"total":null,"phase":"connect","state":"running","queuePos":2,)"
            R"("queueLen":3,"accountId":9,"auto":true})");
  registry_.finish(guard, "done");
}

TEST_F(ProgressTest, AdvancesAreThrottledTo300MillisecondsPerFolder) {
  auto a = registry_.start(1);
  auto b = registry_.start(2);
  // The totals are sent at time 0, which starts the 300 ms window of both folders; clearing sent_
  // afterwards leaves just what advance() emits.
  registry_.set_total(1, 1000, "headers");
  registry_.set_total(2, 1000, "headers");
  sent_.clear();

  for (int i = 1; i <= 10; ++i) {  // 100 ms apart: one emission in every three steps
    clock_.advance(100ms);
    registry_.advance(1, static_cast<std::uint64_t>(i));
  }
  std::vector<std::uint64_t> done;
  for (const auto& p : sent_) done.push_back(p.done);
  // Steps 1 and 2 come 100 and 200 ms after the last emission and are withheld; step 3 reaches 300
  // ms, is sent and restarts the window, and so on for 6 and 9. A withheld count is not queued:
  // the next emission carries the newest one.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{3, 6, 9}));

  sent_.clear();
  clock_.advance(199ms);  // the last emission was at step 9, 299 ms ago now
  registry_.advance(1, 11);
  EXPECT_TRUE(sent_.empty()) << "299 ms after the last emission";
  // Folder 2 last emitted at time 0 and the clock stands at 1199 ms, so its first advance goes out
  // although folder 1 is still held back.
  registry_.advance(2, 1);
  ASSERT_EQ(sent_.size(), 1u) << "the other folder has its own throttle";
  EXPECT_EQ(sent_[0].folder_id, 2);
  // Folder 1 was last sent at 900 ms; this step brings the clock to 1200 ms, so the limit itself
  // is enough.
  clock_.advance(1ms);
  registry_.advance(1, 12);
  ASSERT_EQ(sent_.size(), 2u) << "exactly 300 ms";
  EXPECT_EQ(sent_[1].done, 12u);

  registry_.finish(a, "done");
  registry_.finish(b, "done");
}

TEST_F(ProgressTest, TheCompletingAdvanceIsSentAtOnceAndPhasesShiftTheCount) {
  auto guard = registry_.start(3);
  // The arguments after the folder are the base count and the total: 40 messages are already
  // there, so a total of 10 is raised to 40.
  registry_.begin_phase(3, 40, 10, "body");  // a total below the count becomes the count
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_.back().done, 40u);
  EXPECT_EQ(sent_.back().total, 40u);
  EXPECT_EQ(sent_.back().phase, "body");

  registry_.set_total(3, 50, "body");
  sent_.clear();
  clock_.advance(1ms);
  // advance() counts from the phase's base: 40 + 5 = 45 of 50, just 1 ms after the last emission,
  // so it is withheld.
  registry_.advance(3, 5);
  EXPECT_TRUE(sent_.empty());
  clock_.advance(1ms);
  // The clock is 2 ms past the last emission, far inside the window, so it is the full count that
  // lets this one through.
  registry_.advance(3, 10);  // base 40 + 10 reaches the total
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].done, 50u);
  registry_.finish(guard, "done");
}

// A monotonic clock set by hand, to step it backwards as a broken clock source would.
class SettableClock final : public runtime::Clock {
 public:
  Instant monotonic() const override { return now; }
  WallTime wall() const override { return WallTime{}; }
  bool wait_until(Instant, std::stop_token) override { return true; }
  // One hour in, so that taking off 5 s below still leaves a time above zero.
  Instant now{std::chrono::hours(1)};
};

TEST(ProgressThrottle, AClockGoingBackwardsCountsAsNoTimeElapsed) {
  SettableClock settable;
  runtime::ScopedClock scoped(settable);
  ProgressRegistry registry;
  std::vector<std::uint64_t> sent;
  registry.set_sink([&](const FolderProgress& p) { sent.push_back(p.done); });

  auto guard = registry.start(4);
  registry.set_total(4, 100, "headers");
  sent.clear();
  // The last emission now lies 5 s in the future. The difference is negative and must not wrap
  // into a huge elapsed time, which would let the next advance through.
  settable.now -= 5s;
  registry.advance(4, 1);
  EXPECT_TRUE(sent.empty());
  // This puts the clock 300 ms past the emission of the total, so the advance to 2 is due again.
  settable.now += 5s + 300ms;
  registry.advance(4, 2);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{2}));
  registry.finish(guard, "done");
}

TEST_F(ProgressTest, ADroppedGuardFinishesWithErrorAndAnExplicitFinishEmitsOnce) {
  {
    auto guard = registry_.start(6);
    registry_.begin_phase(6, 0, 20, "headers");
    clock_.advance(1s);
    registry_.advance(6, 7);
    // Cleared while the guard still lives, so what is found after the block was sent by the
    // guard's destructor.
    sent_.clear();
  }
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].state, "error");
  // The final event keeps the last count and phase reached and changes the state alone.
  EXPECT_EQ(sent_[0].done, 7u);
  EXPECT_EQ(sent_[0].phase, "headers");
  EXPECT_TRUE(registry_.list().empty());

  sent_.clear();
  {
    auto guard = registry_.start(7);
    registry_.cancel(7);
    EXPECT_TRUE(registry_.is_cancelled(7));
    // The first finish removes the entry and sends the final event; the second call and the
    // guard's destructor then have nothing left to end.
    registry_.finish(guard, "cancelled");
    registry_.finish(guard, "cancelled");
    EXPECT_FALSE(registry_.is_cancelled(7)) << "no entry, no mark";
  }
  ASSERT_EQ(sent_.size(), 2u) << "start, then one final event despite two finishes and the drop";
  EXPECT_EQ(sent_[1].state, "cancelled");
  EXPECT_EQ(sent_[1].phase, "connect");
}

TEST_F(ProgressTest, OperationsOnAFolderWithoutAnEntryDoNothing) {
  registry_.cancel(8);
  registry_.set_queue(8, 1, 1, 1);
  registry_.advance(8, 3);
  registry_.begin_phase(8, 1, 2, "body");
  registry_.set_total(8, 2, "body");
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(registry_.list().empty());
  EXPECT_FALSE(registry_.is_cancelled(8));
}

TEST_F(ProgressTest, ASecondStartResetsTheEntryInPlace) {
  auto first = registry_.start(9);
  registry_.set_queue(9, 1, 1, 2);
  registry_.cancel(9);
  auto second = registry_.start(9);
  auto listed = registry_.list();
  // Starting a folder that is already listed replaces its values instead of adding a second entry:
  // the account from set_queue and the cancel mark are both gone.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].account_id, std::nullopt);
  EXPECT_FALSE(registry_.is_cancelled(9));
  registry_.finish(second, "done");
  registry_.finish(first, "done");
}

TEST_F(ProgressTest, AccountCancelMarksOnlyThatAccountsLoadsAndStaleMarksDoNotStopANewLoad) {
  auto a = registry_.start(10);
  auto b = registry_.start(11);
  // set_queue is what ties a load to its account: folder 10 to account 1, folder 11 to account 2.
  // cancel_account finds the loads to mark through it.
  registry_.set_queue(10, 1, 1, 2);
  registry_.set_queue(11, 2, 1, 1);
  registry_.cancel_account(1);
  EXPECT_TRUE(registry_.is_cancelled(10));
  EXPECT_FALSE(registry_.is_cancelled(11));
  // The account also gets its own whole-history mark, even though load_all_begin was not called
  // for it.
  EXPECT_TRUE(registry_.load_all_is_cancelled(1));
  registry_.load_all_clear(1);
  registry_.finish(a, "cancelled");
  registry_.finish(b, "done");

  // A cancel while nothing runs must not stop the user's next whole-history load.
  registry_.cancel_account(3);
  // Beginning a whole-history load drops the mark left by the earlier cancel, so cancels count
  // from this call on.
  registry_.load_all_begin(3);
  EXPECT_FALSE(registry_.load_all_is_cancelled(3));
  registry_.cancel_account(3);
  EXPECT_TRUE(registry_.load_all_is_cancelled(3)) << "a cancel during the load still counts";
}

TEST_F(ProgressTest, HistoryNotesAreReplacedAndRemovedPerAccount) {
  registry_.history_note_set(1, "paused: timeout");
  registry_.history_note_set(2, "paused: refused");
  registry_.history_note_set(1, "paused: again");
  // An empty optional removes the account's note, while a new text replaces the old one in place
  // of adding a second.
  registry_.history_note_set(2, std::nullopt);
  auto notes = registry_.history_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (std::pair<std::int64_t, std::string>{1, "paused: again"}));
}

TEST(ProgressCommands, AnswerFromTheProcessRegistry) {
  auto& reg = progress_registry();
  // This registry belongs to the whole process, so the entry and the note made here are removed
  // again before the test ends; the empty lists checked below depend on that.
  auto guard = progress_start(77);
  Json list = folder_progress_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["state"], "running");
  progress_finish(guard, "done");
  EXPECT_EQ(folder_progress_list(), Json::array());

  auto_history_note_set(5, "note");
  EXPECT_EQ(auto_history_notes(), Json::parse(R"([[5, "note"]])"));
  auto_history_note_set(5, std::nullopt);
  EXPECT_EQ(auto_history_notes(), Json::array());

  // The move's cancel flag is process-wide too, so it is cleared first to start from a known
  // state.
  move_cancel_clear();
  messages_move_cancel();
  EXPECT_TRUE(move_cancel_requested());
  move_cancel_clear();
  EXPECT_FALSE(move_cancel_requested()) << "a move's start forgets a cancel that came before it";
  (void)reg;
}

}  // namespace
}  // namespace torvelle::progress
