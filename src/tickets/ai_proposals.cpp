/*
 * Loads pending AI proposals beside the ticket's present values and carries out the decision to
 * accept or reject them. The loaders share one SELECT, whose column order ai_proposal_row_read
 * depends on, and derive the changed fields with proposal_changed. ai_proposal_apply loads each
 * ticket's proposal again, applies it as the AI through accept_one, lays the edits over it as the
 * user and deletes the row, while ai_proposal_reject_one keeps the row and changes its status. The
 * JSON functions at the end turn proposals and accept results into objects for output.
 */
#include "tickets/ai_proposals.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <tuple>

#include "i18n/i18n.h"
#include "tickets/ticket_mood.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

namespace {

// Reads six neighbouring columns starting at `first`; the SELECT must keep the order priority,
// category, summary, why, next_step, due for both the proposed and the current set.
Result<ProposalFields> fields_read(const store::Statement& row, int first) {
  ProposalFields f;
  f.priority = TV_TRY(row.get<std::int64_t>(first));
  f.category = TV_TRY(row.get<std::string>(first + 1));
  f.summary = TV_TRY(row.get<std::string>(first + 2));
  f.why = TV_TRY(row.get<std::string>(first + 3));
  f.next_step = TV_TRY(row.get<std::string>(first + 4));
  f.due = TV_TRY(row.get<std::optional<std::int64_t>>(first + 5));
  return f;
}

// `where` is appended to the SQL text as it stands, so it must be fixed text; values belong in the
// ?N parameters that `bind` fills.
Result<std::vector<AiProposal>> load_where(store::Connection& conn, std::string_view where,
                                           const std::function<void(store::Statement&)>& bind) {
  auto st = TV_TRY(conn.prepare_cached(ai_proposal_select() + std::string(where)));
  bind(st);
  std::vector<AiProposal> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(ai_proposal_row_read(st)));
  return out;
}

// Writes one proposal into its ticket. The patch is made as "ai", while the event names `actor`,
// the one who accepted.
Status accept_one(store::Connection& conn, const AiProposal& p, std::string_view actor) {
  const bool due_manual = TV_TRY(store::query_one<bool>(conn, "SELECT due_manual FROM tickets WHERE id = ?1", p.ticket_id));
  const bool upset =
      TV_TRY(store::query_one<bool>(conn, "SELECT mood = 'upset' FROM tickets WHERE id = ?1", p.ticket_id));
  // When mood_priority_keep says so, the priority is left out of the patch and the raise is not
  // renewed either.
  const bool keep = TV_TRY(mood_priority_keep(conn, p.ticket_id, p.proposed.priority, upset));
  TicketChange change;
  if (!keep) change.priority = p.proposed.priority;
  // A due date set by hand wins, and without a proposed date change.due stays unset. An empty
  // category is skipped too, but the three texts below are set even when empty.
  if (p.proposed.due && !due_manual) change.due = Change<std::int64_t>::set(*p.proposed.due);
  if (!p.proposed.category.empty()) change.category = p.proposed.category;
  change.summary = p.proposed.summary;
  change.why = p.proposed.why;
  change.next_step = p.proposed.next_step;
  TV_TRY(apply_ticket_patch(conn, p.ticket_id, change, "ai"));
  if (!keep) TV_TRY(ai_mood_raise_renew(conn, p.ticket_id));
  TV_TRY(record_ticket_event(
      conn, p.ticket_id, actor, i18n::trf("Zatwierdzono ocenę AI ({})", "Accepted AI assessment ({})", {p.model})));
  return {};
}

}  // namespace

std::vector<std::string> proposal_changed(const ProposalFields& proposed, const ProposalFields& current) {
  std::vector<std::string> out;
  if (proposed.priority != current.priority) out.emplace_back("priority");
  if (proposed.category != current.category) out.emplace_back("category");
  if (proposed.summary != current.summary) out.emplace_back("summary");
  if (proposed.why != current.why) out.emplace_back("why");
  if (proposed.next_step != current.next_step) out.emplace_back("nextStep");
  // A missing proposed date is no change, matching accept_one, which sets a date only if one is
  // proposed: none against 1000 is not listed, 2000 against 1000 is.
  if (proposed.due && proposed.due != current.due) out.emplace_back("due");
  return out;
}

