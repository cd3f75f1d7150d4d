/*
 * Builds the AssessmentInput from which the prompt is written and the outcome later stored.
 * ticket_assessment_input drives the work: it reads the ticket joined to its account, then the
 * owner's corrections, the thread, the incoming count and the client facts, all on the caller's
 * connection. A failed query ends the load at once, while a JSON column that cannot be read just
 * leaves its part empty. Message copies are dropped by Message-ID both in the thread and in the
 * count, and the two rules must stay in step.
 */
#include "ai/assess/input.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "mime/attachment_list.h"
#include "store/sqlite.h"

namespace torvelle::ai {

namespace {

using ThreadRow = std::tuple<std::int64_t, std::optional<std::string>, std::int64_t, std::optional<std::string>,
                             std::optional<std::string>, std::int64_t, std::optional<std::string>,
                             std::optional<std::string>, std::optional<std::string>, std::string, std::int64_t>;

// Positions 0 and 1 are the id and Message-ID selected in ticket_thread_load; 2 to 10 follow
// kThreadMessageColumns, so a change in that column list must be made in ThreadRow and here too.
// Null texts become empty ones. The folder name is moved out, so the row is spent afterwards.
ThreadMessage thread_message_from(ThreadRow& r) {
  ThreadMessage m;
  m.outgoing = std::get<2>(r) != 0;
  m.sender_name = std::get<3>(r).value_or("");
  m.sender_addr = std::get<4>(r).value_or("");
  m.date = std::get<5>(r);
  m.subject = std::get<6>(r).value_or("");
  m.body = std::get<7>(r).value_or("");
  m.attachment_names = attachment_names(std::get<8>(r).value_or(""));
  m.folder_name = std::move(std::get<9>(r));
  m.folder_id = std::get<10>(r);
  return m;
}

}  // namespace

// Parsing runs without exceptions: bad JSON yields a discarded value, which is not an array and so
// gives an empty list. One element that is not a string empties the whole result, so ["a", 1]
// gives nothing rather than "a".
std::vector<std::string> categories_json_read(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// All or nothing, like the categories: {"1": 4, "2": 1.5} gives an empty map, because the fraction
// is refused and the 4 already stored is dropped with it. Keys stay texts and are not checked
// here.
std::map<std::string, std::int64_t> response_times_json_read(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  std::map<std::string, std::int64_t> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->is_number_integer()) {
      out[it.key()] = it->get<std::int64_t>();
    } else if (it->is_number_unsigned() &&
               it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out[it.key()] = static_cast<std::int64_t>(it->get<std::uint64_t>());
    } else {
      return {};
    }
  }
  return out;
}

std::vector<std::string> attachment_names(std::string_view attachments_json) {
  std::vector<std::string> names;
  // A null attachments column arrives here as an empty text and means no attachments, so it is not
  // parsed.
  if (attachments_json.empty()) return names;
  auto list = mime::attachments_meta_json(attachments_json);
  if (!list) return names;
  for (auto& a : *list) names.push_back(std::move(a.name));
  return names;
}

// Rows without a Message-ID count one by one through their row id: incoming rows with the ids a, a
// and null give 2.
Result<std::int64_t> ticket_incoming_count(store::Connection& conn, std::int64_t ticket_id) {
  return store::query_one<std::int64_t>(
      conn, "SELECT " + std::string(kIncomingCountExpr) + " FROM messages m WHERE m.ticket_id = ?1 AND m.outgoing = 0",
      ticket_id);
}

// At most ten examples are loaded, newest change first, and that order is kept in the result.
Result<std::vector<OwnerCorrection>> owner_corrections_load(store::Connection& conn, std::int64_t account_id,
                                                            std::int64_t ticket_id) {
  auto rows = TV_TRY((store::query_all<std::tuple<std::string, std::string, std::int64_t, std::string>>(
      conn, kOwnerCorrectionsSql, account_id, ticket_id, std::int64_t{10})));
  std::vector<OwnerCorrection> out;
  out.reserve(rows.size());
  // Category and priority change places here against the SELECT, which reads priority first.
  for (auto& [subject, domain, priority, category] : rows)
    out.push_back(OwnerCorrection{std::move(subject), std::move(domain), std::move(category), priority});
  return out;
}

