/*
 * Lists the pending proposals to create a ticket from a message, and carries out their acceptance
 * or rejection. Both loaders share one SELECT and one row reader, and acceptance reloads each
 * proposal by message id just before using it. Accepting makes or reuses the ticket, writes the
 * stored assessment to it and removes the proposal as its last step. Rejecting removes the
 * proposal, then records the dismissal so that the message is marked as wanting no ticket.
 * Acceptance goes on past a failed id, while rejection stops at the first error.
 */
#include "ai/review/triage_review.h"

#include <nlohmann/json.hpp>

#include "ai/assess/input.h"
#include "ai/assess/outcome.h"
#include "ai/assess/reply.h"
#include "api/ticket_dismiss.h"
#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "tickets/intake.h"
#include "tickets/ticket_status.h"

namespace torvelle::ai {

namespace {

// Ends inside the WHERE clause, so callers append further conditions starting with AND. The inner
// joins leave out a proposal whose message, folder or account row is gone.
constexpr std::string_view kTriageSelect =
    "SELECT x.message_id, x.account_id, a.email, f.name, m.subject, m.from_name, m.from_addr, m.date, x.created_at, "
    "x.model, x.needs_reply, x.priority, x.category, x.summary, x.why, x.next_step, x.due, x.input_tokens, "
    "x.output_tokens\n"
    "FROM ai_triage x JOIN messages m ON m.id = x.message_id JOIN folders f ON f.id = m.folder_id JOIN accounts a "
    "ON a.id = x.account_id\n"
    "WHERE x.status = 'pending'";

// Reads by position: the indexes 0 to 18 follow the column order of kTriageSelect, so a column
// added or moved there must be changed here too. Only the due date is read as optional.
Result<AiTriageItem> triage_row_read(const store::Statement& row) {
  AiTriageItem t;
  t.message_id = TV_TRY(row.get<std::int64_t>(0));
  t.account_id = TV_TRY(row.get<std::int64_t>(1));
  t.account_email = TV_TRY(row.get<std::string>(2));
  t.folder_name = TV_TRY(row.get<std::string>(3));
  t.subject = TV_TRY(row.get<std::string>(4));
  t.from_name = TV_TRY(row.get<std::string>(5));
  t.from_addr = TV_TRY(row.get<std::string>(6));
  t.date = TV_TRY(row.get<std::int64_t>(7));
  t.created_at = TV_TRY(row.get<std::int64_t>(8));
  t.model = TV_TRY(row.get<std::string>(9));
  t.needs_reply = TV_TRY(row.get<bool>(10));
  t.proposed.priority = TV_TRY(row.get<std::int64_t>(11));
  t.proposed.category = TV_TRY(row.get<std::string>(12));
  t.proposed.summary = TV_TRY(row.get<std::string>(13));
  t.proposed.why = TV_TRY(row.get<std::string>(14));
  t.proposed.next_step = TV_TRY(row.get<std::string>(15));
  t.proposed.due = TV_TRY(row.get<std::optional<std::int64_t>>(16));
  t.input_tokens = TV_TRY(row.get<std::int64_t>(17));
  t.output_tokens = TV_TRY(row.get<std::int64_t>(18));
  return t;
}

Result<std::int64_t> accept_one(store::Connection& conn, const AiTriageItem& item,
                                const std::optional<tickets::ProposalEdits>& edits) {
  // A ticket made by an earlier accept that failed further on, or by intake meanwhile, is the
  // message's ticket: making another would file the message away from the first.
  auto existing = TV_TRY(store::query_one<std::optional<std::int64_t>>(
      conn, "SELECT ticket_id FROM messages WHERE id = ?1", item.message_id));
  const std::int64_t ticket =
      existing ? *existing : TV_TRY(api::ticket_make_from_message(conn, item.account_id, item.message_id));
  // The assessment is rebuilt from the stored proposal, so accepting makes no new model request.
  Assessment a;
  a.priority = item.proposed.priority;
  a.category = item.proposed.category;
  a.summary = item.proposed.summary;
  a.why = item.proposed.why;
  a.next_step = item.proposed.next_step;
  a.due = item.proposed.due;
  a.needs_reply = item.needs_reply;
  TV_TRY(assessment_apply(conn, ticket, item.model, a, false));
  // Counted after the ticket exists, so the recorded state refers to the messages it has now.
  const std::int64_t incoming = TV_TRY(ticket_incoming_count(conn, ticket));
  TV_TRY(ai_state_record(conn, ticket, item.model, item.needs_reply, incoming));
  TV_TRY(tickets::record_ticket_event(conn, ticket, "user",
                                      i18n::trf("Zatwierdzono utworzenie zgłoszenia przez AI ({})",
                                                "Accepted ticket creation by AI ({})", {item.model})));
  // The user's edits come after the assessment, so they land on top of the proposed values.
  TV_TRY(tickets::ai_proposal_edits_apply(conn, ticket, edits));
  // Deleted last: an error in an earlier step returns before this, so the delete is not reached
  // and the proposal can be accepted again.
  TV_TRY(store::execute(conn, "DELETE FROM ai_triage WHERE message_id = ?1", item.message_id));
  return ticket;
}

}  // namespace

Result<std::vector<AiTriageItem>> ai_triage_load(store::Connection& conn, std::optional<std::int64_t> account_id) {
  // An absent account binds NULL, which turns the filter off and lists every account. Lower
  // priority numbers come first and newer messages lead within one: priority 2 of date 100, 1 of
  // date 50 and 2 of date 200 come out as 1, then 2 of date 200, then 2 of date 100.
  auto st = TV_TRY(conn.prepare_cached(std::string(kTriageSelect) +
                                       " AND (?1 IS NULL OR x.account_id = ?1) ORDER BY x.priority, m.date DESC"));
  st.bind_all(account_id);
  std::vector<AiTriageItem> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(triage_row_read(st)));
  return out;
}

