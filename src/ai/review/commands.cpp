/*
 * Serves the front end's commands on AI proposals, triage proposals and the analysis queue. Most
 * of them fill locals inside a scope that holds the Store lock, then build JSON or announce once
 * that scope has closed. Accepting reports a result for each ticket or message, while rejecting
 * returns a single count. Both kinds of acceptance end by passing pairs of ticket id and earlier
 * priority to the notifications. Queueing tickets only writes rows and wakes the worker, whereas
 * assessing one ticket runs to its end inside the call.
 */
#include "ai/review/commands.h"

#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "ai/assess/assess.h"
#include "ai/assessed_notify.h"
#include "ai/provider/budget.h"
#include "ai/review/triage_review.h"
#include "ai/usage.h"
#include "ai/worker.h"
#include "lib/mail_changed.h"
#include "lib/events.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ai_proposals.h"

namespace torvelle::ai {

namespace {

// ai_proposals has no account in this condition, so the account comes through the ticket.
// Accept-all and reject-all share the query and so act on the same set; stale proposals are not
// filtered out here.
constexpr std::string_view kAccountPendingIds =
    "SELECT p.ticket_id FROM ai_proposals p JOIN tickets t ON t.id = p.ticket_id WHERE t.account_id = ?1 AND "
    "p.status = 'pending'";

// Call it with the Store lock released. Only successful results go to the notifications, but the
// returned JSON covers the failed ones too: with ticket 7 accepted from priority 3 and ticket 8
// refused, the pair is (7, 3) and the JSON gets both results.
Json accept_and_announce(App& app, store::Store& store, const std::vector<tickets::ProposalAcceptResult>& results) {
  emit_mail_changed(app);
  std::vector<std::pair<std::int64_t, std::int64_t>> accepted;
  for (const auto& r : results)
    if (r.ok) accepted.emplace_back(r.ticket_id, r.priority_before);
  notify_assessed_tickets(app, store, accepted);
  return tickets::accept_results_json(results);
}

// Running totals for one account. The token sums take in both assessment and triage proposals;
// create_total counts triage proposals alone, and the other counters assessment proposals alone.
struct SummaryEntry {
  std::int64_t account_id = 0;
  std::string email;
  std::int64_t total = 0, stale = 0;
  std::int64_t by_priority[6] = {0, 0, 0, 0, 0, 0};
  std::int64_t category_changes = 0, with_due = 0, input = 0, output = 0, create_total = 0;
};

// Finds the account's entry by linear search or appends one, so entries keep first-seen order. The
// reference points into the vector and a later append may move it, so fetch it anew for each row
// and don't keep it across calls.
SummaryEntry& summary_entry(std::vector<SummaryEntry>& entries, std::int64_t account, const std::string& email) {
  for (auto& e : entries)
    if (e.account_id == account) return e;
  entries.push_back(SummaryEntry{});
  entries.back().account_id = account;
  entries.back().email = email;
  return entries.back();
}

}  // namespace

Result<Json> ai_proposals_list(store::Store& store, std::optional<std::int64_t> account_id,
                               std::optional<std::int64_t> since) {
  std::vector<tickets::AiProposal> list;
  {
    auto g = TV_TRY(store::store_lock(store));
    list = TV_TRY(tickets::ai_proposals_load(g.conn(), account_id, since));
  }
  Json out = Json::array();
  for (const auto& p : list) out.push_back(tickets::ai_proposal_json(p));
  return out;
}

Result<Json> ai_proposals_summary(store::Store& store) {
  std::vector<tickets::AiProposal> proposals;
  std::vector<AiTriageItem> triage;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Both lists are read in one hold, so the totals describe the same moment.
    proposals = TV_TRY(tickets::ai_proposals_load(g.conn(), std::nullopt, std::nullopt));
    triage = TV_TRY(ai_triage_load(g.conn(), std::nullopt));
  }
  std::vector<SummaryEntry> entries;
  for (const auto& p : proposals) {
    SummaryEntry& e = summary_entry(entries, p.account_id, p.account_email);
    ++e.total;
    if (p.stale) ++e.stale;
    // The clamp keeps the index inside the six slots: a priority of 7 is counted in slot 5 and -1
    // in slot 0.
    ++e.by_priority[std::clamp<std::int64_t>(p.proposed.priority, 0, 5)];
    if (std::find(p.changed.begin(), p.changed.end(), "category") != p.changed.end()) ++e.category_changes;
    if (p.proposed.due) ++e.with_due;
    e.input += p.input_tokens;
    e.output += p.output_tokens;
  }
  // An account with triage proposals but no assessment proposals first gets its entry here, with a
  // total of 0.
  for (const auto& t : triage) {
    SummaryEntry& e = summary_entry(entries, t.account_id, t.account_email);
    ++e.create_total;
    e.input += t.input_tokens;
    e.output += t.output_tokens;
  }
  Json out = Json::array();
  for (const auto& e : entries) {
    Json o = Json::object();
    o["accountId"] = e.account_id;
    o["accountEmail"] = e.email;
    o["total"] = e.total;
    o["stale"] = e.stale;
    o["byPriority"] = Json::array();
    for (const std::int64_t n : e.by_priority) o["byPriority"].push_back(n);
    o["categoryChanges"] = e.category_changes;
    o["withDue"] = e.with_due;
    o["inputTokens"] = e.input;
    o["outputTokens"] = e.output;
    o["createTotal"] = e.create_total;
    out.push_back(std::move(o));
  }
  return out;
}

