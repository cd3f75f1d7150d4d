/*
 * Turns a JSON patch into a TicketChange and writes such a change to the ticket row, its history
 * and the close queue. Inside one transaction the changed columns go first, then the shown due
 * date and the reply clock are worked out from the row as it now stands, and a close job may be
 * added last. Manual and AI due dates share the due column: due_manual marks a manual one, while
 * ai_due keeps the AI's answer so that it can come back. The refresh functions can also run on
 * their own, for one ticket or a list.
 */
#include "tickets/ticket_patch.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/server_jobs_wake.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "tickets/reply_clock.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

namespace {

// Keeps a missing key apart from an explicit null. A patch {} gives Absent, {"due": null} gives
// Cleared and {"due": 500} gives Set with 500, so a caller can remove a date without touching the
// fields it left out.
Result<Change<std::int64_t>> read_clearable_time(const Json& patch, std::string_view key) {
  const Json* v = json_find(patch, key);
  if (v == nullptr) return Change<std::int64_t>{};
  if (v->is_null()) return Change<std::int64_t>::cleared();
  auto n = json_as<std::int64_t>(*v, key);
  if (!n.ok()) return n.error().to_error();
  return Change<std::int64_t>::set(*n);
}

bool valid_close_action(std::string_view a) { return a == "move" || a == "delete" || a == "nothing"; }

}  // namespace

Result<TicketChange> ticket_patch_read(const Json& patch) {
  if (!patch.is_object()) {
    // Wrapped under the key "patch" so that json_get_object fails on the wrong type and supplies
    // its usual error text for that key.
    const Json holder = {{"patch", patch}};
    return json_get_object(holder, "patch").error().to_error();
  }
  TicketChange c;
  c.priority = TV_TRY(Result<std::optional<std::int64_t>>(json_get_opt_i64(patch, "priority")));
  c.status = TV_TRY(Result<std::optional<std::string>>(json_get_opt_string(patch, "status")));
  c.on_close = TV_TRY(Result<std::optional<std::string>>(json_get_opt_string(patch, "onClose")));
  c.due = TV_TRY(read_clearable_time(patch, "due"));
  c.snoozed_until = TV_TRY(read_clearable_time(patch, "snoozedUntil"));
  c.category = TV_TRY(Result<std::optional<std::string>>(json_get_opt_string(patch, "category")));
  return c;
}

Result<std::string> ticket_close_action(store::Connection& conn, std::int64_t ticket_id,
                                        std::optional<std::string_view> chosen) {
  auto account_value = TV_TRY(store::query_one<std::string>(
      conn, "SELECT a.on_close FROM tickets t JOIN accounts a ON a.id = t.account_id WHERE t.id = ?1", ticket_id));
  if (chosen) return std::string(*chosen);
  return account_value;
}

namespace {

// The AI's date as a ticket shows it: one that waits on the customer, is closed or never heard
// from one shows none.
std::optional<std::int64_t> shown_ai_due(std::string_view status, bool heard_from_customer,
                                         std::optional<std::int64_t> ai_due) {
  if ((status == kStatusNew || status == kStatusOpen) && heard_from_customer) return ai_due;
  return std::nullopt;
}

}  // namespace

Status refresh_ticket_due(store::Connection& conn, std::int64_t ticket_id) {
  using Row = std::tuple<std::string, std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>;
  const auto [status, due_manual, last_incoming, ai_due] = TV_TRY(store::query_one<Row>(
      conn, "SELECT status, due_manual, last_incoming_at, ai_due FROM tickets WHERE id = ?1", ticket_id));
  // With a manual date the due column is left as it is, but the reply clock below is still
  // recomputed.
  if (due_manual == 0) {
    // IS NOT in the update treats NULL as a comparable value. With != a move from 500 to NULL, or
    // back, would match no row and the old date would stay.
    const auto due = shown_ai_due(status, last_incoming.has_value(), ai_due);
    // Written only when it moves: a merge refreshes tens of thousands of tickets whose date stays.
    TV_TRY(store::execute(conn, "UPDATE tickets SET due = ?2 WHERE id = ?1 AND due IS NOT ?2", ticket_id, due));
  }
  return recompute_reply_clock(conn, ticket_id);
}