// Column positions are the contract with ai_proposal_row_read: 10 to 15 hold the proposed fields,
// 16 to 21 the current ones, 22 the stale test, 23 and 24 the tokens. A column put in the middle
// shifts every later index. The LEFT JOINs keep tickets without a client or company.
std::string ai_proposal_select() {
  return "SELECT p.ticket_id, t.account_id, a.email, t.subject, coalesce(c.name, ''), coalesce(c.email, ''), co.name, "
         "p.created_at, p.model, p.needs_reply,\n"
         "p.priority, p.category, p.summary, p.why, p.next_step, p.due,\n"
         "t.priority, t.category, t.summary, t.why, t.next_step, t.due,\n"
         "(" + std::string(kProposalStaleExpr) + "),\n"
         "p.input_tokens, p.output_tokens\n"
         "FROM ai_proposals p JOIN tickets t ON t.id = p.ticket_id JOIN accounts a ON a.id = t.account_id\n"
         "LEFT JOIN clients c ON c.id = t.client_id LEFT JOIN companies co ON co.id = t.company_id\n";
}

Result<AiProposal> ai_proposal_row_read(const store::Statement& row) {
  AiProposal p;
  p.ticket_id = TV_TRY(row.get<std::int64_t>(0));
  p.account_id = TV_TRY(row.get<std::int64_t>(1));
  p.account_email = TV_TRY(row.get<std::string>(2));
  p.subject = TV_TRY(row.get<std::string>(3));
  p.client_name = TV_TRY(row.get<std::string>(4));
  p.client_email = TV_TRY(row.get<std::string>(5));
  p.company_name = TV_TRY(row.get<std::optional<std::string>>(6));
  p.created_at = TV_TRY(row.get<std::int64_t>(7));
  p.model = TV_TRY(row.get<std::string>(8));
  p.needs_reply = TV_TRY(row.get<bool>(9));
  p.proposed = TV_TRY(fields_read(row, 10));
  p.current = TV_TRY(fields_read(row, 16));
  p.stale = TV_TRY(row.get<bool>(22));
  p.input_tokens = TV_TRY(row.get<std::int64_t>(23));
  p.output_tokens = TV_TRY(row.get<std::int64_t>(24));
  p.changed = proposal_changed(p.proposed, p.current);
  return p;
}

Result<std::vector<AiProposal>> ai_proposals_load(store::Connection& conn, std::optional<std::int64_t> account_id,
                                                  std::optional<std::int64_t> since) {
  // A null parameter switches its filter off. p.priority = 0 sorts as 0 or 1, which puts priority
  // 0 last: 0, 2, 1 come out as 1, 2, 0, the newest first among equals.
  return load_where(conn,
                    "WHERE p.status = 'pending' AND (?1 IS NULL OR t.account_id = ?1) AND (?2 IS NULL OR "
                    "p.created_at >= ?2)\n"
                    "ORDER BY p.priority = 0, p.priority, p.created_at DESC",
                    [&](store::Statement& st) { st.bind_all(account_id, since); });
}

Result<std::optional<AiProposal>> ticket_pending_proposal_load(store::Connection& conn, std::int64_t ticket_id) {
  auto rows = TV_TRY(load_where(conn, "WHERE p.ticket_id = ?1 AND p.status = 'pending'",
                                [&](store::Statement& st) { st.bind_all(ticket_id); }));
  if (rows.empty()) return std::optional<AiProposal>();
  return std::optional<AiProposal>(std::move(rows.front()));
}

