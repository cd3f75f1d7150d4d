/*
 * Folds tickets into one survivor and keeps the old numbers resolvable. A command takes the Store
 * lock and has a plan built from the given numbers: aliases resolved, survivor chosen, accounts
 * compared. The merge then runs once per ticket in the plan, and each run reads both rows afresh,
 * so what an earlier run wrote counts in the next. Within a run the order matters: fields and gaps
 * first, then the dependent rows, the aliases, the deletion of the ticket, and last the history
 * line and the due date.
 */
#include "tickets/ticket_merge.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/text_replace.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {
namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The higher rank wins the merged status, so any ticket still in progress beats a closed one.
// Closed and every unlisted status share rank 0.
int status_rank(std::string_view status) {
  if (status == kStatusOpen) return 3;
  if (status == kStatusNew) return 2;
  if (status == kStatusWaiting) return 1;
  return 0;
}

std::optional<std::int64_t> first_set(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  return a ? a : b;
}

std::string no_subject_or(std::string_view subject) {
  return blank(subject) ? i18n::tr("(bez tematu)", "(no subject)") : std::string(subject);
}

AppError different_accounts() {
  return msg_error("zgłoszenia z różnych kont nie dają się połączyć", "tickets from different accounts can't be merged");
}

// Step 4: the survivor's fields chosen from both tickets, written in one UPDATE; gives the change
// texts for the summary line.
Result<std::vector<std::string>> choose_fields_of(store::Connection& conn, const TicketMergeRow& k,
                                                  const TicketMergeRow& g) {
  // A priority of 0 or less counts as not set, and of two set ones the smaller number wins: 3 and
  // 2 give 2, while 0 and 4 give 4. The clamp comes last, so two unset priorities still end as a
  // valid one.
  std::int64_t priority = 0;
  if (k.priority > 0 && g.priority > 0) {
    priority = std::min(k.priority, g.priority);
  } else if (k.priority <= 0) {
    priority = g.priority;
  } else {
    priority = k.priority;
  }
  priority = clamp_priority(priority);
  // The comparison is strict, so on equal ranks the survivor keeps its own status.
  const std::string status = status_rank(g.status) > status_rank(k.status) ? g.status : k.status;
  const std::string category = !blank(k.category) ? k.category : g.category;
  // Only a due date set by hand is worth taking from the other ticket, and it never displaces one
  // set by hand on the survivor. The manual mark carries over from either side.
  std::optional<std::int64_t> due = k.due;
  if (!k.due_manual && g.due_manual) due = g.due;
  const bool due_manual = k.due_manual || g.due_manual;
  // The merged ticket stays snoozed only if both were, and then until the earlier time. If one of
  // them was awake, the result is awake too, so active work isn't hidden.
  std::optional<std::int64_t> snoozed;
  if (k.snoozed_until && g.snoozed_until) snoozed = std::min(*k.snoozed_until, *g.snoozed_until);
  // The status to restore from the trash has meaning only while the result is closed; otherwise
  // NULL is written.
  std::optional<std::string> trashed;
  if (status == kStatusClosed) trashed = k.trashed_status ? k.trashed_status : g.trashed_status;
  // The author of the assessment follows the priority that won. With 3 by "user" on the survivor
  // and 2 by "ai" on the other, the result is 2 by "ai". If the clamp changed the value so that
  // neither matches, the survivor's author stays.
  const std::string& assessed_by =
      k.priority == priority ? k.assessed_by : (g.priority == priority ? g.assessed_by : k.assessed_by);

  // The texts compare against the survivor's old row only, so a merge that leaves its priority and
  // status alone adds nothing to the summary line.
  std::vector<std::string> changes;
  if (priority != k.priority) {
    changes.push_back(i18n::trf("priorytet {} → {}", "priority {} → {}",
                                {priority_label(clamp_priority(k.priority)), priority_label(static_cast<int>(priority))}));
  }
  if (status != k.status) {
    changes.push_back(i18n::trf("status {} → {}", "status {} → {}",
                                {ticket_status_label(k.status), ticket_status_label(status)}));
  }
  TV_TRY(store::execute(conn,
                        "UPDATE tickets SET priority = ?2, status = ?3, category = ?4, due = ?5, due_manual = ?6, "
                        "snoozed_until = ?7, trashed_status = ?8, assessed_by = ?9 WHERE id = ?1",
                        k.id, priority, status, category, due, due_manual ? 1 : 0, snoozed, trashed, assessed_by));
  // A survivor that was closed has its post-close moves and deletions queued; reopened by the
  // merge, a late job would still move or delete its mail (the merged-in messages too).
  if (k.status == kStatusClosed && status != kStatusClosed) {
    TV_TRY(store::execute(conn, "DELETE FROM close_jobs WHERE ticket_id = ?1 AND done_at IS NULL", k.id));
  }
  return changes;
}

}  // namespace