Result<std::optional<AiTriageItem>> ai_triage_load_one(store::Connection& conn, std::int64_t message_id) {
  auto st = TV_TRY(conn.prepare_cached(std::string(kTriageSelect) + " AND x.message_id = ?1"));
  st.bind_all(message_id);
  // No pending proposal is a success with an empty optional, which callers must tell apart from a
  // database error.
  if (!TV_TRY(st.step())) return std::optional<AiTriageItem>();
  return std::optional<AiTriageItem>(TV_TRY(triage_row_read(st)));
}

// Has no overall failure: each id gets one result, in the order given, and the same edits go to
// every ticket.
std::vector<TriageAcceptResult> ai_triage_accept_each(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                                      const std::optional<tickets::ProposalEdits>& edits) {
  std::vector<TriageAcceptResult> out;
  for (const std::int64_t id : ids) {
    TriageAcceptResult r;
    r.message_id = id;
    // Loaded inside the loop so that it sees the effect of earlier rounds. For the ids 5 and 5,
    // the first accept deletes the proposal and the second reports that none is pending.
    auto item = ai_triage_load_one(conn, id);
    if (!item) {
      r.error = error_display(item.error());
    } else if (!*item) {
      r.error = i18n::tr("brak oczekującej propozycji utworzenia zgłoszenia", "no pending proposal to create a ticket");
    } else if (auto ticket = accept_one(conn, **item, edits)) {
      r.ok = true;
      r.ticket_id = *ticket;
    } else {
      r.error = error_display(ticket.error());
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::int64_t> ai_triage_reject_each(store::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::int64_t count = 0;
  for (const std::int64_t id : ids) {
    // The account is read before the row is deleted, because the dismissal steps below still need
    // it.
    auto account = TV_TRY(store::query_optional<std::int64_t>(
        conn, "SELECT account_id FROM ai_triage WHERE message_id = ?1 AND status = 'pending'", id));
    // An id with no pending proposal is neither an error nor counted, so a repeated id counts
    // once.
    if (!account) continue;
    TV_TRY(store::execute(conn, "DELETE FROM ai_triage WHERE message_id = ?1", id));
    // Two levels of optional: the outer is empty when the message row is missing, the inner when
    // its message_id is NULL. Both become an empty key below.
    auto header = TV_TRY(store::query_optional<std::optional<std::string>>(
        conn, "SELECT message_id FROM messages WHERE id = ?1", id));
    std::optional<std::string> message_key = header ? *header : std::nullopt;
    // Without a message_id there is no key to remember the thread by, so only the message itself
    // is marked.
    if (message_key && !message_key->empty()) TV_TRY(tickets::dismissed_thread_add(conn, *account, *message_key));
    // Also marks copies of the message, with the same message_id, in other folders of the account.
    // Outgoing messages and those already on a ticket are left alone. A NULL key equals nothing in
    // SQL, so then only the row with this id can match.
    TV_TRY(store::execute(conn,
                          "UPDATE messages SET no_ticket = 'dismissed', no_ticket_note = NULL WHERE ticket_id IS NULL "
                          "AND outgoing = 0\n"
                          "AND (id = ?1 OR (message_id = ?2 AND folder_id IN (SELECT id FROM folders WHERE account_id "
                          "= ?3)))",
                          id, message_key, *account));
    // Counts rejected proposals, not the message rows updated, which may be more or fewer.
    ++count;
  }
  return count;
}

Json ai_triage_item_json(const AiTriageItem& t) {
  Json o = Json::object();
  o["messageId"] = t.message_id;
  o["accountId"] = t.account_id;
  o["accountEmail"] = t.account_email;
  o["folderName"] = t.folder_name;
  o["subject"] = t.subject;
  o["fromName"] = t.from_name;
  o["fromAddr"] = t.from_addr;
  o["date"] = t.date;
  o["createdAt"] = t.created_at;
  o["model"] = t.model;
  o["needsReply"] = t.needs_reply;
  o["proposed"] = tickets::ai_proposal_fields_json(t.proposed);
  o["inputTokens"] = t.input_tokens;
  o["outputTokens"] = t.output_tokens;
  return o;
}

// A success carries a ticketId and a null error; a failure carries a null ticketId and the error
// text.
Json triage_results_json(const std::vector<TriageAcceptResult>& results) {
  Json out = Json::array();
  for (const auto& r : results) {
    Json o = Json::object();
    o["messageId"] = r.message_id;
    o["ticketId"] = r.ticket_id ? Json(*r.ticket_id) : Json(nullptr);
    o["ok"] = r.ok;
    o["error"] = r.error ? Json(*r.error) : Json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace torvelle::ai
