/*
 * Takes tickets out of the system when intake was wrong to open them, and makes or reopens a
 * ticket from a single message. The dismissal commands funnel into dismiss_ticket, which handles
 * one ticket in one transaction; the list command turns each result into a TicketOutcome, while
 * the sweep first selects the untouched tickets and then dismisses them. The message command
 * fetches the message content, then either returns the ticket already linked to it or runs intake
 * and reads back what intake linked. State is shared through the database: messages.ticket_id,
 * messages.no_ticket, messages.threaded and dismissed_threads.
 */
#include "api/ticket_dismiss.h"

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"
#include "tickets/conversation_join.h"
#include "tickets/intake.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::api {

Json to_json(const TicketOutcome& o) {
  Json out = Json::object();
  out["ticketId"] = o.ticket_id;
  out["ok"] = o.ok;
  out["error"] = o.error ? Json(*o.error) : Json(nullptr);
  return out;
}

Json outcomes_json(const std::vector<TicketOutcome>& outcomes) {
  Json out = Json::array();
  for (const auto& o : outcomes) out.push_back(to_json(o));
  return out;
}

// Success carries no error text. A failure is turned into its display text here, so a list result
// can hold it after the Status is gone.
TicketOutcome ticket_outcome(std::int64_t ticket_id, const Status& status) {
  if (status.ok()) return {ticket_id, true, std::nullopt};
  return {ticket_id, false, error_display(status.error())};
}

// An early return from a failing step leaves the transaction uncommitted, so the ticket, its
// messages and the remembered ids change together or not at all. The steps run in a fixed order
// because the first two find the messages through ticket_id.
Status dismiss_ticket(store::Connection& conn, std::int64_t ticket_id) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  // Dismissed ids are stored per account, and the account is known only from the ticket row, so it
  // is read before that row is deleted.
  const auto account =
      TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT account_id FROM tickets WHERE id = ?1", ticket_id));
  if (!account) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  // Must come before the messages are released: afterwards no row has this ticket_id and nothing
  // would be remembered. OR IGNORE lets an id that is already stored, or that occurs on two copies
  // of a message, pass without failing the dismissal. Messages with a missing or empty Message-ID
  // are skipped, as there is nothing to match later mail by.
  TV_TRY(store::execute(conn,
                        "INSERT OR IGNORE INTO dismissed_threads (account_id, message_key, at) "
                        "SELECT ?1, message_id, ?3 FROM messages WHERE ticket_id = ?2 AND message_id IS NOT NULL "
                        "AND message_id != ''",
                        *account, ticket_id, runtime::clock().unix_seconds()));
  // Outgoing messages get no mark, since 'dismissed' is a verdict on incoming mail. Releasing the
  // messages before the delete keeps them from pointing at a ticket that is gone.
  TV_TRY(store::execute(conn,
                        "UPDATE messages SET ticket_id = NULL, no_ticket = CASE WHEN outgoing = 1 THEN NULL ELSE "
                        "'dismissed' END, no_ticket_note = NULL WHERE ticket_id = ?1",
                        ticket_id));
  TV_TRY(store::execute(conn, "DELETE FROM tickets WHERE id = ?1", ticket_id));
  return tx.commit();
}

// Each id has its own transaction, so a failure does not undo its neighbours. For the ids 7, 7 the
// first outcome is ok and the second reports "no such ticket", because the first call has already
// deleted the row.
std::vector<TicketOutcome> tickets_dismiss_each(store::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::vector<TicketOutcome> out;
  out.reserve(ids.size());
  for (auto id : ids) out.push_back(ticket_outcome(id, dismiss_ticket(conn, id)));
  return out;
}

Result<std::vector<UnassessedTicket>> unassessed_tickets_load(store::Connection& conn, std::int64_t account_id,
                                                              std::optional<std::int64_t> folder_id) {
  // Untouched means all of these at once: still at the starting priority, status and category, no
  // assessment, manual due date or snooze, no notes, links or outgoing mail, and no history entry
  // by an actor other than 'mail'. A snooze that has already run out still counts as a touch,
  // because the column must be NULL. With ?2 NULL the folder condition is true for each ticket;
  // otherwise one message in that folder is enough.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT t.id, t.subject, coalesce(c.email, ''), t.last_message_at FROM tickets t "
      "LEFT JOIN clients c ON c.id = t.client_id "
      "WHERE t.account_id = ?1 AND t.priority = 0 AND t.status = 'new' AND t.assessed_by = '' AND t.category = '' "
      "AND t.due_manual = 0 AND t.snoozed_until IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM notes n WHERE n.ticket_id = t.id) "
      "AND NOT EXISTS (SELECT 1 FROM ticket_links l WHERE l.ticket_id = t.id) "
      "AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 1) "
      "AND NOT EXISTS (SELECT 1 FROM ticket_events e WHERE e.ticket_id = t.id AND e.actor != 'mail') "
      "AND (?2 IS NULL OR EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND m.folder_id = ?2)) "
      "ORDER BY t.last_message_at DESC, t.id DESC"));
  st.bind(1, account_id);
  st.bind(2, folder_id);
  std::vector<UnassessedTicket> out;
  while (TV_TRY(st.step())) {
    UnassessedTicket u;
    u.ticket_id = TV_TRY(st.get<std::int64_t>(0));
    u.subject = TV_TRY(st.get<std::string>(1));
    u.client_email = TV_TRY(st.get<std::string>(2));
    u.last_message_at = TV_TRY(st.get<std::int64_t>(3));
    out.push_back(std::move(u));
  }
  return out;
}

