// The per-profile task registry and the running flags.
#include "lib/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/app.h"
#include "runtime/clock.h"

namespace torvelle {
namespace {

// Polls every millisecond and gives up with false after the limit, so a task that does not stop
// fails its test instead of hanging it.
bool ends_within(const runtime::TaskHandle& task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!task.is_finished()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The deadline is the largest instant there is, so in practice only the stop token ends the wait.
// A finished task is therefore a stopped one.
void wait_forever(std::stop_token stop) { runtime::clock().wait_until(runtime::Clock::Instant::max(), stop); }

TEST(ProfileTaskRegistry, DrainAbortsEveryRecordedTaskAndForgetsIt) {
  ProfileTaskRegistry registry;
  auto a = registry.spawn(wait_forever);
  auto b = registry.spawn(wait_forever);
  EXPECT_EQ(registry.running(), 2u);
  registry.drain_and_abort();
  EXPECT_TRUE(ends_within(a));
  EXPECT_TRUE(ends_within(b));
  EXPECT_EQ(registry.running(), 0u);

  // The registry stays usable after a drain: it takes new tasks, and the next drain aborts them.
  auto c = registry.spawn(wait_forever);
  EXPECT_FALSE(c.is_finished()) << "a task started after the drain is not touched by it";
  registry.drain_and_abort();
  EXPECT_TRUE(ends_within(c));
}

TEST(ProfileTaskRegistry, EndedTasksAreDroppedBeforeTheNextIsRecorded) {
  ProfileTaskRegistry registry;
  for (int i = 0; i < 50; ++i) {
    auto quick = registry.spawn([] {});
    // Waiting here makes sure the task has ended before the next spawn, so the final count is 1
    // and not 51.
    ASSERT_TRUE(ends_within(quick));
  }
  auto waiting = registry.spawn(wait_forever);
  EXPECT_EQ(registry.running(), 1u);
  registry.drain_and_abort();
  EXPECT_TRUE(ends_within(waiting));
}

TEST(ProfileTaskRegistry, ALoopBeingAbortedStartsNoChild) {
  ProfileTaskRegistry registry;
  std::stop_source parent;
  // The stop is requested before the spawn, so the registry is handed a token that is already
  // stopped and returns an invalid handle without running the function.
  parent.request_stop();
  std::atomic<bool> ran{false};
  auto child = registry.spawn([&] { ran = true; }, parent.get_token());
  EXPECT_FALSE(child.valid());
  EXPECT_FALSE(ran.load());
}

TEST(ProfileTaskRegistry, SpawnTrackedNeedsTheProcessApplication) {
  // The first half depends on no application being set; one left over from another test would let
  // the first task start.
  ASSERT_EQ(process_app(), nullptr);
  std::atomic<bool> ran{false};
  auto none = spawn_tracked([&](App&, std::stop_token) { ran = true; });
  EXPECT_FALSE(none.valid());

  App app;
  set_process_app(&app);
  std::atomic<App*> seen{nullptr};
  auto task = spawn_tracked([&](App& a, std::stop_token) { seen = &a; });
  // The task has to end before seen is read, and before app, which it holds by reference, goes out
  // of scope.
  EXPECT_TRUE(ends_within(task));
  EXPECT_EQ(seen.load(), &app);
  // Cleared while app still exists, because the process-wide pointer would otherwise outlive it.
  set_process_app(nullptr);
  EXPECT_FALSE(ran.load());
}

TEST(RunningFlags, OnlyTheFirstClaimStartsAWorkerUntilReleasedOrCleared) {
  // The flags are shared by the whole process, so claims left by earlier tests have to go first.
  running_flags_clear();
  EXPECT_TRUE(running_flag_claim(Worker::SearchIndexer));
  EXPECT_FALSE(running_flag_claim(Worker::SearchIndexer));
  EXPECT_TRUE(running_flag_claim(Worker::AiQueueWorker)) << "flags are per worker";
  running_flag_release(Worker::SearchIndexer);
  EXPECT_TRUE(running_flag_claim(Worker::SearchIndexer));
  running_flags_clear();
  for (Worker w : {Worker::SearchIndexer, Worker::HeadersHistoryLoader, Worker::HistoryBodyLoader,
                   Worker::AutoHistoryLoader, Worker::AiQueueWorker, Worker::BillReader}) {
    EXPECT_FALSE(running_flag_set(w));
  }
}

}  // namespace
}  // namespace torvelle
