// The AI queue worker: started on demand (after a sync, after tickets are queued, after the AI
// settings change), at most one per process through its running flag. A run takes, in turn, the
// oldest queued job, else the ticket the automatic pick finds, else one triage message, one item
// at a time under the AI job lock, and reports each to the item hook. It ends when nothing is
// left, after 25 background passes (queue jobs are not counted), or on a failure no further
// request can overcome (no key, key rejected, daily limit, configuration), which also fails
// every queued job. The queue task re-checks for queued rows after each run, unless the run's
// queue bookkeeping failed (a read-only or full database would otherwise start run after run).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/assess/assess.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

inline constexpr int kAiBackgroundPasses = 25;

using ItemHook = std::function<void(std::int64_t id, const AiResult<AssessOutcome>& outcome)>;

struct AiWorkerInput {
  store::Store* store = nullptr;
  ProviderResolver resolver;
  std::span<const std::chrono::seconds> waits = kAiRetryWaits;
  ItemHook hook;
  int background_passes = kAiBackgroundPasses;
};

struct AiRunReport {
  int items = 0;
  bool stopped = false;            // ended on a stopping failure
  bool queue_step_failed = false;  // a found job could not be marked 'running'
};

// The automatic pick's SELECT with the run's handled tickets (?1 the current time).
std::string ai_auto_pick_sql(const std::vector<std::int64_t>& handled);
bool ai_failure_stops_run(const AiError& failure);

AiRunReport ai_worker_run(const AiWorkerInput& input, std::stop_token stop = {});

// Starts the queue task unless one exists, for the process application's Store only. Any
// thread; never waits.
void ai_worker_ensure(store::Store& store);
// The queue task body (exposed for tests): runs until no further run is due.
void ai_queue_task(store::Store& store, const ItemHook& hook, const ProviderResolver& resolver,
                   std::span<const std::chrono::seconds> waits, std::stop_token stop);
// The hook of the running program: "mail-changed" with the tray refresh, then "ai-queue".
ItemHook ai_default_item_hook(store::Store& store);

// ---- queue status view -----------------------------------------------------------------------

struct AiQueueItem {
  std::int64_t ticket_id = 0;
  std::string state;
  std::optional<std::string> error;
};
struct AiQueueStatus {
  std::int64_t queued = 0;
  std::int64_t running = 0;
  std::int64_t done = 0;
  std::int64_t failed = 0;  // 'failed' and any unknown state
  std::vector<AiQueueItem> items;
};
Result<AiQueueStatus> ai_queue_status_read(store::Connection& conn);
std::string ai_queue_status_json(const AiQueueStatus& status);

}  // namespace torvelle::ai