// Ordered by date and then row id, so of several copies the earliest stays, and with equal dates
// the one with the lowest id. The inner join leaves out a message whose folder row is missing.
Result<std::vector<ThreadMessage>> ticket_thread_load(store::Connection& conn, std::int64_t ticket_id) {
  auto rows = TV_TRY(store::query_all<ThreadRow>(
      conn,
      "SELECT m.id, m.message_id, " + std::string(kThreadMessageColumns) +
          " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 ORDER BY m.date, m.id",
      ticket_id));
  std::vector<ThreadMessage> out;
  std::unordered_set<std::string> seen;
  for (auto& r : rows) {
    // Without a Message-ID there is nothing to compare, so such a row is kept, matching the row id
    // fallback in kIncomingCountExpr.
    if (const auto& mid = std::get<1>(r)) {
      if (!seen.insert(*mid).second) continue;  // the same mail in a second folder counts once
    }
    out.push_back(thread_message_from(r));
  }
  return out;
}

// The left joins keep the ticket's row when it has no company or client, so such a ticket gives no
// lines instead of an error. A company X with default priority 2 becomes "firma X, domyślny
// priorytet firmy 2".
Result<std::vector<std::string>> ticket_client_facts(store::Connection& conn, std::int64_t ticket_id) {
  auto row = TV_TRY((store::query_optional<
                     std::tuple<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                                std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>,
                                std::optional<std::int64_t>>>(
      conn,
      "SELECT co.name, co.default_priority, c.name, c.email, c.role, c.default_priority, c.vip FROM tickets t LEFT "
      "JOIN companies co ON co.id = t.company_id LEFT JOIN clients c ON c.id = t.client_id WHERE t.id = ?1",
      ticket_id)));
  std::vector<std::string> lines;
  if (!row) return lines;
  auto& [co_name, co_prio, c_name, c_email, c_role, c_prio, c_vip] = *row;
  if (co_name) {
    std::string line = "firma " + *co_name;
    if (co_prio) line += ", domyślny priorytet firmy " + std::to_string(*co_prio);
    lines.push_back(std::move(line));
  }
  // The person's line depends on the email, not the name; a client without an email adds nothing,
  // even when marked VIP.
  if (c_email) {
    std::string line = "osoba " + c_name.value_or("") + " <" + *c_email + ">";
    if (c_role && !c_role->empty()) line += ", rola: " + *c_role;
    if (c_prio) line += ", domyślny priorytet osoby " + std::to_string(*c_prio);
    if (c_vip.value_or(0) == 1) line += ", VIP";
    lines.push_back(std::move(line));
  }
  return lines;
}

AppError ticket_no_messages_error() { return msg_error("zgłoszenie nie ma wiadomości", "the ticket has no messages"); }

Result<AssessmentInput> ticket_assessment_input(store::Connection& conn, std::int64_t ticket_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t,
                                                      std::string, std::string, std::string, std::string, std::string>>(
      conn,
      "SELECT t.account_id, t.subject, t.due_manual, t.priority, a.email, a.instructions, a.categories, a.sla, "
      "a.ai_apply FROM tickets t JOIN accounts a ON a.id = t.account_id WHERE t.id = ?1",
      ticket_id)));
  // The join to accounts is an inner one, so a ticket whose account row is missing ends here as
  // well.
  if (!row) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  auto& [account_id, subject, due_manual, priority, email, instructions, categories, sla, ai_apply] = *row;
  AssessmentInput in;
  in.account_id = account_id;
  // Copied, because the same text is moved into the mail record further down.
  in.ticket_subject = subject;
  in.due_manual = due_manual != 0;
  in.priority = priority;
  in.ai_apply = std::move(ai_apply);
  in.guidelines.email = std::move(email);
  in.guidelines.instructions = std::move(instructions);
  in.guidelines.categories = categories_json_read(categories);
  in.guidelines.response_times = response_times_json_read(sla);
  in.corrections = TV_TRY(owner_corrections_load(conn, account_id, ticket_id));
  auto thread = TV_TRY(ticket_thread_load(conn, ticket_id));
  if (thread.empty()) return ticket_no_messages_error();
  // Falls back to the newest message of all when the thread holds only outgoing ones.
  std::size_t latest = thread.size() - 1;
  // Walks back to the newest incoming message. For in, out, in, out it starts at index 3 and stops
  // at 2, so earlier receives 0, 1 and 3: it can hold replies sent after the latest message.
  for (std::size_t i = thread.size(); i-- > 0;) {
    if (!thread[i].outgoing) {
      latest = i;
      break;
    }
  }
  in.mail.ticket_subject = std::move(subject);
  in.mail.latest = std::move(thread[latest]);
  thread.erase(thread.begin() + static_cast<std::ptrdiff_t>(latest));
  in.mail.earlier = std::move(thread);
  // Read under the same hold as the thread and later stored in ai_state, so mail arriving during
  // the model call is not counted as analysed.
  in.incoming_count = TV_TRY(ticket_incoming_count(conn, ticket_id));
  in.mail.client_lines = TV_TRY(ticket_client_facts(conn, ticket_id));
  return in;
}

}  // namespace torvelle::ai
