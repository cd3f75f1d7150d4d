/*
 * Works through AI assessments in the background and reports on the queue. ai_worker_ensure claims
 * the process-wide running flag and spawns ai_queue_task, which calls ai_worker_run again while
 * more work is due. A queued job moves through the ai_queue table from 'queued' to 'running' and
 * then to 'done' or 'failed', while automatic picks and triage messages have no such row written
 * here. The Store lock is released before each assessment starts, so a queue job carries the Store
 * generation of its pick and is recorded only if that generation still holds.
 */
#include "ai/worker.h"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

#include "ai/assess/input.h"
#include "ai/assessed_notify.h"
#include "ai/assess/triage.h"
#include "lib/mail_changed.h"
#include "diag/diag.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/json_fwd.h"
#include "lib/tasks.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::ai {

// Picks one open ticket of an account in automatic mode that has at least one incoming message and
// is neither handled in this run nor waiting or running in the queue. A ticket without an ai_state
// row passes the failure pause through the LEFT JOIN's NULL. With ai_skip_read_elsewhere set, the
// newest incoming message decides alone: if it was read elsewhere, the ticket is left out.
std::string ai_auto_pick_sql(const std::vector<std::int64_t>& handled) {
  // The same count expression serves each comparison, so the numbers stay comparable. For example,
  // a ticket the AI assessed at 2 incoming messages becomes eligible when the count reaches 3; a
  // proposal stored with incoming_count 3 then takes it out again until a fourth arrives.
  const std::string count = std::string(kIncomingCountExpr);
  // The plain column tests come first and repeat the index's condition (open, never assessed or
  // last assessed by the AI), so the tickets are walked through tickets_ai_pick newest first and
  // the per-ticket counts over messages run only for the few that pass them. CROSS JOIN keeps
  // tickets the outer loop: with the account outside, every candidate would be evaluated and
  // sorted before the first row came out.
  return "SELECT t.id FROM tickets t\n"
         "CROSS JOIN accounts a ON a.id = t.account_id\n"
         "LEFT JOIN ai_state s ON s.ticket_id = t.id\n"
         "WHERE t.status != 'closed' AND (t.assessed_by = 'ai' OR (t.priority = 0 AND t.assessed_by = ''))\n"
         "AND a.ai_enabled = 1 AND a.ai_mode = 'auto'\n"
         "AND t.id NOT IN (" + id_list_sql(handled) + ")\n"
         "AND t.id NOT IN (SELECT q.ticket_id FROM ai_queue q WHERE q.state IN ('queued', 'running'))\n"
         "AND (s.error_at IS NULL OR s.error_at < ?1 - " + std::to_string(kAiFailurePause) + ")\n"
         "AND (SELECT " + count + " FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0) > 0\n"
         "AND ((t.priority = 0 AND t.assessed_by = '')\n"
         "OR (t.assessed_by = 'ai' AND (SELECT " + count +
         " FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0) > coalesce(s.incoming_count, 0)))\n"
         "AND NOT EXISTS (SELECT 1 FROM ai_proposals p WHERE p.ticket_id = t.id\n"
         "AND p.incoming_count >= (SELECT " + count + " FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0))\n"
         "AND NOT (a.ai_skip_read_elsewhere = 1 AND coalesce((SELECT m.read_elsewhere FROM messages m WHERE "
         "m.ticket_id = t.id AND m.outgoing = 0 ORDER BY m.date DESC, m.id DESC LIMIT 1), 0) = 1)\n"
         "ORDER BY t.last_message_at DESC LIMIT 1";
}

// Failures of other kinds concern a single item, and the run goes on to the next one.
bool ai_failure_stops_run(const AiError& failure) {
  return failure.kind == AiErrorKind::NoKey || failure.kind == AiErrorKind::KeyRejected ||
         failure.kind == AiErrorKind::DailyLimit || failure.kind == AiErrorKind::Config;
}