Result<Json> ai_proposal_accept(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids,
                                std::optional<tickets::ProposalEdits> edits, std::optional<bool> accept_stale) {
  std::vector<tickets::ProposalAcceptResult> results;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Failures of single tickets come back inside the results, so past this point the command
    // itself succeeds. An absent accept_stale counts as false.
    results = tickets::ai_proposal_apply(g.conn(), ticket_ids, edits, accept_stale.value_or(false), "user");
  }
  return accept_and_announce(app, store, results);
}

Result<Json> ai_proposals_accept_all(App& app, store::Store& store, std::int64_t account_id,
                                     std::optional<bool> accept_stale) {
  std::vector<tickets::ProposalAcceptResult> results;
  {
    auto g = TV_TRY(store::store_lock(store));
    // The ids are selected and applied under the same hold, so the pending set can't change
    // between the two steps.
    const auto ids = TV_TRY(store::query_all<std::int64_t>(g.conn(), kAccountPendingIds, account_id));
    results = tickets::ai_proposal_apply(g.conn(), ids, std::nullopt, accept_stale.value_or(false), "user");
  }
  return accept_and_announce(app, store, results);
}

Result<std::int64_t> ai_proposal_reject(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids) {
  std::int64_t count = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    count = TV_TRY(tickets::ai_proposal_reject_one(g.conn(), ticket_ids, "user"));
  }
  emit_mail_changed(app);
  return count;
}

Result<std::int64_t> ai_proposals_reject_all(App& app, store::Store& store, std::int64_t account_id) {
  std::int64_t count = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    const auto ids = TV_TRY(store::query_all<std::int64_t>(g.conn(), kAccountPendingIds, account_id));
    // The ids were read in this same hold, and the rejection takes the whole list in one call. An
    // error returns before the mail-changed event below.
    count = TV_TRY(tickets::ai_proposal_reject_one(g.conn(), ids, "user"));
  }
  emit_mail_changed(app);
  return count;
}

Result<Json> ai_triage_list(store::Store& store, std::optional<std::int64_t> account_id) {
  std::vector<AiTriageItem> items;
  {
    auto g = TV_TRY(store::store_lock(store));
    items = TV_TRY(ai_triage_load(g.conn(), account_id));
  }
  Json out = Json::array();
  for (const auto& t : items) out.push_back(ai_triage_item_json(t));
  return out;
}

Result<Json> ai_triage_accept(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                              std::optional<tickets::ProposalEdits> edits) {
  std::vector<TriageAcceptResult> results;
  {
    auto g = TV_TRY(store::store_lock(store));
    results = ai_triage_accept_each(g.conn(), message_ids, edits);
  }
  emit_mail_changed(app);
  std::vector<std::pair<std::int64_t, std::int64_t>> made;
  // A triage acceptance has no earlier assessed priority to report, so 0 stands in the place where
  // proposal acceptance passes priority_before.
  for (const auto& r : results)
    if (r.ok && r.ticket_id) made.emplace_back(*r.ticket_id, 0);
  notify_assessed_tickets(app, store, made);
  return triage_results_json(results);
}

Result<std::int64_t> ai_triage_reject(App& app, store::Store& store, std::vector<std::int64_t> message_ids) {
  std::int64_t count = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    count = TV_TRY(ai_triage_reject_each(g.conn(), message_ids));
  }
  emit_mail_changed(app);
  return count;
}