// The tickets table is asked first, so a live ticket wins over an alias row with the same number.
Result<std::optional<std::int64_t>> ticket_alias_resolve(store::Connection& conn, std::int64_t id) {
  const auto exists =
      TV_TRY(store::query_one<std::int64_t>(conn, "SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1)", id));
  if (exists != 0) return std::optional<std::int64_t>(id);
  return store::query_optional<std::int64_t>(conn, "SELECT ticket_id FROM ticket_aliases WHERE old_id = ?1", id);
}

Result<TicketMergeRow> ticket_merge_row_load(store::Connection& conn, std::int64_t id) {
  auto st = TV_TRY(conn.prepare(
      "SELECT id, account_id, subject, priority, status, category, client_id, company_id, summary, why, next_step, "
      "assessed_by, due, due_manual, snoozed_until, created_at, last_message_at, last_incoming_at, followup_until, "
      "trashed_status FROM tickets WHERE id = ?1"));
  st.bind_all(id);
  if (!TV_TRY(st.step())) {
    return AppError::msg(i18n::trf("nie ma zgłoszenia #{id}", "no ticket #{id}", {i18n::arg("id", id)}));
  }
  // The indexes follow the order of the SELECT list above; a column inserted in the middle shifts
  // the ones after it.
  TicketMergeRow r;
  r.id = TV_TRY(st.get<std::int64_t>(0));
  r.account_id = TV_TRY(st.get<std::int64_t>(1));
  r.subject = TV_TRY(st.get<std::string>(2));
  r.priority = TV_TRY(st.get<std::int64_t>(3));
  r.status = TV_TRY(st.get<std::string>(4));
  r.category = TV_TRY(st.get<std::string>(5));
  r.client_id = TV_TRY(st.get<std::optional<std::int64_t>>(6));
  r.company_id = TV_TRY(st.get<std::optional<std::int64_t>>(7));
  r.summary = TV_TRY(st.get<std::string>(8));
  r.why = TV_TRY(st.get<std::string>(9));
  r.next_step = TV_TRY(st.get<std::string>(10));
  r.assessed_by = TV_TRY(st.get<std::string>(11));
  r.due = TV_TRY(st.get<std::optional<std::int64_t>>(12));
  r.due_manual = TV_TRY(st.get<std::int64_t>(13)) != 0;
  r.snoozed_until = TV_TRY(st.get<std::optional<std::int64_t>>(14));
  r.created_at = TV_TRY(st.get<std::int64_t>(15));
  r.last_message_at = TV_TRY(st.get<std::int64_t>(16));
  r.last_incoming_at = TV_TRY(st.get<std::optional<std::int64_t>>(17));
  r.followup_until = TV_TRY(st.get<std::optional<std::int64_t>>(18));
  r.trashed_status = TV_TRY(st.get<std::optional<std::string>>(19));
  return r;
}