// Runs intake on the message alone first, so that its ticket exists before the rest of the
// account's mail is looked at again. The steps open no transaction of their own here.
Result<std::int64_t> ticket_make_from_message(store::Connection& conn, std::int64_t account_id,
                                              std::int64_t message_id) {
  TV_TRY(tickets::thread_new_mail(conn, account_id, message_id));
  // Intake's result is read back from the message row. A NULL ticket_id means intake declined the
  // message, which is reported as an error rather than as a missing row.
  const auto ticket = TV_TRY(
      store::query_one<std::optional<std::int64_t>>(conn, "SELECT ticket_id FROM messages WHERE id = ?1", message_id));
  if (!ticket) {
    return msg_error("z tej wiadomości nie da się zrobić zgłoszenia (wysłana przez nas?)",
                     "this message can't become a ticket (did we send it?)");
  }
  // Intake found the ticket of the message's thread, or made one: made, it holds this message alone.
  const bool fresh = !TV_TRY(store::query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM messages WHERE ticket_id = ?1 AND id <> ?2)", *ticket, message_id));
  // Clearing threaded puts these messages up for the next intake pass. It runs after `fresh` was
  // computed, because that pass may link copies to the ticket, and a ticket made a moment ago
  // would then look like an older one. A NULL Message-ID equals nothing in SQL, so such a message
  // brings no copies along.
  TV_TRY(store::execute(conn,
                        "UPDATE messages SET threaded = 0 WHERE ticket_id IS NULL AND folder_id IN (SELECT id FROM "
                        "folders WHERE account_id = ?1)\n"
                        "AND (no_ticket = 'triage' OR message_id = (SELECT message_id FROM messages WHERE id = ?2))",
                        account_id, message_id));
  // Without a message id the pass covers the account's waiting mail instead of one message.
  TV_TRY(tickets::thread_new_mail(conn, account_id, std::nullopt));
  // Intake joins a ticket only through a message's ancestors: the earlier mail of the
  // conversation, the customer's question and our reply, is brought in here.
  TV_TRY(tickets::conversation_join(conn, account_id, *ticket, fresh));
  return *ticket;
}

// There are three ways through: a message without a ticket gets one made, a closed ticket is
// reopened, and a ticket in another status is returned with nothing written.
Result<std::int64_t> ticket_from_message_core(store::Connection& conn, std::int64_t message_id,
                                              std::string_view actor) {
  // The extra parentheses keep the comma inside the tuple type from splitting the macro argument.
  // The join supplies the account, so a message without a folder row is also reported as "no such
  // message".
  const auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::optional<std::int64_t>>>(
      conn, "SELECT f.account_id, m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
      message_id)));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  const auto& [account_id, ticket_id] = *row;
  if (!ticket_id) {
    const std::int64_t made = TV_TRY(ticket_make_from_message(conn, account_id, message_id));
    TV_TRY(tickets::record_ticket_event(conn, made, actor,
                                        i18n::tr("Utworzono z wiadomości", "Created from a message")));
    return made;
  }
  const auto status =
      TV_TRY(store::query_one<std::string>(conn, "SELECT status FROM tickets WHERE id = ?1", *ticket_id));
  if (status == tickets::kStatusClosed) {
    // Only the status is filled in, so the patch asks for no other change to the ticket.
    tickets::TicketChange reopen;
    reopen.status = std::string(tickets::kStatusOpen);
    TV_TRY(tickets::apply_ticket_patch(conn, *ticket_id, reopen, actor));
  }
  return *ticket_id;
}

// Failures of single tickets are reported inside the returned list, so the command itself fails
// only if the lock cannot be taken. The event is sent even when no id could be dismissed.
Result<Json> tickets_dismiss(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids) {
  std::vector<TicketOutcome> outcomes;
  {
    auto g = TV_TRY(store::store_lock(store));
    outcomes = tickets_dismiss_each(g.conn(), ticket_ids);
  }
  emit_mail_changed(app);
  return outcomes_json(outcomes);
}

// Selecting and dismissing happen under one lock, so no other holder of it can touch a ticket
// between being listed and being deleted. Unlike tickets_dismiss, the first failing dismissal ends
// the command with its error. A missing dry_run means a real run.
Result<Json> tickets_dismiss_unassessed(App& app, store::Store& store, std::int64_t account_id,
                                        std::optional<std::int64_t> folder_id, std::optional<bool> dry_run) {
  const bool dry = dry_run.value_or(false);
  std::vector<UnassessedTicket> tickets;
  {
    auto g = TV_TRY(store::store_lock(store));
    tickets = TV_TRY(unassessed_tickets_load(g.conn(), account_id, folder_id));
    if (!dry) {
      for (const auto& t : tickets) TV_TRY(dismiss_ticket(g.conn(), t.ticket_id));
    }
  }
  if (!dry) emit_mail_changed(app);
  // Built from the rows loaded before the dismissal, so a real run can still describe tickets that
  // no longer exist, in the same shape as a dry run.
  Json list = Json::array();
  for (const auto& t : tickets) {
    Json o = Json::object();
    o["ticketId"] = t.ticket_id;
    o["subject"] = t.subject;
    o["clientEmail"] = t.client_email;
    o["lastMessageAt"] = t.last_message_at;
    list.push_back(std::move(o));
  }
  Json out = Json::object();
  out["count"] = tickets.size();
  out["dryRun"] = dry;
  out["tickets"] = std::move(list);
  return out;
}

Result<std::int64_t> ticket_from_message(App& app, store::Store& store, std::int64_t message_id) {
  // Done before the lock is taken, as the download works on the store itself. If it fails, the
  // command ends before a ticket is made or reopened.
  TV_TRY(sync::message_content_download(sync::default_password_source(), store, message_id));
  std::int64_t ticket = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    ticket = TV_TRY(ticket_from_message_core(g.conn(), message_id, "user"));
  }
  emit_mail_changed(app);
  return ticket;
}

}  // namespace torvelle::api
