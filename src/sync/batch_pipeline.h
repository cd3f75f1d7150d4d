// A three-stage pipeline for the batches of a folder fetch: the calling thread (which owns the
// IMAP session) fetches batch after batch; a prepare stage reads what came (parsing, text
// extraction; no Store lock, no network); a commit stage stores each batch under the Store lock.
// While one batch is stored the next ones are prepared and the one after them is already
// requested.
//
// Several batches are prepared side by side (kPrepareWorkers threads): the reading of a batch
// waits mostly for its attachment-extraction children, so one batch at a time left the cores
// idle between them. Batches are still committed strictly in fetch order. A batch takes one of
// kBatchesInFlight places before it is requested and gives it back once it is committed, and
// while the batches in flight hold kBytesInFlight bytes or more (as `weigh` counts a fetched
// one) the next is not requested until one is committed: at most twelve batches, and the bytes
// bound plus one batch, are in memory at once whatever the folder size. Failures
// keep the order of the serial loop (fetch, read, store, then the next): the first failure in
// batch order is returned, every batch before it is committed, and nothing after it is. A failed
// stage stops the fetching before the next request. `fetch` returning none ends the run early
// without an error (a cancelled history load); what was fetched before is still committed.
//
// The stages run on threads of their own for the length of the call, not on the task pool: the
// caller waits for them, and a waiting caller must never depend on a pool task that may not have
// started yet.
//
// Every pipeline of the process adds what its stages spent working and waiting to
// pipeline_times(), which benchmarks read to see which stage bounds a run.
//
// Also here: parallel_for, with which a prepare stage spreads the parsing of a batch over the
// task pool, and core_slot_run, which keeps the extraction children of every pipeline of the
// process below one per core it may run on.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "runtime/task.h"