namespace {

// Set by ai_worker_ensure when a worker already exists: new work (a sync's intake, changed
// settings) may have arrived after the running worker's picks found nothing, so that worker
// runs once more before it ends instead of leaving the work to the next trigger.
std::atomic<bool> g_rerun{false};

// A set ticket means its row is already marked 'running'. With no ticket, mark_failed tells a job
// that was found but could not be marked from a queue that gave nothing, be it empty or
// unreadable.
struct QueuePick {
  std::optional<std::int64_t> ticket;
  bool mark_failed = false;
  std::uint64_t generation = 0;
};

// The SELECT and the UPDATE share one hold of the lock, so no other holder can change the row
// between them. Jobs queued in the same second go by ticket id. The generation is read under that
// same hold, which ties the job to the profile it came from.
QueuePick queue_pick(store::Store& store) {
  QueuePick out;
  auto guard = store::store_lock(store);
  if (!guard) return out;
  out.generation = guard->generation();
  auto id = store::query_optional<std::int64_t>(
      guard->conn(), "SELECT ticket_id FROM ai_queue WHERE state = 'queued' ORDER BY queued_at, ticket_id LIMIT 1");
  if (!id || !*id) return out;
  auto marked = store::execute(guard->conn(), "UPDATE ai_queue SET state = 'running' WHERE ticket_id = ?1", **id);
  if (!marked) {
    out.mark_failed = true;
    return out;
  }
  out.ticket = **id;
  return out;
}

// The account may have been switched off since the ticket was queued, so the setting is read again
// here. enabled starts as false, so a ticket that cannot be read leads to no request. The Store
// guard's scope ends before the wait for the job lock, which may last as long as another
// assessment.
AiResult<AssessOutcome> queue_job(const AiWorkerInput& in, std::int64_t ticket, std::uint64_t generation,
                                  std::stop_token stop, bool& aborted) {
  bool enabled = false;
  if (auto guard = store::store_relock(*in.store, generation)) {
    auto v = store::query_one<std::int64_t>(
        guard->conn(), "SELECT a.ai_enabled FROM tickets t JOIN accounts a ON a.id = t.account_id WHERE t.id = ?1",
        ticket);
    enabled = v && *v == 1;
  }
  if (!enabled)
    return AiError::provider(i18n::tr("analiza AI jest wyłączona dla tego konta", "AI analysis is off for this account"));
  auto hold = ai_job_lock().acquire(stop);
  // A stop ended the wait. The empty error only fills the return value; the caller looks at
  // aborted first and drops it.
  if (!hold) {
    aborted = true;
    return AiError::provider(std::string());
  }
  return ai_assess_ticket(*in.store, in.resolver, in.waits, ticket, stop);
}

// After a profile switch the relock fails and the result is dropped, since the same ticket id
// could belong to another ticket there. On success error is bound as NULL, which clears any
// earlier text.
void queue_job_record(store::Store& store, std::uint64_t generation, std::int64_t ticket,
                      const AiResult<AssessOutcome>& outcome) {
  auto guard = store::store_relock(store, generation);
  if (!guard) return;
  std::optional<std::string> error;
  if (!outcome) error = ai_error_text(outcome.error());
  (void)store::execute(guard->conn(), "UPDATE ai_queue SET state = ?2, error = ?3, finished_at = ?4 WHERE ticket_id = ?1",
                       ticket, std::string(outcome ? "done" : "failed"), error, runtime::clock().unix_seconds());
}

// Touches waiting rows only: the job that met the failure has already been recorded as 'failed' by
// queue_job_record.
void fail_queued(store::Store& store, const AiError& failure) {
  auto guard = store::store_lock(store);
  if (!guard) return;
  (void)store::execute(guard->conn(),
                       "UPDATE ai_queue SET state = 'failed', error = ?1, finished_at = ?2 WHERE state = 'queued'",
                       ai_error_text(failure), runtime::clock().unix_seconds());
}

}  // namespace

// The queue is asked again before every item, so a job queued during background work is taken
// next. Only background picks use up passes, and a pass counts even when it finds nothing. The two
// handled lists last for one run and keep an item that remains eligible, for instance after a
// failure, from being chosen over and over.
AiRunReport ai_worker_run(const AiWorkerInput& in, std::stop_token stop) {
  AiRunReport report;
  std::vector<std::int64_t> handled_tickets;
  std::vector<std::int64_t> handled_messages;
  int passes = 0;
  while (!stop.stop_requested()) {
    std::int64_t id = 0;
    std::optional<AiResult<AssessOutcome>> outcome;
    bool aborted = false;

    QueuePick job = queue_pick(*in.store);
    // The run still goes on to background work; the flag matters afterwards, when ai_queue_task
    // decides whether to run again.
    if (job.mark_failed) report.queue_step_failed = true;
    if (job.ticket) {
      id = *job.ticket;
      outcome.emplace(queue_job(in, id, job.generation, stop, aborted));
      if (aborted) break;
      queue_job_record(*in.store, job.generation, id, *outcome);
    } else {
      if (passes >= in.background_passes) break;
      ++passes;
      std::optional<std::int64_t> ticket;
      {
        // This block releases the Store lock before the job lock is awaited and the assessment
        // starts.
        auto guard = store::store_lock(*in.store);
        if (!guard) break;
        auto picked = store::query_optional<std::int64_t>(guard->conn(), ai_auto_pick_sql(handled_tickets),
                                                          runtime::clock().unix_seconds());
        if (picked && *picked) ticket = **picked;
      }
      if (ticket) {
        id = *ticket;
        handled_tickets.push_back(id);
        auto hold = ai_job_lock().acquire(stop);
        if (!hold) break;
        outcome.emplace(ai_assess_ticket(*in.store, in.resolver, in.waits, id, stop));
      } else {
        auto item = ai_triage_step(handled_messages, *in.store, in.resolver, in.waits, stop);
        if (!item) break;
        id = item->id;
        outcome.emplace(std::move(item->outcome));
      }
    }
    ++report.items;
    if (in.hook) in.hook(id, *outcome);
    // The outer * opens the optional and the ! tests the result inside it. Failures count as items
    // and reach the hook too, and a stopping failure from a background item also fails the waiting
    // queue jobs.
    if (!*outcome && ai_failure_stops_run(outcome->error())) {
      fail_queued(*in.store, outcome->error());
      report.stopped = true;
      break;
    }
  }
  return report;
}

