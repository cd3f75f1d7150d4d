// The background pass over ticket links: completions for tickets closed here, then refreshes.
#include <atomic>

#include "lib/mail_changed.h"
#include "connectors/operations.h"
#include "diag/diag.h"
#include "lib/app.h"
#include "lib/tasks.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::connectors {

namespace {

// Claimed by full passes only. A one-ticket pass never looks at it, so it can run beside a full
// pass.
std::atomic<bool> g_full_pass_running{false};

using Pairs = std::vector<std::tuple<std::int64_t, std::int64_t>>;

// A null only_ticket switches its filter off. A link without an error is due at once, while one
// with last_error waits until last_checked is 600 seconds old: checked at 1000, it is due again at
// 1600.
Result<Pairs> completion_pairs(store::Connection& conn, std::optional<std::int64_t> only_ticket, std::int64_t now) {
  return store::query_all<std::tuple<std::int64_t, std::int64_t>>(
      conn,
      "SELECT l.ticket_id, l.connector_id FROM ticket_links l JOIN tickets t ON t.id = l.ticket_id "
      "JOIN connectors c ON c.id = l.connector_id WHERE t.status = 'closed' AND t.trashed_status IS NULL "
      "AND l.done = 0 AND c.enabled = 1 AND c.auto_complete = 1 AND (?1 IS NULL OR l.ticket_id = ?1) "
      "AND (l.last_error IS NULL OR l.last_checked IS NULL OR l.last_checked <= ?2) "
      "ORDER BY l.ticket_id LIMIT ?3",
      only_ticket, now - kRecheckSeconds, kPassBatch);
}

// A link never checked sorts as 0 and comes first, then the longest unchecked, so the limit of 25
// cuts off the most recently checked ones.
Result<Pairs> refresh_pairs(store::Connection& conn, std::int64_t now) {
  return store::query_all<std::tuple<std::int64_t, std::int64_t>>(
      conn,
      "SELECT l.ticket_id, l.connector_id FROM ticket_links l JOIN tickets t ON t.id = l.ticket_id "
      "JOIN connectors c ON c.id = l.connector_id WHERE t.status != 'closed' AND l.done = 0 AND c.enabled = 1 "
      "AND (l.last_checked IS NULL OR l.last_checked <= ?1) ORDER BY coalesce(l.last_checked, 0) LIMIT ?2",
      now - kRecheckSeconds, kPassBatch);
}

}  // namespace

bool connector_pass_run(store::Store& store, std::optional<std::int64_t> only_ticket, std::stop_token stop) {
  auto counted = diag::diag_task_started(diag::DiagTaskKind::Connectors);
  bool changed = false;
  Pairs pairs;
  // The lock ends with this if, because the completions below take it themselves. A failed lock or
  // query leaves pairs empty, and a full pass still goes on to the refreshes.
  if (auto g = store::store_lock(store); g.ok()) {
    if (auto p = completion_pairs(g->conn(), only_ticket, runtime::clock().unix_seconds()); p.ok()) pairs = std::move(*p);
  }
  for (const auto& [ticket, connector] : pairs) {
    if (stop.stop_requested()) return changed;
    (void)complete_linked_task(store, "connector", ticket, connector, stop);
    // Set even when the operation failed, since its result is dropped; true means a link was
    // worked on.
    changed = true;
  }
  if (only_ticket) return changed;
  {
    auto g = store::store_lock(store);
    if (!g.ok()) return changed;
    auto p = refresh_pairs(g->conn(), runtime::clock().unix_seconds());
    if (!p.ok()) return changed;
    pairs = std::move(*p);
  }
  for (const auto& [ticket, connector] : pairs) {
    if (stop.stop_requested()) return changed;
    (void)refresh_linked_task(store, "connector", ticket, connector, stop);
    changed = true;
  }
  return changed;
}

void connector_pass_task(store::Store& store, std::stop_token stop) {
  // exchange hands back the old value, so of two passes arriving together just one reads false and
  // goes on.
  if (g_full_pass_running.exchange(true)) return;
  const bool changed = connector_pass_run(store, std::nullopt, stop);
  g_full_pass_running.store(false);
  if (changed)
    if (App* app = process_app()) emit_mail_changed(*app);
}

void connector_ticket_pass_task(App& app, std::int64_t ticket_id) {
  // The task's own shared_ptr keeps the store alive until it ends. The App is captured as a bare
  // pointer and must outlive the task.
  std::shared_ptr<store::Store> store = app.store;
  if (!store) return;
  App* handle = &app;
  spawn_profile_task([handle, store = std::move(store), ticket_id](std::stop_token stop) {
    if (connector_pass_run(*store, ticket_id, stop)) emit_mail_changed(*handle);
  });
}

}  // namespace torvelle::connectors