// Gives one result per id in the order of `ids`; a failure is written into its own result and the
// loop goes on. With ids 7, 7 the first may succeed and delete the row, after which the second
// reports no pending proposal.
std::vector<ProposalAcceptResult> ai_proposal_apply(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                                    const std::optional<ProposalEdits>& edits, bool accept_stale,
                                                    std::string_view actor) {
  std::vector<ProposalAcceptResult> out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) {
    ProposalAcceptResult r;
    r.ticket_id = id;
    auto loaded = ticket_pending_proposal_load(conn, id);
    if (!loaded) {
      r.error = error_display(loaded.error());
    } else if (!*loaded) {
      r.error = i18n::tr("brak oczekującej propozycji", "no pending proposal");
    } else if ((*loaded)->stale && !accept_stale) {
      r.error = i18n::tr("propozycja jest nieaktualna: oceń zgłoszenie ponownie albo zatwierdź ją mimo to",
                         "the proposal is outdated: assess the ticket again or accept it anyway");
    } else {
      const AiProposal& p = **loaded;
      r.priority_before = p.current.priority;
      Status done = accept_one(conn, p, actor);
      if (done) done = ai_proposal_edits_apply(conn, id, edits);
      if (done) {
        // Deleted last and only if both steps before it succeeded, so that their failure leaves
        // the proposal pending.
        auto del = store::execute(conn, "DELETE FROM ai_proposals WHERE ticket_id = ?1", id);
        if (!del) done = std::move(del).error();
      }
      if (done)
        r.ok = true;
      else
        r.error = error_display(done.error());
    }
    out.push_back(std::move(r));
  }
  return out;
}

Status ai_proposal_edits_apply(store::Connection& conn, std::int64_t ticket_id,
                               const std::optional<ProposalEdits>& edits) {
  if (!edits || edits->empty()) return {};
  TicketChange change;
  change.priority = edits->priority;
  change.category = edits->category;
  change.due = edits->due;
  TV_TRY(apply_ticket_patch(conn, ticket_id, change, "user"));
  if (edits->priority)
    TV_TRY(store::execute(conn, "UPDATE tickets SET assessed_by = 'user' WHERE id = ?1", ticket_id));
  return {};
}

Result<std::int64_t> ai_proposal_reject_one(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                           std::string_view actor) {
  std::int64_t count = 0;
  for (const std::int64_t id : ids) {
    // The pending condition makes a second rejection change nothing: ids 5, 5 with one pending row
    // give one event and a count of 1.
    const int changed = TV_TRY(store::execute(
        conn, "UPDATE ai_proposals SET status = 'rejected', resolved_at = ?2 WHERE ticket_id = ?1 AND status = 'pending'",
        id, runtime::clock().unix_seconds()));
    if (changed == 0) continue;
    TV_TRY(record_ticket_event(conn, id, actor, i18n::tr("Odrzucono ocenę AI", "Rejected AI assessment")));
    count += changed;
  }
  return count;
}

Json ai_proposal_fields_json(const ProposalFields& f) {
  Json o = Json::object();
  o["priority"] = f.priority;
  o["category"] = f.category;
  o["summary"] = f.summary;
  o["why"] = f.why;
  o["nextStep"] = f.next_step;
  o["due"] = f.due ? Json(*f.due) : Json(nullptr);
  return o;
}

Json ai_proposal_json(const AiProposal& p) {
  Json o = Json::object();
  o["ticketId"] = p.ticket_id;
  o["accountId"] = p.account_id;
  o["accountEmail"] = p.account_email;
  o["subject"] = p.subject;
  o["clientName"] = p.client_name;
  o["clientEmail"] = p.client_email;
  o["companyName"] = p.company_name ? Json(*p.company_name) : Json(nullptr);
  o["createdAt"] = p.created_at;
  o["model"] = p.model;
  o["needsReply"] = p.needs_reply;
  o["proposed"] = ai_proposal_fields_json(p.proposed);
  o["current"] = ai_proposal_fields_json(p.current);
  // Holds the names from proposal_changed, which equal the keys of the proposed and current
  // objects, such as nextStep.
  o["changed"] = p.changed;
  o["stale"] = p.stale;
  o["inputTokens"] = p.input_tokens;
  o["outputTokens"] = p.output_tokens;
  return o;
}

Json accept_results_json(const std::vector<ProposalAcceptResult>& results) {
  // An explicit array, so no results give [] rather than null. priority_before is left out of the
  // JSON.
  Json out = Json::array();
  for (const auto& r : results) {
    Json o = Json::object();
    o["ticketId"] = r.ticket_id;
    o["ok"] = r.ok;
    o["error"] = r.error ? Json(*r.error) : Json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace torvelle::tickets