namespace torvelle::sync {

// Twelve places rather than five: a batch whose documents go to an extraction child is read for
// far longer than the committer takes per batch, and five places left the committer waiting for
// it (bench/sync_incremental's 20,000 messages: the committer waited 0.54-0.62 s against
// 0.05-0.11 s, the run took 5.80-6.19 s against 5.28-5.64 s). The bytes bound keeps twelve
// batches of large messages from taking twelve times 20 of them.
inline constexpr std::size_t kBatchesInFlight = 12;
inline constexpr std::size_t kBytesInFlight = 64u << 20;
inline constexpr std::size_t kPrepareWorkers = 4;

// The cores this process may run on (its CPU affinity, which containers and taskset narrow),
// at least 1. std::thread::hardware_concurrency() counts every core of the machine: on three
// allowed cores of eight it let eight extraction children and eight parsers queue for three.
inline std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// What the stages of every pipeline of the process spent, summed, in seconds: the fetching (the
// network thread), its waits for a place in flight, the reading of batches (every preparer), the
// committing, and the committer's waits for the next batch in order.
struct PipelineTimes {
  double fetch_s = 0, fetch_wait_s = 0, prepare_s = 0, commit_s = 0, commit_wait_s = 0;
};

namespace pipeline_detail {

struct StageClocks {
  std::atomic<std::int64_t> fetch{0}, fetch_wait{0}, prepare{0}, commit{0}, commit_wait{0};
};
inline StageClocks& stage_clocks() {
  static StageClocks clocks;
  return clocks;
}
// Adds the time since `from` to `to` and returns now.
inline std::chrono::steady_clock::time_point stage_add(std::atomic<std::int64_t>& to,
                                                      std::chrono::steady_clock::time_point from) {
  const auto now = std::chrono::steady_clock::now();
  to += std::chrono::duration_cast<std::chrono::nanoseconds>(now - from).count();
  return now;
}

// What the stages share, under one mutex: the places taken, the fetched batches not yet taken by
// a preparer, the prepared ones (or their failure) by batch number, and where the run ends.
template <class Raw, class Ready>
struct PipelineState {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_flight = 0;
  std::size_t bytes_in_flight = 0;
  std::map<std::size_t, std::size_t> weights;  // of the fetched batches not yet committed
  std::deque<std::pair<std::size_t, Raw>> fetched;
  std::map<std::size_t, Result<Ready>> prepared;
  std::size_t fetch_end = SIZE_MAX;     // the first batch that was not fetched, once known
  std::size_t first_failed = SIZE_MAX;  // the first batch whose reading failed
  bool cancelled = false;               // the committer stopped: nothing more is wanted
};

}  // namespace pipeline_detail

inline PipelineTimes pipeline_times() {
  auto& c = pipeline_detail::stage_clocks();
  auto s = [](const std::atomic<std::int64_t>& ns) { return static_cast<double>(ns.load()) / 1e9; };
  return {s(c.fetch), s(c.fetch_wait), s(c.prepare), s(c.commit), s(c.commit_wait)};
}

// fetch(i) -> Result<std::optional<Raw>>, prepare(i, Raw&&) -> Result<Ready>,
// commit(i, Ready&) -> Status, for i = 0 .. count - 1. prepare may run for several batches at
// once, each call on its own batch. weigh(raw), when given, gives the bytes a fetched batch holds.
template <class Raw, class Ready>
Status batch_pipeline_run(std::size_t count, const std::function<Result<std::optional<Raw>>(std::size_t)>& fetch,
                          const std::function<Result<Ready>(std::size_t, Raw&&)>& prepare,
                          const std::function<Status(std::size_t, Ready&)>& commit,
                          const std::function<std::size_t(const Raw&)>& weigh = {}) {
  pipeline_detail::PipelineState<Raw, Ready> st;
  // Each written by its own stage only, read after the joins.
  std::optional<AppError> fetch_error, prepare_error, commit_error;
  auto& clocks = pipeline_detail::stage_clocks();

  auto prepare_loop = [&] {
    std::unique_lock lock(st.mutex);
    while (true) {
      st.changed.wait(lock, [&] { return st.cancelled || !st.fetched.empty() || st.fetch_end != SIZE_MAX; });
      if (st.cancelled || st.fetched.empty()) return;
      auto item = std::move(st.fetched.front());
      st.fetched.pop_front();
      // Behind a failed batch nothing is committed: drop it unread.
      if (item.first > st.first_failed) continue;
      lock.unlock();
      const auto began = std::chrono::steady_clock::now();
      Result<Ready> ready = prepare(item.first, std::move(item.second));
      pipeline_detail::stage_add(clocks.prepare, began);
      lock.lock();
      if (!ready.ok()) st.first_failed = std::min(st.first_failed, item.first);
      st.prepared.emplace(item.first, std::move(ready));
      st.changed.notify_all();
    }
  };
  const std::size_t workers = std::min(kPrepareWorkers, std::max<std::size_t>(count, 1));
  std::vector<std::thread> preparers;
  preparers.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) preparers.emplace_back(prepare_loop);

  std::thread committer([&] {
    std::unique_lock lock(st.mutex);
    for (std::size_t next = 0;; ++next) {
      auto began = std::chrono::steady_clock::now();
      st.changed.wait(lock, [&] { return st.prepared.contains(next) || next >= st.fetch_end; });
      began = pipeline_detail::stage_add(clocks.commit_wait, began);
      auto found = st.prepared.find(next);
      if (found == st.prepared.end()) break;  // nothing more was fetched
      Result<Ready> ready = std::move(found->second);
      st.prepared.erase(found);
      if (!ready.ok()) {
        prepare_error = std::move(ready).error();
        break;
      }
      lock.unlock();
      Status stored = commit(next, *ready);
      pipeline_detail::stage_add(clocks.commit, began);
      lock.lock();
      if (!stored.ok()) {
        commit_error = std::move(stored).error();
        break;
      }
      --st.in_flight;
      if (auto w = st.weights.find(next); w != st.weights.end()) {
        st.bytes_in_flight -= w->second;
        st.weights.erase(w);
      }
      st.changed.notify_all();
    }
    st.cancelled = true;
    st.changed.notify_all();
  });