Status refresh_tickets_due(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids) {
  if (ticket_ids.empty()) return {};
  // Each ticket's date is written before its clock in refresh_ticket_due; the clock reads no date,
  // so the dates of all may go first.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT id, status, due_manual, last_incoming_at, ai_due, due FROM tickets WHERE id IN (SELECT value FROM "
      "json_each(?1))"));
  // The ids travel as one JSON array parameter, so the statement text is the same for a list of
  // any length and the cached statement can be reused.
  st.bind(1, json_compact(Json(ticket_ids)));
  // Changes are gathered while reading and written afterwards, so tickets is not updated under a
  // SELECT that is still stepping through it.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> moved;
  while (TV_TRY(st.step())) {
    // Skips the date only: the full id list goes to recompute_reply_clocks at the end, manual
    // dates included.
    if (st.column_int64(2) != 0) continue;
    const auto due = shown_ai_due(st.column_text(1), !st.column_is_null(3),
                                  st.column_is_null(4) ? std::nullopt : std::optional<std::int64_t>(st.column_int64(4)));
    const std::optional<std::int64_t> stored =
        st.column_is_null(5) ? std::nullopt : std::optional<std::int64_t>(st.column_int64(5));
    if (due != stored) moved.emplace_back(st.column_int64(0), due);
  }
  // Ends the read before the updates start.
  st.reset();
  for (const auto& [id, due] : moved) {
    TV_TRY(store::execute(conn, "UPDATE tickets SET due = ?2 WHERE id = ?1 AND due IS NOT ?2", id, due));
  }
  return recompute_reply_clocks(conn, ticket_ids);
}

