#include "runtime/task.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace torvelle::runtime {
namespace detail {

struct TaskState {
  std::stop_source stop;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  bool failed = false;
};

struct Job {
  std::unique_ptr<TaskBody> body;
  std::shared_ptr<TaskState> state;
  int cls = 0;  // 0 task, 1 blocking
};

// Shared by the pool object and its workers, so a worker that outlives the pool's destructor
// by a few instructions still touches live memory. Everything below `m` is guarded by it.
struct PoolState {
  explicit PoolState(TaskPoolLimits l) : limits(l) {}

  const TaskPoolLimits limits;
  std::mutex m;
  std::condition_variable work_cv;   // idle workers wait here
  std::condition_variable exit_cv;   // the destructor waits here for the last worker
  std::deque<Job> ready;             // admitted under their cap, waiting for a worker
  std::deque<Job> waiting[2];        // beyond their class's cap, in submission order
  std::size_t admitted[2] = {0, 0};  // ready or running, per class
  std::list<std::shared_ptr<TaskState>> running;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closing = false;
};

}  // namespace detail

namespace {

using detail::Job;
using detail::PoolState;
using detail::TaskState;

void mark_finished(TaskState& st, bool failed) {
  {
    std::lock_guard lock(st.m);
    st.finished = true;
    st.failed = failed;
  }
  st.cv.notify_all();
}

void run_job(Job& job) {
  TaskState& st = *job.state;
  bool failed = false;
  if (!st.stop.stop_requested()) {
    try {
      job.body->run(st.stop.get_token());
    } catch (...) {
      failed = true;
    }
  }
  // The captures go before anyone can see the task finished: join() means they are gone.
  job.body.reset();
  mark_finished(st, failed);
}

void worker_main(std::shared_ptr<PoolState> p) {
  pthread_setname_np(pthread_self(), "tv-worker");
  std::unique_lock lock(p->m);
  for (;;) {
    if (!p->ready.empty()) {
      Job job = std::move(p->ready.front());
      p->ready.pop_front();
      auto slot = p->running.insert(p->running.end(), job.state);
      lock.unlock();
      run_job(job);
      lock.lock();
      p->running.erase(slot);
      --p->admitted[job.cls];
      auto& waiting = p->waiting[job.cls];
      if (!waiting.empty() && !p->closing) {
        // The freed place goes to the oldest task of the same class; this worker takes it next.
        p->ready.push_back(std::move(waiting.front()));
        waiting.pop_front();
        ++p->admitted[job.cls];
      }
      continue;
    }
    if (p->closing) break;
    ++p->idle;
    bool woken =
        p->work_cv.wait_for(lock, p->limits.idle_timeout, [&] { return !p->ready.empty() || p->closing; });
    --p->idle;
    if (!woken) break;
  }
  --p->threads;
  p->exit_cv.notify_all();
}

}  // namespace

void TaskHandle::abort() const {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->m);
  return state_->finished;
}

void TaskHandle::join() const {
  if (!state_) return;
  std::unique_lock lock(state_->m);
  state_->cv.wait(lock, [&] { return state_->finished; });
}

bool TaskHandle::failed() const {
  if (!state_) return false;
  std::lock_guard lock(state_->m);
  return state_->failed;
}

TaskPool::TaskPool(TaskPoolLimits limits) : state_(std::make_shared<PoolState>(limits)) {}

TaskPool::~TaskPool() {
  std::vector<Job> dropped;
  std::vector<std::shared_ptr<TaskState>> running;
  {
    std::lock_guard lock(state_->m);
    state_->closing = true;
    for (auto* queue : {&state_->ready, &state_->waiting[0], &state_->waiting[1]}) {
      for (Job& job : *queue) dropped.push_back(std::move(job));
      queue->clear();
    }
    running.assign(state_->running.begin(), state_->running.end());
  }
  state_->work_cv.notify_all();
  // Outside the lock: stop callbacks are the tasks' code and may call back into the pool.
  for (auto& st : running) st->stop.request_stop();
  for (Job& job : dropped) {
    job.state->stop.request_stop();
    job.body.reset();
    mark_finished(*job.state, false);
  }
  std::unique_lock lock(state_->m);
  state_->exit_cv.wait(lock, [&] { return state_->threads == 0; });
}

TaskHandle TaskPool::submit(std::unique_ptr<detail::TaskBody> body, bool blocking) {
  auto state = std::make_shared<TaskState>();
  Job job{std::move(body), state, blocking ? 1 : 0};
  PoolState& p = *state_;
  std::unique_lock lock(p.m);
  if (p.closing) {
    lock.unlock();
    job.body.reset();
    mark_finished(*state, false);
    return TaskHandle(std::move(state));
  }
  std::size_t cap = blocking ? p.limits.blocking : p.limits.tasks;
  if (p.admitted[job.cls] >= cap) {
    p.waiting[job.cls].push_back(std::move(job));
    return TaskHandle(std::move(state));
  }
  ++p.admitted[job.cls];
  p.ready.push_back(std::move(job));
  if (p.idle >= p.ready.size()) {
    p.work_cv.notify_one();
    return TaskHandle(std::move(state));
  }
  ++p.threads;
  try {
    std::thread(worker_main, state_).detach();
  } catch (const std::system_error&) {
    // No thread now (resource limits): the task stays ready for the next worker that frees up
    // or is started by a later spawn.
    --p.threads;
  }
  return TaskHandle(std::move(state));
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(state_->m);
  return state_->threads;
}

std::size_t TaskPool::queued() const {
  std::lock_guard lock(state_->m);
  return state_->waiting[0].size() + state_->waiting[1].size();
}

TaskPool& task_pool() {
  static TaskPool* pool = new TaskPool();
  return *pool;
}

}  // namespace torvelle::runtime
