// A three-stage pipeline for the batches of a folder fetch: the calling thread (which owns the
// IMAP session) fetches batch after batch; a prepare stage reads what came (parsing, text
// extraction; no Store lock, no network); a commit stage stores each batch under the Store lock.
// While one batch is stored the next is prepared and the one after it is already requested.
//
// Batches are committed strictly in fetch order. Each hand-off holds at most one batch, so at
// most five batches are in memory at once whatever the folder size. Failures keep the order of
// the serial loop (fetch, read, store, then the next): the first failure in batch order is
// returned, every batch before it is committed, and nothing after it is. A failed stage stops the
// fetching before the next request. `fetch` returning none ends the run early without an error
// (a cancelled history load); what was fetched before is still committed.
//
// The stages run on two threads of their own for the length of the call, not on the task pool:
// the caller waits for them, and a waiting caller must never depend on a pool task that may not
// have started yet.
//
// Also here: parallel_for, with which a prepare stage spreads the parsing of a batch over the
// task pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "runtime/task.h"

namespace torvelle::sync {

namespace pipeline_detail {

// A bounded FIFO between two stages. close(): no more pushes, the rest is still popped.
// cancel(): everything queued is dropped and both sides stop.
template <class T>
class Handoff {
 public:
  explicit Handoff(std::size_t capacity) : capacity_(capacity) {}

  bool push(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < capacity_ || cancelled_; });
    if (cancelled_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || closed_ || cancelled_; });
    if (cancelled_ || queue_.empty()) return std::nullopt;
    std::optional<T> out(std::move(queue_.front()));
    queue_.pop_front();
    changed_.notify_all();
    return out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    queue_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace pipeline_detail

// fetch(i) -> Result<std::optional<Raw>>, prepare(i, Raw&&) -> Result<Ready>,
// commit(i, Ready&) -> Status, for i = 0 .. count - 1.
template <class Raw, class Ready>
Status batch_pipeline_run(std::size_t count, const std::function<Result<std::optional<Raw>>(std::size_t)>& fetch,
                          const std::function<Result<Ready>(std::size_t, Raw&&)>& prepare,
                          const std::function<Status(std::size_t, Ready&)>& commit) {
  pipeline_detail::Handoff<std::pair<std::size_t, Raw>> fetched(1);
  pipeline_detail::Handoff<std::pair<std::size_t, Ready>> prepared(1);
  std::optional<AppError> prepare_error, commit_error;  // each written by its own stage only

  std::thread preparer([&] {
    while (auto item = fetched.pop()) {
      auto ready = prepare(item->first, std::move(item->second));
      if (!ready.ok()) {
        prepare_error = std::move(ready).error();
        fetched.cancel();
        break;
      }
      if (!prepared.push({item->first, std::move(ready).value()})) break;
    }
    prepared.close();
  });
  std::thread committer([&] {
    while (auto item = prepared.pop()) {
      Status stored = commit(item->first, item->second);
      if (!stored.ok()) {
        commit_error = std::move(stored).error();
        prepared.cancel();
        fetched.cancel();
        break;
      }
    }
  });

  std::optional<AppError> fetch_error;
  for (std::size_t i = 0; i < count; ++i) {
    auto raw = fetch(i);
    if (!raw.ok()) {
      fetch_error = std::move(raw).error();
      break;
    }
    if (!*raw) break;
    if (!fetched.push({i, std::move(**raw)})) break;
  }
  fetched.close();
  preparer.join();
  committer.join();
  // A later stage fails only on an earlier batch than the stages before it were working on.
  if (commit_error) return std::move(*commit_error);
  if (prepare_error) return std::move(*prepare_error);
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
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({n > 0 ? n - 1 : 0, cores - 1, 7});
  std::vector<runtime::TaskHandle> tasks;
  tasks.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) tasks.push_back(runtime::spawn_blocking(work));
  work();
  for (auto& t : tasks) t.abort();  // one that has not started yet never runs
  for (auto& t : tasks) t.join();
}

}  // namespace torvelle::sync
