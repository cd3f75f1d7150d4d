/*
 * Runs one account's mail sync from opening the IMAP session to reporting back to the scheduler.
 * account_sync_run captures the profile's generation and id, opens the session and hands it to
 * account_sync_body, which works through the server and ticket steps and returns the new mail that
 * may deserve a notification. Back in account_sync_run the outcome is stored, those candidates
 * become desktop notifications, and vacation replies go out after a success. State-sync results
 * travel through the shared bits of sync::pending_changes(), which announce_sync_changes empties
 * into events.
 */
#include "sync_run/account_run.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include "ai/worker.h"
#include "bills/bill_scan.h"
#include "desktop/tray/tray.h"
#include "diag/diag.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "inspection/duplicates.h"
#include "invites/vacation_replier.h"
#include "invites/vacation_server.h"
#include "lib/events.h"
#include "lib/notify.h"
#include "runtime/clock.h"
#include "statesync/ticket_capture.h"
#include "statesync/transport/exchange.h"
#include "statesync/transport/hint.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/body_limit.h"
#include "sync/flags/flag_push.h"
#include "sync/folder_sync.h"
#include "sync/placeholders.h"
#include "sync/quota.h"
#include "sync/rule_moves.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync/ticket_hooks.h"
#include "sync/ticket_notify.h"
#include "sync/trash.h"
#include "tickets/ticket_rules.h"