// Both rows are loaded before anything is written, and the later steps choose from these copies. A
// missing ticket, equal numbers or different accounts therefore end the call with the database
// untouched.
Status merge_ticket_into(store::Connection& conn, std::int64_t keep, std::int64_t gone, std::string_view actor,
                         bool choose_fields) {
  if (keep == gone) {
    return msg_error("nie można połączyć zgłoszenia z nim samym", "a ticket can't be merged with itself");
  }
  const TicketMergeRow k = TV_TRY(ticket_merge_row_load(conn, keep));
  const TicketMergeRow g = TV_TRY(ticket_merge_row_load(conn, gone));
  if (k.account_id != g.account_id) return different_accounts();

  std::vector<std::string> changes;
  if (choose_fields) changes = TV_TRY(choose_fields_of(conn, k, g));

  const std::int64_t now = runtime::clock().unix_seconds();
  std::optional<std::int64_t> last_incoming = k.last_incoming_at;
  // A survivor without incoming mail counts as 0 here, so the other ticket's time wins. When the
  // other ticket has none, the survivor's value stays, empty or not.
  if (g.last_incoming_at) last_incoming = std::max(k.last_incoming_at.value_or(0), *g.last_incoming_at);
  // This runs with or without choose_fields and touches none of the columns that choose_fields_of
  // writes. A survivor's own value is replaced only by an earlier creation time or a later message
  // time; the other columns take the gone ticket's value only where the survivor's is missing or
  // blank.
  TV_TRY(store::execute(
      conn,
      "UPDATE tickets SET client_id = ?2, company_id = ?3, summary = ?4, why = ?5, next_step = ?6, "
      "followup_until = ?7, created_at = ?8, last_message_at = ?9, last_incoming_at = ?10, updated_at = ?11 "
      "WHERE id = ?1",
      keep, first_set(k.client_id, g.client_id), first_set(k.company_id, g.company_id),
      blank(k.summary) ? g.summary : k.summary, blank(k.why) ? g.why : k.why,
      blank(k.next_step) ? g.next_step : k.next_step, first_set(k.followup_until, g.followup_until),
      std::min(k.created_at, g.created_at), std::max(k.last_message_at, g.last_message_at), last_incoming, now));

  // Everything that belongs to gone moves over. reply_log is among them: its finished intervals
  // would otherwise go with the deleted ticket and vanish from the reports.
  static constexpr std::string_view kMoves[] = {
      "UPDATE messages SET ticket_id = ?1, merged_from = coalesce(merged_from, ?2) WHERE ticket_id = ?2",
      "UPDATE notes SET ticket_id = ?1 WHERE ticket_id = ?2",
      "UPDATE ticket_events SET ticket_id = ?1 WHERE ticket_id = ?2",
      "UPDATE reply_log SET ticket_id = ?1 WHERE ticket_id = ?2",
      "UPDATE OR IGNORE trash_checks SET ticket_id = ?1 WHERE ticket_id = ?2",
      "UPDATE OR IGNORE ticket_links SET ticket_id = ?1 WHERE ticket_id = ?2",
      "UPDATE OR IGNORE connector_maps SET local_id = ?1 WHERE kind = 'task' AND local_id = ?2",
  };
  // In each statement ?1 is the survivor and ?2 the gone ticket. merged_from keeps the first
  // origin: a message merged from 7 into 5 and later from 5 into 3 still says 7. OR IGNORE leaves
  // a row behind when moving it would break a uniqueness rule, as when the survivor already has an
  // equal one.
  for (std::string_view sql : kMoves) TV_TRY(store::execute(conn, sql, keep, gone));

  using TaskRow = std::tuple<std::string, std::string>;
  // Whatever links remain after the moves are the ones the survivor couldn't take. They are
  // written into its history now, while they can still be read. The LEFT JOIN keeps links whose
  // connector no longer exists, with an empty name.
  const auto left = TV_TRY(store::query_all<TaskRow>(
      conn,
      "SELECT coalesce(k.name, ''), l.external_id FROM ticket_links l LEFT JOIN connectors k ON k.id = l.connector_id "
      "WHERE l.ticket_id = ?1",
      gone));
  for (const auto& [connector, external] : left) {
    TV_TRY(record_ticket_event(
        conn, keep, actor,
        i18n::trf("Połączone zgłoszenie #{gone} miało też zadanie {external} ({connector})",
                  "Merged ticket #{gone} also had task {external} ({connector})",
                  {i18n::arg("gone", gone), i18n::arg("external", external), i18n::arg("connector", connector)})));
  }
  // Maps that OR IGNORE left behind would otherwise point at a ticket number that is about to
  // disappear.
  TV_TRY(store::execute(conn, "DELETE FROM connector_maps WHERE kind = 'task' AND local_id = ?1", gone));
  // The pair may be stored either way round, so both orders are matched; with the two tickets
  // joined, the duplicate entry has no purpose.
  TV_TRY(store::execute(conn, "DELETE FROM ticket_duplicates WHERE (lo = ?1 AND hi = ?2) OR (lo = ?2 AND hi = ?1)",
                        keep, gone));
  // Older aliases are redirected before the new one is added. If 7 already points to 5 and 5 now
  // goes into 3, this turns 7 to 3 and the insert below adds 5 to 3, so neither number needs a
  // second lookup.
  TV_TRY(store::execute(conn, "UPDATE ticket_aliases SET ticket_id = ?1 WHERE ticket_id = ?2", keep, gone));
  // If the number already has an alias row, only its target and time change; the stored account
  // and subject stay.
  TV_TRY(store::execute(conn,
                        "INSERT INTO ticket_aliases (old_id, ticket_id, account_id, subject, merged_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(old_id) DO UPDATE SET ticket_id = excluded.ticket_id, "
                        "merged_at = excluded.merged_at",
                        gone, keep, g.account_id, g.subject, now));
  // The deletion must follow the moves and the query for leftover links, since rows still tied to
  // the ticket may go with it.
  TV_TRY(store::execute(conn, "DELETE FROM tickets WHERE id = ?1", gone));

  std::string summary = i18n::trf("Połączono z #{gone}: „{subject}”", "Merged with #{gone}: “{subject}”",
                                  {i18n::arg("gone", gone), i18n::arg("subject", no_subject_or(g.subject))});
  if (!changes.empty()) {
    summary += " (";
    for (std::size_t i = 0; i < changes.size(); ++i) summary += (i ? ", " : "") + changes[i];
    summary += ")";
  }
  TV_TRY(record_ticket_event(conn, keep, actor, summary));
  // This comes last because the status, due date and messages it works from may all have changed
  // above.
  return refresh_ticket_due(conn, keep);
}

