/*
 * Loads the message being answered and its surroundings from the mail database, without writing
 * anything. reply_message_read runs one joined query for the message, its folder and its account,
 * then picks one of two sources for the earlier thread: ticket_earlier when the message has a
 * ticket, reply_chain when it has none. All three share thread_message_read, which expects the
 * shared column list at a given offset. reply_client_context is a separate, lighter lookup of the
 * contact and company, and it reports a missing message as an empty target where
 * reply_message_read reports an error.
 */
#include "ai/reply/context.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_set>

#include "ai/assess/input.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "store/sqlite.h"

namespace torvelle::ai {

namespace {

// The THREAD_MESSAGE_COLUMNS from `first` on.
Result<ThreadMessage> thread_message_read(const store::Statement& row, int first) {
  // Offsets 0 to 8 follow the order of kThreadMessageColumns, so a change to that list must be
  // made here too. Callers pass the number of columns they select in front of it: 2, 1 and 10 in
  // this file. Null text columns become empty strings.
  ThreadMessage m;
  m.outgoing = TV_TRY(row.get<std::int64_t>(first)) != 0;
  m.sender_name = TV_TRY(row.get<std::optional<std::string>>(first + 1)).value_or("");
  m.sender_addr = TV_TRY(row.get<std::optional<std::string>>(first + 2)).value_or("");
  m.date = TV_TRY(row.get<std::int64_t>(first + 3));
  m.subject = TV_TRY(row.get<std::optional<std::string>>(first + 4)).value_or("");
  m.body = TV_TRY(row.get<std::optional<std::string>>(first + 5)).value_or("");
  m.attachment_names = attachment_names(TV_TRY(row.get<std::optional<std::string>>(first + 6)).value_or(""));
  m.folder_name = TV_TRY(row.get<std::string>(first + 7));
  m.folder_id = TV_TRY(row.get<std::int64_t>(first + 8));
  return m;
}

bool blank(std::string_view s) { return unicode::trim(s).empty(); }

// Returns the ticket's messages oldest first, without the answered one and without anything dated
// later. A message with the same date as the answered one is kept, whatever its id.
Result<std::vector<ThreadMessage>> ticket_earlier(store::Connection& conn, std::int64_t ticket_id,
                                                  std::int64_t message_id, const std::optional<std::string>& key,
                                                  std::int64_t date) {
  auto st = TV_TRY(conn.prepare_cached("SELECT m.id, m.message_id, " + std::string(kThreadMessageColumns) +
                                       " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 "
                                       "ORDER BY m.date, m.id"));
  st.bind_all(ticket_id);
  std::vector<ThreadMessage> out;
  std::unordered_set<std::string> seen;
  while (TV_TRY(st.step())) {
    const std::int64_t id = TV_TRY(st.get<std::int64_t>(0));
    const auto mid = TV_TRY(st.get<std::optional<std::string>>(1));
    // The same mail can be stored more than once under one Message-ID; the first row in date and
    // id order wins. Rows without a Message-ID are never treated as duplicates.
    if (mid && !seen.insert(*mid).second) continue;
    ThreadMessage m = TV_TRY(thread_message_read(st, 2));
    // The key comparison also drops another stored copy of the answered message, which has a
    // different id but the same Message-ID.
    if (id == message_id || (key && mid && *key == *mid) || m.date > date) continue;
    out.push_back(std::move(m));
  }
  return out;
}

// Follows In-Reply-To from the parent backwards, one query a step, within one account. It ends at
// a message that names no parent, at a parent that is not stored, or at kReplyChainMax messages.
Result<std::vector<ThreadMessage>> reply_chain(store::Connection& conn, std::int64_t account_id,
                                               std::optional<std::string> parent) {
  std::vector<ThreadMessage> chain;
  std::set<std::string> followed;
  const std::string sql = "SELECT m.in_reply_to, " + std::string(kThreadMessageColumns) +
                          " FROM messages m JOIN folders f ON f.id = m.folder_id\n"
                          "WHERE f.account_id = ?1 AND m.message_id = ?2 ORDER BY m.id LIMIT 1";
  // The followed set ends a loop: if A answers B and B answers A, the second visit to A fails the
  // insert and stops the walk.
  while (parent && chain.size() < kReplyChainMax && followed.insert(*parent).second) {
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind_all(account_id, *parent);
    if (!TV_TRY(st.step())) break;
    // The next parent comes from column 0 of the current row, so the thread columns start at 1.
    parent = TV_TRY(st.get<std::optional<std::string>>(0));
    chain.push_back(TV_TRY(thread_message_read(st, 1)));
  }
  // The walk collects newest first, while the thread is handed on oldest first.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

}  // namespace

Result<ReplyMessage> reply_message_read(store::Connection& conn, std::int64_t message_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT f.account_id, a.email, a.name, a.instructions, a.signature, m.ticket_id, m.message_id, m.in_reply_to, "
      "m.has_body, m.body_html, " +
      std::string(kThreadMessageColumns) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id = ?1"));
  st.bind_all(message_id);
  if (!TV_TRY(st.step()))
    return msg_error("Nie ma wiadomości, na którą odpowiadasz.", "The message you're replying to is gone.");
  ReplyMessage out;
  out.message_id = message_id;
  out.account_id = TV_TRY(st.get<std::int64_t>(0));
  out.account.email = TV_TRY(st.get<std::optional<std::string>>(1)).value_or("");
  out.account.name = TV_TRY(st.get<std::optional<std::string>>(2)).value_or("");
  out.account.instructions = TV_TRY(st.get<std::optional<std::string>>(3)).value_or("");
  out.account.signature = mime::html_to_text(TV_TRY(st.get<std::optional<std::string>>(4)).value_or(""));
  out.ticket_id = TV_TRY(st.get<std::optional<std::int64_t>>(5));
  out.message_key = TV_TRY(st.get<std::optional<std::string>>(6));
  const auto in_reply_to = TV_TRY(st.get<std::optional<std::string>>(7));
  const bool has_body = TV_TRY(st.get<std::int64_t>(8)) != 0;
  const std::string html = TV_TRY(st.get<std::optional<std::string>>(9)).value_or("");
  ThreadMessage latest = TV_TRY(thread_message_read(st, 10));
  // Everything needed from the row has been copied out by now; the statement is reset before
  // further queries run on the same connection.
  st.reset();
  out.folder_id = latest.folder_id;
  // HTML-only mail gets its text from the HTML part; a non-blank plain body is always preferred.
  if (blank(latest.body) && !blank(html)) latest.body = mime::html_to_text(html);
  // Only a message that is not marked as downloaded fails here. A downloaded message with no text
  // goes on with a blank body.
  if (blank(latest.body) && !has_body) {
    return msg_error("Treść tej wiadomości nie jest jeszcze pobrana. Otwórz ją w czytniku i spróbuj ponownie.",
                     "This message's content hasn't been downloaded yet. Open it in the reader and try again.");
  }
  out.record.ticket_subject = latest.subject;
  if (out.ticket_id) {
    out.record.earlier = TV_TRY(ticket_earlier(conn, *out.ticket_id, message_id, out.message_key, latest.date));
    out.record.client_lines = TV_TRY(ticket_client_facts(conn, *out.ticket_id));
  } else {
    out.record.earlier = TV_TRY(reply_chain(conn, out.account_id, in_reply_to));
  }
  // Moved last, because the subject and date of latest are still read above.
  out.record.latest = std::move(latest);
  return out;
}

Result<ReplyTarget> reply_client_context(store::Connection& conn, std::int64_t message_id) {
  using Row = std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>,
                         std::optional<std::int64_t>, std::optional<std::string>>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT f.account_id, t.id, t.client_id, t.company_id, m.from_addr\n"
      "               FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN tickets t ON t.id = m.ticket_id "
      "WHERE m.id = ?1",
      message_id));
  ReplyTarget target;
  if (!row) return target;
  auto& [account, ticket, client, company, from] = *row;
  target.account_id = account;
  target.ticket_id = ticket;
  // The ticket's own client and company win even when they are null; the sender's address is
  // looked up only for mail without a ticket.
  if (ticket) {
    target.client_id = client;
    target.company_id = company;
    return target;
  }
  auto found = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::optional<std::int64_t>>>(
      conn, "SELECT id, company_id FROM clients WHERE lower(email) = lower(?1)",
      std::string(unicode::trim(from.value_or(""))))));
  if (found) {
    target.client_id = std::get<0>(*found);
    target.company_id = std::get<1>(*found);
  }
  return target;
}

}  // namespace torvelle::ai