namespace torvelle::sync_run {

namespace {

using NotifyCandidate = tickets::NewMailItem;
using notify::NotifyItem;

std::int64_t now_seconds() { return runtime::clock().unix_seconds(); }

void emit(std::string_view event) {
  // A default-constructed Json is null, so these events carry no data; a listener learns only that
  // something changed.
  const Json payload;
  emit_event(event, payload);
}

// A logged failure: a fixed Polish text naming the step, the account and the error.
void log_step(const char* what, std::int64_t account_id, const AppError& e) {
  std::fprintf(stderr, "%s %lld: %s\n", what, static_cast<long long>(account_id), error_display(e).c_str());
}

// Returns nothing: a failed exchange is logged and kept in last_error, so it cannot end the run
// that called it.
void state_sync_step(const sync::SyncStore& store, imap::ImapSession& session, std::int64_t account_id,
                     const sync::ServerCaps& caps) {
  auto task = diag::diag_task_started(diag::DiagTaskKind::StateSync);
  std::optional<statesync::SyncAccountState> row;
  // The guard lives only inside this if, so the Store lock is free before the server work below.
  if (auto g = store.lock(); g.ok()) {
    auto r = statesync::sync_account_load(g->conn(), account_id);
    if (r.ok()) row = std::move(r).value();
  }
  // A failed lock or load leaves row empty and is treated like an account with state sync off:
  // only the hint is checked.
  if (!row || !row->enabled) {
    statesync::check_sync_hint(store, session, account_id);
    return;
  }
  auto outcome = statesync::exchange_sync_folder(store, session, account_id, *row, caps);
  // An account that syncs only some categories still hears of the others kept there.
  statesync::check_sync_hint(store, session, account_id);
  if (outcome.ok()) {
    sync::pending_changes().fetch_or(outcome->events);
    if (auto g = store.lock(); g.ok()) {
      (void)store::execute(g->conn(),
                           "UPDATE sync_accounts SET last_sync = ?2, last_error = NULL, entries = ?3, size = ?4, "
                           "warning = ?5 WHERE account_id = ?1",
                           account_id, now_seconds(), outcome->entries, outcome->size, outcome->warning);
    }
    return;
  }
  if (auto g = store.lock(); g.ok()) {
    (void)store::execute(g->conn(), "UPDATE sync_accounts SET last_error = ?2 WHERE account_id = ?1", account_id,
                         error_display(outcome.error()));
  }
  log_step("synchronizacja stanu konta", account_id, outcome.error());
}

// An empty string is blank too. A from_name of two spaces makes the notification show from_addr
// instead.
bool blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// The desktop notifications for the candidates of a successful run, under one lock.
Result<std::vector<NotifyItem>> collect_notifications(store::Connection& conn,
                                                      const std::vector<NotifyCandidate>& candidates) {
  std::vector<NotifyItem> items;
  int level = 1;
  // Without a stored setting the level stays 1, and a stored text that does not parse becomes
  // kNotifyCritical. Level 0 returns before any ticket is marked as notified.
  auto setting = TV_TRY(store::settings_get(conn, "notify.level"));
  if (setting) level = notify::notify_level_parse(*setting).value_or(notify::kNotifyCritical);
  if (level == 0) return items;

  for (const NotifyCandidate& c : candidates) {
    // Only the sender's address is lowercased here, so contact_notes.email is expected in lower
    // case.
    const bool muted = TV_TRY(store::query_one<bool>(
        conn,
        "SELECT EXISTS (SELECT 1 FROM messages m JOIN contact_notes n ON n.email = lower(m.from_addr) "
        "WHERE m.id = ?1 AND n.muted = 1)",
        c.message_id));
    if (muted) continue;
    if (c.ticket_id) {
      auto state = TV_TRY(sync::ticket_notify_state_get(conn, *c.ticket_id));
      if (!state || state->closed || state->notified) continue;
      // Level 5 admits mail on existing tickets too; lower levels need a ticket this mail opened,
      // with a priority from 1 up to the level. At level 2 a new ticket of priority 2 passes,
      // while priorities 3 and 0 do not, and those tickets stay unmarked.
      const bool qualifies = level == 5 || (c.opened_ticket && state->priority >= 1 && state->priority <= level);
      if (!qualifies) continue;
      TV_TRY(sync::ticket_notified_set(conn, *c.ticket_id, state->priority));
      items.push_back(sync::ticket_notification_text(*state, c.opened_ticket, c.message_id));
      continue;
    }
    if (level != 5) continue;
    auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::string, std::string>>(
        conn, "SELECT from_name, from_addr, subject FROM messages WHERE id = ?1", c.message_id)));
    // The message may have been deleted since intake, as the lock was released in between; it is
    // then skipped.
    if (!row) continue;
    auto& [from_name, from_addr, subject] = *row;
    NotifyItem item;
    item.message = c.message_id;
    item.title = blank(from_name) ? from_addr : from_name;
    item.body = subject.empty() ? i18n::tr("(bez tematu)", "(no subject)") : subject;
    item.importance = 7;
    items.push_back(std::move(item));
  }
  return items;
}

// Syncs the vacation row with the server, then answers mail from here unless the mode is "server".
// `changed` is written before the autoreply runs, so a failure there still reports the change to
// vacation_step.
Status vacation_step_body(const sync::SyncStore& store, std::int64_t account_id, std::string_view password, bool& changed) {
  invites::VacationRow before;
  {
    auto g = TV_TRY(store.lock());
    before = TV_TRY(invites::vacation_load(g.conn(), account_id));
  }
  // A reply that was switched off but is still on at the server goes on to the server step.
  if (!before.enabled && !before.server_on) return {};
  auto after = TV_TRY(invites::vacation_sync_server(store, account_id, password, invites::today_local(), false));
  changed = before.enabled != after.enabled || before.mode != after.mode || before.server_on != after.server_on;
  if (after.enabled && after.mode != "server") TV_TRY(invites::run_autoreply(store, account_id, password, now_seconds()));
  return {};
}

// The ticket rules over tickets with unseen customer mail, in steps of about 20 ms under their own
// locks; each change is recorded for state sync in the transaction that makes it, so another
// computer never hears of half of it.
Status ticket_rules_step(const store::StoreLocker& lock, std::optional<std::int64_t> account_id) {
  TV_TRY(tickets::ticket_rules_sync_run_steps(lock, account_id, std::chrono::milliseconds(20),
                                              tickets::kRuleSyncCandidates, statesync::capture_ticket_changes));
  return {};
}