Json to_json(const MergePlan& plan) {
  Json o = Json::object();
  o["ticketId"] = plan.ticket_id;
  o["merged"] = plan.merged;
  return o;
}

// Only reads, so it serves both the preview and the merge itself.
Result<MergePlan> merge_plan_build(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids,
                                   std::optional<std::int64_t> keep_id) {
  std::vector<std::int64_t> list;
  for (const std::int64_t id : ticket_ids) {
    const auto now_id = TV_TRY(ticket_alias_resolve(conn, id));
    // Repeats are checked after resolving: if 7 is an alias of 5, the input 7, 5 gives a list with
    // 5 alone, and the call ends below with the error about two different tickets.
    if (now_id && std::find(list.begin(), list.end(), *now_id) == list.end()) list.push_back(*now_id);
  }
  std::int64_t keep = 0;
  if (keep_id) {
    // The chosen survivor may be given by an old number too, but what it resolves to must be among
    // the resolved tickets.
    const auto resolved = TV_TRY(ticket_alias_resolve(conn, *keep_id));
    if (!resolved || std::find(list.begin(), list.end(), *resolved) == list.end()) {
      return msg_error("zgłoszenie, które ma zostać, nie jest na liście", "the ticket to keep isn't in the list");
    }
    keep = *resolved;
  } else if (list.empty()) {
    return msg_error("brak zgłoszeń do połączenia", "no tickets to merge");
  } else {
    // Pairs compare by creation time first and number second, which makes the choice independent
    // of the input order. Times 100, 90, 90 for tickets 4, 9, 6 pick 6.
    std::optional<std::pair<std::int64_t, std::int64_t>> oldest;  // (created_at, id)
    for (const std::int64_t id : list) {
      const auto row = TV_TRY(ticket_merge_row_load(conn, id));
      const std::pair<std::int64_t, std::int64_t> key{row.created_at, row.id};
      if (!oldest || key < *oldest) oldest = key;
    }
    keep = oldest->second;
  }
  const TicketMergeRow kept = TV_TRY(ticket_merge_row_load(conn, keep));
  for (const std::int64_t id : list) {
    const auto row = TV_TRY(ticket_merge_row_load(conn, id));
    if (row.account_id != kept.account_id) return different_accounts();
  }
  MergePlan plan;
  plan.ticket_id = keep;
  // The order of the input is kept, and it can matter: each merge fills only the gaps the earlier
  // ones left, so the first ticket with a summary provides it.
  for (const std::int64_t id : list) {
    if (id != keep) plan.merged.push_back(id);
  }
  if (plan.merged.empty()) {
    return msg_error("wybierz co najmniej dwa różne zgłoszenia", "pick at least two different tickets");
  }
  return plan;
}

// A record that isn't an object, null included, is replaced by an empty one, because entries can
// be erased and set only on an object.
Json ticket_merged_field(Json value, Json record) {
  if (!record.is_object()) record = Json::object();
  record.erase("merged");
  record["merged"] = std::move(value);
  return record;
}

Result<Json> ticket_resolve(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  const auto now_id = TV_TRY(ticket_alias_resolve(g.conn(), id));
  return now_id ? Json(*now_id) : Json(nullptr);
}

Result<MergePlan> tickets_merge_plan(store::Store& store, std::vector<std::int64_t> ticket_ids,
                                     std::optional<std::int64_t> keep_id) {
  auto g = TV_TRY(store::store_lock(store));
  return merge_plan_build(g.conn(), ticket_ids, keep_id);
}

// Unlike the preview, this builds its own plan inside the transaction, so the tickets can't change
// between the checks and the merge.
Result<MergePlan> tickets_merge(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids,
                                std::optional<std::int64_t> keep_id) {
  MergePlan plan;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    // The transaction is declared after the lock guard, so it is destroyed first, while the lock
    // is still held. Any error return below leaves before the commit, so one failed merge stops
    // the whole batch.
    auto tx = TV_TRY(store::begin_immediate(conn));
    plan = TV_TRY(merge_plan_build(conn, ticket_ids, keep_id));
    for (const std::int64_t gone : plan.merged) TV_TRY(merge_ticket_into(conn, plan.ticket_id, gone, "user", true));
    TV_TRY(tx.commit());
  }
  // Sent only after a successful commit and outside the block, when the lock is already released,
  // so a listener that reads the Store doesn't have to wait for this call.
  emit_mail_changed(app);
  return plan;
}

}  // namespace torvelle::tickets
