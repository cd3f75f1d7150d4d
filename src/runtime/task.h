// Tasks: the core's runtime for background loops, spawned commands and blocking work.
//
// spawn(fn) runs fn(std::stop_token) (or fn()) on a worker thread of the process pool and returns
// a TaskHandle. The pool is elastic: a task takes an idle worker or a new thread, up to a cap;
// beyond the cap tasks queue in order; workers idle for a while retire. Our tasks block their
// thread while they wait (there are no coroutines), so the cap is high.
//
// spawn_blocking(fn) is for long CPU- or database-heavy work (model conversion, MCP tool calls,
// name resolution). It runs on the same threads but is admitted under a separate, lower cap, so a
// burst of heavy work queues behind its own cap instead of taking every thread from the loops
// and commands, and a crowd of waiting loops cannot keep heavy work from starting either.
//
// Stopping is cooperative: TaskHandle::abort() requests the task's stop token, and the task ends
// at its next wait (every wait in runtime/ takes the token). A task aborted before it started
// never runs. Dropping a handle detaches the task: it runs on and nobody waits for it. An exception
// that escapes a task is caught, the task counts as finished and the worker goes on.
//
// Everything here may be called from any thread. TaskHandle is a cheap shared handle; copies
// refer to the same task. Never join() a task from inside itself, and do not have a task wait for
// another task of its own class: at the class's cap the second one queues behind the first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace torvelle::runtime {

namespace detail {

class TaskBody {
 public:
  virtual ~TaskBody() = default;
  virtual void run(std::stop_token stop) = 0;
};

template <class F>
class TaskBodyOf final : public TaskBody {
 public:
  explicit TaskBodyOf(F&& f) : f_(std::move(f)) {}
  explicit TaskBodyOf(const F& f) : f_(f) {}
  void run(std::stop_token stop) override {
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      std::invoke(f_, std::move(stop));
    } else {
      std::invoke(f_);
    }
  }

 private:
  F f_;
};

template <class F>
std::unique_ptr<TaskBody> make_body(F&& f) {
  using Fn = std::decay_t<F>;
  static_assert(std::is_invocable_v<Fn&, std::stop_token> || std::is_invocable_v<Fn&>,
                "a task is callable as fn(std::stop_token) or fn()");
  return std::make_unique<TaskBodyOf<Fn>>(std::forward<F>(f));
}

struct TaskState;
struct PoolState;

}  // namespace detail

class TaskHandle {
 public:
  // An empty handle: no task; abort() does nothing, is_finished() is true, join() returns.
  TaskHandle() = default;

  bool valid() const { return state_ != nullptr; }
  // Requests the task's stop. Does not wait.
  void abort() const;
  // The body has returned (or was skipped after an abort) and its captures are destroyed.
  bool is_finished() const;
  // Blocks until is_finished().
  void join() const;
  // The task's body ended by an exception.
  bool failed() const;

 private:
  friend class TaskPool;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState> state_;
};

struct TaskPoolLimits {
  std::size_t tasks = 256;    // running spawn() tasks at once
  std::size_t blocking = 64;  // running spawn_blocking() tasks at once
  // A worker with nothing to do for this long (real time) ends.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
};

class TaskPool {
 public:
  explicit TaskPool(TaskPoolLimits limits = {});
  // Aborts every task, drops the queued ones and waits for the running ones to end.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  template <class F>
  TaskHandle spawn(F&& fn) {
    return submit(detail::make_body(std::forward<F>(fn)), false);
  }
  template <class F>
  TaskHandle spawn_blocking(F&& fn) {
    return submit(detail::make_body(std::forward<F>(fn)), true);
  }

  // Worker threads alive now (for tests and diagnostics).
  std::size_t thread_count() const;
  // Tasks admitted but waiting for their cap.
  std::size_t queued() const;

 private:
  TaskHandle submit(std::unique_ptr<detail::TaskBody> body, bool blocking);

  std::shared_ptr<detail::PoolState> state_;
};

// The process pool, made on first use and never destroyed (detached tasks may outlive main).
TaskPool& task_pool();

template <class F>
TaskHandle spawn(F&& fn) {
  return task_pool().spawn(std::forward<F>(fn));
}
template <class F>
TaskHandle spawn_blocking(F&& fn) {
  return task_pool().spawn_blocking(std::forward<F>(fn));
}

}  // namespace torvelle::runtime