namespace {

// Needs the caller's open transaction, as it makes several dependent writes and commits nothing.
// Returns whether a close job was inserted, which tells the caller to wake the job task after the
// commit.
Result<bool> apply_in_transaction(store::Connection& conn, std::int64_t id, const TicketChange& c,
                                  std::string_view actor) {
  const std::int64_t now = runtime::clock().unix_seconds();
  const bool by_ai = actor == "ai";
  bool closes = false;

  if (c.priority) {
    // Clamped before the comparison, so an out-of-range request that lands on the present priority
    // writes no row, no history line and no new assessed_by.
    const int wanted = clamp_priority(*c.priority);
    const auto current = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT priority FROM tickets WHERE id = ?1", id));
    if (current != wanted) {
      TV_TRY(
          store::execute(conn, "UPDATE tickets SET priority = ?2, assessed_by = ?3 WHERE id = ?1", id, wanted, actor));
      // The priority line is Polish whatever the UI language.
      std::string line = "Priorytet: ";
      line += priority_name_pl(clamp_priority(current));
      line += " → ";
      line += priority_name_pl(wanted);
      TV_TRY(record_ticket_event(conn, id, actor, line));
    }
  }

  // An unknown status is passed over without an error, and the other fields still apply.
  if (c.status && is_ticket_status(*c.status)) {
    const auto current = TV_TRY(store::query_one<std::string>(conn, "SELECT status FROM tickets WHERE id = ?1", id));
    // Setting the status a ticket already has does nothing, so closing a closed ticket queues no
    // second job.
    if (current != *c.status) {
      TV_TRY(
          store::execute(conn, "UPDATE tickets SET status = ?2, trashed_status = NULL WHERE id = ?1", id, *c.status));
      TV_TRY(record_ticket_event(conn, id, actor,
                                 "Status: " + ticket_status_label(current) + " → " + ticket_status_label(*c.status)));
      closes = *c.status == kStatusClosed;
      // Reopening withdraws close jobs that have not finished, or the mail would still be moved or
      // deleted for a ticket in use again. Finished jobs stay as they are.
      if (current == kStatusClosed)
        TV_TRY(store::execute(conn, "DELETE FROM close_jobs WHERE ticket_id = ?1 AND done_at IS NULL", id));
    }
  }

  if (c.category)
    TV_TRY(store::execute(conn, "UPDATE tickets SET category = ?2 WHERE id = ?1", id, unicode::trim(*c.category)));

  if (!c.due.absent()) {
    const auto value = c.due.as_optional();
    if (by_ai) {
      // The AI writes ai_due alone. Whether it reaches due is decided by refresh_ticket_due below,
      // which leaves a manual date in place.
      TV_TRY(store::execute(conn, "UPDATE tickets SET ai_due = ?2 WHERE id = ?1", id, value));
      TV_TRY(record_ticket_event(conn, id, actor,
                                 value ? i18n::tr("Termin z analizy AI", "Due date from AI analysis")
                                       : i18n::tr("AI usunęło termin", "AI removed the due date")));
    } else {
      // Clearing also drops due_manual to 0, which hands the date back to the AI. With ai_due 500
      // on an open ticket that has heard from its customer, due becomes NULL here and 500 again in
      // the refresh below.
      TV_TRY(
          store::execute(conn, "UPDATE tickets SET due = ?2, due_manual = ?3 WHERE id = ?1", id, value, value ? 1 : 0));
      TV_TRY(record_ticket_event(conn, id, actor,
                                 value
                                     ? i18n::tr("Ustawiono termin", "Due date set")
                                     : i18n::tr("Usunięto termin ustawiony ręcznie", "Manually set due date removed")));
    }
  }

  if (!c.snoozed_until.absent()) {
    const auto value = c.snoozed_until.as_optional();
    TV_TRY(store::execute(conn, "UPDATE tickets SET snoozed_until = ?2 WHERE id = ?1", id, value));
    TV_TRY(record_ticket_event(
        conn, id, actor, value ? i18n::tr("Odłożono", "Snoozed") : i18n::tr("Przywrócono z odłożonych", "Unsnoozed")));
  }

  if (c.summary)
    TV_TRY(store::execute(conn, "UPDATE tickets SET summary = ?2 WHERE id = ?1", id, unicode::trim(*c.summary)));
  if (c.why) TV_TRY(store::execute(conn, "UPDATE tickets SET why = ?2 WHERE id = ?1", id, unicode::trim(*c.why)));
  if (c.next_step)
    TV_TRY(store::execute(conn, "UPDATE tickets SET next_step = ?2 WHERE id = ?1", id, unicode::trim(*c.next_step)));

  TV_TRY(store::execute(conn, "UPDATE tickets SET updated_at = ?2 WHERE id = ?1", id, now));
  // Must follow the status and date writes, because it reads status, due_manual and ai_due back
  // from the row.
  TV_TRY(refresh_ticket_due(conn, id));

  bool queued = false;
  // A close by the AI changes the status but queues no work on the mail. on_close has an effect
  // only here, so it is ignored when the change does not close the ticket.
  if (closes && !by_ai) {
    std::optional<std::string_view> chosen;
    if (c.on_close) chosen = *c.on_close;
    const auto action = TV_TRY(ticket_close_action(conn, id, chosen));
    if (action != "nothing") {
      TV_TRY(store::execute(conn, "INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (?1, ?2, ?3)", id,
                            action, now));
      queued = true;
    }
  }
  return queued;
}

}  // namespace

Status apply_ticket_patch(store::Connection& conn, std::int64_t ticket_id, const TicketChange& change,
                          std::string_view actor) {
  // Checked before the transaction opens, and even when the change closes nothing, so a bad action
  // rejects the whole change with no write made.
  if (change.on_close && !valid_close_action(*change.on_close)) {
    return AppError::msg(i18n::trf("nieznane działanie przy zamknięciu: {action}", "unknown close action: {action}",
                                   {i18n::arg("action", *change.on_close)}));
  }
  auto tx = TV_TRY(store::begin_transaction(conn));
  const bool queued = TV_TRY(apply_in_transaction(conn, ticket_id, change, actor));
  TV_TRY(tx.commit());
  if (queued) mail::server_jobs_wake();
  return {};
}

}  // namespace torvelle::tickets