Result<Json> ai_analyze_tickets(store::Store& store, std::vector<std::int64_t> ticket_ids) {
  AiQueueStatus status;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Finished rows of all tickets are cleared first, not just those asked for, so the status read
    // below starts without earlier results.
    TV_TRY(store::execute(g.conn(), "DELETE FROM ai_queue WHERE state IN ('done', 'failed')"));
    for (const std::int64_t id : ticket_ids) {
      // An id with no ticket is skipped silently and the rest are still queued.
      if (!TV_TRY(store::query_one<bool>(g.conn(), "SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1)", id)))
        continue;
      // A ticket already waiting keeps its single row and gets a new queued_at, so an id given
      // twice is queued once. The WHERE leaves a running row untouched, so a job in progress is
      // not set back to queued.
      TV_TRY(store::execute(g.conn(),
                            "INSERT INTO ai_queue (ticket_id, queued_at, state) VALUES (?1, ?2, 'queued')\n"
                            "ON CONFLICT(ticket_id) DO UPDATE SET state = 'queued', queued_at = ?2, error = NULL, "
                            "finished_at = NULL WHERE state != 'running'",
                            id, runtime::clock().unix_seconds()));
    }
    status = TV_TRY(ai_queue_status_read(g.conn()));
  }
  const std::string text = ai_queue_status_json(status);
  // The event and the command's reply carry this same object, so the queue view and the caller see
  // identical numbers.
  Json payload = Json::parse(text);
  emit_event("ai-queue", payload);
  // Comes after the inserts and outside the lock's scope, so the rows are in place when the worker
  // is ensured.
  ai_worker_ensure(store);
  return payload;
}

Result<Json> ai_analyze_ticket(App& app, store::Store& store, std::int64_t ticket_id) {
  std::optional<AiResult<AssessOutcome>> outcome;
  {
    // The job lock is held for the whole assessment, so this call and any other holder of that
    // lock take turns. The Store lock is not held here meanwhile.
    auto hold = ai_job_lock().acquire({});
    // The optional lets the result be built inside the lock's scope and read after it.
    outcome.emplace(ai_assess_ticket(store, account_provider_resolver(store), kAiRetryWaits, ticket_id));
  }
  // Sent before the outcome is checked, so a failed assessment is announced as well.
  emit_mail_changed(app);
  if (!*outcome) return AppError::msg(ai_error_text(outcome->error()));
  return Json(nullptr);
}

Result<Json> ai_queue_status(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const AiQueueStatus status = TV_TRY(ai_queue_status_read(g.conn()));
  return Json::parse(ai_queue_status_json(status));
}

Result<Json> ai_ticket_state(store::Store& store, std::int64_t ticket_id) {
  using Row = std::tuple<std::optional<std::int64_t>, std::string, std::optional<bool>, std::optional<std::string>,
                         std::optional<std::int64_t>>;
  std::optional<Row> row;
  {
    auto g = TV_TRY(store::store_lock(store));
    // The column order must match the Row tuple, which is filled by position.
    row = TV_TRY(store::query_optional<Row>(
        g.conn(), "SELECT analyzed_at, model, needs_reply, error, error_at FROM ai_state WHERE ticket_id = ?1",
        ticket_id));
  }
  Json o = Json::object();
  // A ticket without an ai_state row gets a default Row, which the bindings below need to refer
  // to. The reply then has an empty model string and null for the other four fields.
  if (!row) row = Row{};
  auto& [analyzed, model, needs, error, error_at] = *row;
  o["analyzedAt"] = analyzed ? Json(*analyzed) : Json(nullptr);
  o["model"] = model;
  o["needsReply"] = needs ? Json(*needs) : Json(nullptr);
  o["error"] = error ? Json(*error) : Json(nullptr);
  o["errorAt"] = error_at ? Json(*error_at) : Json(nullptr);
  return o;
}

Result<Json> ai_usage(store::Store& store) {
  UsageDay day;
  std::int64_t limit = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    // The counters are those of the day that ai_usage_today names, and the limit is read in the
    // same hold.
    day = TV_TRY(ai_usage_day_read(g.conn(), ai_usage_today()));
    limit = TV_TRY(ai_daily_limit_get(g.conn()));
  }
  Json o = Json::object();
  o["day"] = day.day;
  o["requests"] = day.requests;
  o["input"] = day.input;
  o["cached"] = day.cached;
  o["output"] = day.output;
  o["limit"] = limit;
  return o;
}

}  // namespace torvelle::ai