// A missing password ends the step without a log line. The event is sent even after a logged
// failure, since `changed` may already be set.
void vacation_step(const sync::SyncStore& store, std::int64_t account_id, std::string_view profile_id) {
  auto password = imap::keychain_password_get(account_id, profile_id);
  if (!password.ok()) return;
  bool changed = false;
  Status st = vacation_step_body(store, account_id, *password, changed);
  if (!st.ok()) log_step("autoodpowiedź konta", account_id, st.error());
  if (changed) emit("vacation-changed");
}

}  // namespace

void announce_sync_changes() {
  emit("mail-changed");
  // Read and cleared in one atomic step, so bits another run adds meanwhile wait for the next call
  // instead of being lost. A value of 9 is 8 + 1 and sends both knowledge-changed and
  // ticket-rules-changed.
  const std::uint8_t bits = sync::pending_changes().exchange(0);
  if (bits & 1) emit("knowledge-changed");
  if (bits & 2) emit("reply-templates-changed");
  if (bits & 8) emit("ticket-rules-changed");
  tray::tray_refresh();
}

Result<std::vector<NotifyCandidate>> account_sync_body(imap::ImapSession& session, const sync::SyncStore& store,
                                                       std::int64_t account_id, bool full) {
  const sync::ServerCaps caps = TV_TRY(imap::imap_capabilities(session));
  if (auto st = sync::push_flag_jobs(account_id, store, session); !st.ok()) {
    log_step("flagi konta", account_id, st.error());
  }
  TV_TRY(sync::sync_folders(session, store, account_id, caps, full));
  if (full) TV_TRY(sync::quota_step(store, session, account_id, caps.quota));
  // Intake in steps of about 20 ms, each under its own Store lock: a large arrival filed in one
  // hold kept windows waiting for half a second.
  std::vector<NotifyCandidate> candidates;
  // The guard is local to the loop body, so the lock is dropped after every step, while the cursor
  // carries the progress. The step must set done for the loop to end.
  for (tickets::IntakeCursor cursor; !cursor.done;) {
    auto g = TV_TRY(store.lock_after_waiters());
    auto filed = TV_TRY(tickets::thread_new_mail_step(g.conn(), account_id, cursor, std::chrono::milliseconds(20)));
    candidates.insert(candidates.end(), filed.begin(), filed.end());
  }
  if (Status st = sync::trash_checks_run(account_id, store, session); !st.ok())
    log_step("kosz konta", account_id, st.error());
  TV_TRY(sync::rule_moves_run(account_id, store, session, caps, std::nullopt));
  if (Status st = sync::placeholders_resolve(account_id, store, session); !st.ok())
    log_step("przeniesione wiadomości konta", account_id, st.error());
  // The second push sends flag jobs queued since the first one, without waiting for the next run.
  if (auto st = sync::push_flag_jobs(account_id, store, session); !st.ok()) {
    log_step("flagi konta", account_id, st.error());
  }
  // The exchange precedes the ticket rules, so the changes they record below are left for a later
  // exchange.
  if (full) state_sync_step(store, session, account_id, caps);
  {
    // In steps of about 20 ms like the intake: every ticket looked at in one hold kept windows
    // waiting for about 60 ms per step at 20,000 tickets, after every sync.
    const store::StoreLocker lock = [&] { return store.lock_after_waiters(); };
    // The inner lambda catches TV_TRY's early return, so a failure is logged and the duplicate
    // scan still runs. If the hooks fail, the rules are skipped.
    Status st = [&]() -> Status {
      TV_TRY(sync::post_sync_ticket_hooks_steps(lock, account_id, std::chrono::milliseconds(20)));
      return ticket_rules_step(lock, account_id);
    }();
    if (!st.ok()) log_step("reguły zgłoszeń konta", account_id, st.error());
  }
  {
    // In steps of about 20 ms like the intake: 300 tickets checked in one hold kept windows
    // waiting for over a second after a sync.
    Status st = inspection::duplicate_scan_run([&] { return store.lock_after_waiters(); }, account_id,
                                               std::chrono::milliseconds(20));
    if (!st.ok()) log_step("duplikaty konta", account_id, st.error());
  }
  return candidates;
}

