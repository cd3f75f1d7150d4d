// batch_pipeline_run: batches committed in fetch order, the first failure in batch order with
// everything before it committed and nothing after it, an early end, and the bounds on the
// batches and bytes in memory at once. The cores the pipelines count are those the process may run on.
#include "sync/batch_pipeline.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvelle::sync {
namespace {

struct PipelineRun {
  Status result;
  std::vector<std::size_t> committed;
  std::size_t fetched = 0;
  int most_alive = 0;
};

// 20 batches; a stage named by `fail` fails at batch `at`; `stop_at` makes fetch end early.
// `batch_bytes` is what each fetched batch weighs (none when 0).
PipelineRun run(std::string_view fail, std::size_t at, std::size_t stop_at = 1000, bool slow_commit = false,
                std::size_t batch_bytes = 0) {
  PipelineRun out;
  std::atomic<int> alive{0};
  std::atomic<int> most{0};
  auto born = [&] { most = std::max(most.load(), ++alive); };
  std::function<Result<std::optional<int>>(std::size_t)> fetch = [&](std::size_t i) -> Result<std::optional<int>> {
    if (i == stop_at) return std::optional<int>();
    ++out.fetched;
    if (fail == "fetch" && i == at) return AppError::msg("fetch failed");
    born();
    return std::optional<int>(static_cast<int>(i));
  };
  std::function<Result<std::string>(std::size_t, int&&)> prepare = [&](std::size_t i,
                                                                        int&& v) -> Result<std::string> {
    if (fail == "prepare" && i == at) {
      --alive;
      return AppError::msg("prepare failed");
    }
    return std::to_string(v);
  };
  std::function<Status(std::size_t, std::string&)> commit = [&](std::size_t i, std::string& v) -> Status {
    if (slow_commit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --alive;
    if (fail == "commit" && i == at) return AppError::msg("commit failed");
    EXPECT_EQ(v, std::to_string(i));
    out.committed.push_back(i);
    return {};
  };
  std::function<std::size_t(const int&)> weigh;
  if (batch_bytes) weigh = [&](const int&) { return batch_bytes; };
  out.result = batch_pipeline_run(20, fetch, prepare, commit, weigh);
  out.most_alive = most;
  return out;
}

std::vector<std::size_t> first(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(BatchPipeline, CommitsInOrderAndStopsAtTheFirstFailureInBatchOrder) {
  struct Case {
    std::string_view fail;
    std::size_t at;
    std::size_t committed;
    std::string error;
  } cases[] = {
      {"", 0, 20, ""},
      {"fetch", 0, 0, "fetch failed"},
      {"fetch", 7, 7, "fetch failed"},
      {"prepare", 5, 5, "prepare failed"},
      {"commit", 3, 3, "commit failed"},
      {"commit", 19, 19, "commit failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fail) + " at " + std::to_string(c.at));
    PipelineRun r = run(c.fail, c.at);
    EXPECT_EQ(r.committed, first(c.committed));
    if (c.error.empty()) {
      EXPECT_TRUE(r.result.ok());
    } else {
      ASSERT_FALSE(r.result.ok());
      EXPECT_EQ(error_display(r.result.error()), c.error);
    }
    // A failed stage stops the requests within the few batches already under way.
    if (c.fail == "commit" || c.fail == "prepare") {
      EXPECT_LE(r.fetched, c.at + kBatchesInFlight);
    }
  }
}

TEST(BatchPipeline, AnEarlyEndCommitsWhatWasFetched) {
  PipelineRun r = run("", 0, 6);
  EXPECT_TRUE(r.result.ok());
  EXPECT_EQ(r.committed, first(6));
  EXPECT_EQ(r.fetched, 6u);
}

TEST(BatchPipeline, BatchesInMemoryBehindASlowCommitStayWithinTheirPlacesAndBytes) {
  struct Case {
    std::size_t batch_bytes;
    int most;
  } cases[] = {
      {0, static_cast<int>(kBatchesInFlight)},
      {kBytesInFlight / 4, 4},      // the fourth reaches the bound
      {kBytesInFlight / 2 + 1, 2},  // the second passes it
      {kBytesInFlight * 2, 1},      // one batch beyond the bound alone still goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bytes " + std::to_string(c.batch_bytes));
    PipelineRun r = run("", 0, 1000, true, c.batch_bytes);
    EXPECT_TRUE(r.result.ok());
    EXPECT_EQ(r.committed, first(20));
    EXPECT_LE(r.most_alive, c.most);
    if (c.most > 1) {
      EXPECT_GE(r.most_alive, 2);  // the stages did overlap
    }
  }
}

// Batch `held` is read only once the batch after it has been read, which only preparing side by
// side gets past; with `fail`, the held batch then fails. Commits stay in batch order either way,
// and nothing after a failed batch is committed although later batches were read first.
TEST(BatchPipeline, BatchesAreReadSideBySideAndStillCommittedInOrder) {
  struct Case {
    std::size_t held;
    bool fail;
    std::size_t committed;
  } cases[] = {{0, false, 12}, {4, false, 12}, {2, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("held " + std::to_string(c.held) + (c.fail ? ", failing" : ""));
    std::mutex mutex;
    std::condition_variable changed;
    bool after_read = false;
    bool overtaken = false;
    std::vector<std::size_t> committed;
    std::function<Result<std::optional<int>>(std::size_t)> fetch = [](std::size_t i) -> Result<std::optional<int>> {
      return std::optional<int>(static_cast<int>(i));
    };
    std::function<Result<int>(std::size_t, int&&)> prepare = [&](std::size_t i, int&& v) -> Result<int> {
      std::unique_lock lock(mutex);
      if (i == c.held) {
        overtaken = changed.wait_for(lock, std::chrono::seconds(20), [&] { return after_read; });
        if (c.fail) return AppError::msg("prepare failed");
      } else if (i == c.held + 1) {
        after_read = true;
        changed.notify_all();
      }
      return v;
    };
    std::function<Status(std::size_t, int&)> commit = [&](std::size_t i, int& v) -> Status {
      EXPECT_EQ(v, static_cast<int>(i));
      committed.push_back(i);
      return {};
    };
    Status r = batch_pipeline_run(12, fetch, prepare, commit);
    EXPECT_TRUE(overtaken);
    EXPECT_EQ(committed, first(c.committed));
    EXPECT_EQ(r.ok(), !c.fail);
  }
}

TEST(BatchPipeline, NoBatchesRunsNothing) {
  int calls = 0;
  std::function<Result<std::optional<int>>(std::size_t)> fetch = [&](std::size_t) -> Result<std::optional<int>> {
    ++calls;
    return std::optional<int>(1);
  };
  std::function<Result<int>(std::size_t, int&&)> prepare = [](std::size_t, int&& v) -> Result<int> { return v; };
  std::function<Status(std::size_t, int&)> commit = [](std::size_t, int&) -> Status { return {}; };
  EXPECT_TRUE(batch_pipeline_run(0, fetch, prepare, commit).ok());
  EXPECT_EQ(calls, 0);
}

// A process allowed on fewer cores than the machine has (a container, taskset) counts only
// those: counting the machine's let eight extraction children queue for three cores.
TEST(BatchPipeline, UsableCoresFollowTheProcessAffinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &one);
      break;
    }
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(100);
    _exit(static_cast<int>(std::min<std::size_t>(usable_cores(), 99)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace torvelle::sync