// The caller must already hold the running flag, as ai_worker_ensure does. Each round gives it up
// after the run and claims it anew before the next, so the returns after the release leave no flag
// behind.
void ai_queue_task(store::Store& store, const ItemHook& hook, const ProviderResolver& resolver,
                   std::span<const std::chrono::seconds> waits, std::stop_token stop) {
  auto counted = diag::diag_task_started(diag::DiagTaskKind::AiAssessment);
  for (;;) {
    // Cleared before the run, so that a trigger arriving during the run is still seen after it.
    g_rerun.store(false);
    AiWorkerInput input{&store, resolver, waits, hook, kAiBackgroundPasses};
    AiRunReport report = ai_worker_run(input, stop);
    // target gives null when the hook holds some other callable, so only the program's own
    // notifier is told that the run ended.
    if (const auto* notifier = hook.target<AiJobDoneNotify>()) notifier->run_end();
    running_flag_release(Worker::AiQueueWorker);
    // A run whose queue bookkeeping failed would find the same queued rows again at once; the
    // next ai_worker_ensure tries anew instead.
    if (report.queue_step_failed || stop.stop_requested()) return;
    // Read after the flag's release: from then on a new trigger can claim the flag and start its
    // own worker, in which case the claim below fails and this task ends.
    bool queued = g_rerun.exchange(false);
    if (!queued) {
      auto guard = store::store_lock(store);
      if (!guard) return;
      auto exists = store::query_one<std::int64_t>(guard->conn(),
                                                   "SELECT EXISTS (SELECT 1 FROM ai_queue WHERE state = 'queued')");
      if (!exists) return;
      queued = *exists != 0;
    }
    if (!queued || !running_flag_claim(Worker::AiQueueWorker)) return;
  }
}

ItemHook ai_default_item_hook(store::Store& store) { return ai_job_done_notify(store); }

void ai_worker_ensure(store::Store& store) {
  // The worker serves the process's own Store, which it keeps alive while it runs; a Store of
  // a caller outside the running program (a unit test's) gets no background worker.
  App* app = process_app();
  if (!app || app->store.get() != &store) return;
  // The task captures this shared pointer by value, so the reference passed to ai_queue_task stays
  // valid even if the application lets go of its Store.
  std::shared_ptr<store::Store> keep = app->store;
  if (!running_flag_claim(Worker::AiQueueWorker)) {
    g_rerun.store(true);
    return;
  }
  auto handle = spawn_profile_task([keep](std::stop_token stop) {
    ai_queue_task(*keep, ai_default_item_hook(*keep), account_provider_resolver(*keep), kAiRetryWaits, stop);
  });
  // With no task started, nobody else would release the flag, and later calls would merely set
  // g_rerun without ever starting a worker.
  if (!handle.valid()) running_flag_release(Worker::AiQueueWorker);
}

Result<AiQueueStatus> ai_queue_status_read(store::Connection& conn) {
  // The inner parentheses keep the commas of the tuple's template arguments from splitting the
  // macro's argument. The order matches queue_pick, so the first 'queued' item listed is the next
  // to run.
  auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string, std::optional<std::string>>>(
      conn, "SELECT ticket_id, state, error FROM ai_queue ORDER BY queued_at, ticket_id")));
  AiQueueStatus status;
  for (auto& [ticket, state, error] : rows) {
    if (state == "queued")
      ++status.queued;
    else if (state == "running")
      ++status.running;
    else if (state == "done")
      ++status.done;
    else
      ++status.failed;
    // The strings are moved only after the comparisons above have read state. Each row adds to
    // exactly one counter, so the four counters sum to the number of items.
    status.items.push_back(AiQueueItem{ticket, std::move(state), std::move(error)});
  }
  return status;
}

// The error member is present in every item, as null when the row has none.
std::string ai_queue_status_json(const AiQueueStatus& s) {
  Json items = Json::array();
  for (const auto& i : s.items) {
    Json item = Json::object();
    item["ticketId"] = i.ticket_id;
    item["state"] = i.state;
    item["error"] = i.error ? Json(*i.error) : Json(nullptr);
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["queued"] = s.queued;
  out["running"] = s.running;
  out["done"] = s.done;
  out["failed"] = s.failed;
  out["items"] = std::move(items);
  return out.dump();
}

}  // namespace torvelle::ai