void account_sync_run(store::Store& store, SyncState& state, sync::SchedulerShared& schedule, std::int64_t account_id,
                      bool quick, std::stop_token stop) {
  auto task = diag::diag_task_started(diag::DiagTaskKind::Sync);
  sync::active_runs_raise(state);
  emit("mail-changed");

  // The generation and the profile id are taken together under the lock, so the password is
  // read for the profile whose database the run writes to.
  std::optional<sync::SyncStore> sync_store;
  std::string profile_id;
  Status outcome;
  if (auto g = store::store_lock(store); g.ok()) {
    sync_store.emplace(store, g->generation());
    profile_id = store::current_profile_id();
  } else {
    outcome = std::move(g).error();
  }

  std::vector<NotifyCandidate> candidates;
  if (sync_store) {
    outcome = [&]() -> Status {
      const std::string password = TV_TRY(imap::keychain_password_get(account_id, profile_id));
      auto session = TV_TRY(sync::imap_open_account(*sync_store, account_id, password, stop));
      auto body = account_sync_body(session, *sync_store, account_id, !quick);
      // Checked before the logout and before the body's own error, so a stopped run ends here
      // whatever the body returned.
      if (stop.stop_requested()) return AppError::io("Interrupted", "stopped");
      (void)imap::imap_logout(session);
      // Unwrapped only after the logout, so the session is logged out after a failed body too.
      candidates = TV_TRY(std::move(body));
      auto g = TV_TRY(sync_store->lock());
      TV_TRY(store::execute(g.conn(), "UPDATE accounts SET last_sync = ?2 WHERE id = ?1", account_id, now_seconds()));
      TV_TRY(sync::body_storage_prune(g.conn(), std::nullopt));
      return {};
    }();
  }
  if (stop.stop_requested()) return;  // aborted: nothing further is recorded
  const bool ok = outcome.ok();

  std::vector<NotifyItem> items;
  if (sync_store) {
    if (auto g = sync_store->lock(); g.ok()) {
      if (ok) {
        (void)store::execute(g->conn(), "UPDATE accounts SET last_sync = ?2, last_error = NULL WHERE id = ?1",
                             account_id, now_seconds());
      } else {
        (void)store::execute(g->conn(), "UPDATE accounts SET last_error = ?2 WHERE id = ?1", account_id,
                             error_display(outcome.error()));
      }
      if (ok) {
        auto collected = collect_notifications(g->conn(), candidates);
        if (collected.ok()) items = std::move(collected).value();
      }
    }
    // The hooks and rules run once more, this time with no account id and also after a failed run;
    // errors are dropped.
    const store::StoreLocker lock = [&] { return sync_store->lock_after_waiters(); };
    (void)sync::post_sync_ticket_hooks_steps(lock, std::nullopt, std::chrono::milliseconds(20));
    (void)ticket_rules_step(lock, std::nullopt);
  }

  // Lowered before the announcement, so a window that rereads the sync state on mail-changed finds
  // this run already counted out.
  sync::active_runs_lower(state);
  announce_sync_changes();
  notify::notify_show(profile_id, items);
  if (ok && sync_store) vacation_step(*sync_store, account_id, profile_id);
  ai::ai_worker_ensure(store);
  bills::invoice_worker_ensure(store);
  // Called last, so the scheduler counts the vacation replies as part of the run; a failed run is
  // reported too, through ok.
  sync::schedule_run_finished(schedule, account_id, ok, quick);
}

}  // namespace torvelle::sync_run