  std::size_t i = 0;
  for (; i < count; ++i) {
    auto began = std::chrono::steady_clock::now();
    {
      std::unique_lock lock(st.mutex);
      st.changed.wait(lock, [&] {
        return st.cancelled || st.first_failed != SIZE_MAX ||
               (st.in_flight < kBatchesInFlight && (st.in_flight == 0 || st.bytes_in_flight < kBytesInFlight));
      });
      if (st.cancelled || st.first_failed != SIZE_MAX) break;
      ++st.in_flight;
    }
    began = pipeline_detail::stage_add(clocks.fetch_wait, began);
    auto raw = fetch(i);
    pipeline_detail::stage_add(clocks.fetch, began);
    if (!raw.ok()) fetch_error = std::move(raw).error();
    if (!raw.ok() || !*raw) break;
    const std::size_t bytes = weigh ? weigh(**raw) : 0;
    std::lock_guard lock(st.mutex);
    if (bytes) {
      st.weights.emplace(i, bytes);
      st.bytes_in_flight += bytes;
    }
    st.fetched.emplace_back(i, std::move(**raw));
    st.changed.notify_all();
  }
  {
    std::lock_guard lock(st.mutex);
    st.fetch_end = i;
    st.changed.notify_all();
  }
  for (auto& t : preparers) t.join();
  committer.join();
  // The committer stops at the first failure in batch order; a fetch failure lies after every
  // batch that was fetched, and a failed read before any later failed commit.
  if (prepare_error) return std::move(*prepare_error);
  if (commit_error) return std::move(*commit_error);
  if (fetch_error) return std::move(*fetch_error);
  return {};
}

// Runs fn(0) .. fn(n - 1), spread over helper tasks and the calling thread. The caller takes
// items itself and never waits for a helper that has not started, so it cannot stall behind
// busy workers even when it runs on one of them.
template <class F>
void parallel_for(std::size_t n, F fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  const std::size_t cores = usable_cores();
  const std::size_t helpers = std::min<std::size_t>({n > 0 ? n - 1 : 0, cores - 1, 7});
  std::vector<runtime::TaskHandle> tasks;
  tasks.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) tasks.push_back(runtime::spawn_blocking(work));
  work();
  for (auto& t : tasks) t.abort();  // one that has not started yet never runs
  for (auto& t : tasks) t.join();
}

// The calls core_slot_run lets in at once: one per core the process may run on, less the one
// that the batch commits, the network and the parsing need, at least one. Children starting side
// by side slow each other down (a start is mostly loading and page faults): on three cores, three
// at a time cost about 85 ms of CPU each against 60 ms for two, and a sync of 20,000 messages took
// 36 s instead of 28 s.
inline std::size_t core_slot_count() { return std::max<std::size_t>(1, usable_cores() - 1); }

// Runs fn() once fewer than core_slot_count() calls are inside, across the whole process: the
// attachment-extraction children of several batches and loaders would otherwise start more
// processes than there are cores, and each start is mostly kernel work that only queues.
// The slots live outside the template: statics of a function template belong to each of its
// instantiations, so every caller would have counted only its own calls.
namespace pipeline_detail {
struct CoreSlots {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t inside = 0;
};
inline CoreSlots& core_slots() {
  static CoreSlots slots;
  return slots;
}
}  // namespace pipeline_detail

template <class F>
auto core_slot_run(F&& fn) {
  auto& slots = pipeline_detail::core_slots();
  const std::size_t cores = core_slot_count();
  {
    std::unique_lock lock(slots.mutex);
    slots.freed.wait(lock, [&] { return slots.inside < cores; });
    ++slots.inside;
  }
  struct Leave {
    pipeline_detail::CoreSlots& slots;
    ~Leave() {
      std::lock_guard lock(slots.mutex);
      --slots.inside;
      slots.freed.notify_one();
    }
  } leave{slots};
  return fn();
}

}  // namespace torvelle::sync
