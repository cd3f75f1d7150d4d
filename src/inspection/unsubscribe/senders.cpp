/*
 * Reads what a message says about its sender for unsubscribing, and lists or forgets the senders
 * already left. unsubscribe_source_load works on a connection the caller has locked, while the
 * other functions take the store lock themselves and hold it until they return.
 * unsubscribe_sender_messages builds on that loader to find the sender and the account.
 */
#include "inspection/unsubscribe/senders.h"

#include <nlohmann/json.hpp>

#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::unsubscribe {

namespace {
// Upper bound on the ids of one answer; as the query sorts by date downwards, the newest messages
// are the ones kept.
constexpr std::int64_t kSenderMessages = 5000;
}

Result<UnsubscribeSource> unsubscribe_source_load(store::Connection& conn, std::int64_t message_id) {
  // The LEFT JOIN keeps messages without an unsubscribe row, and the sixth column tells such a
  // message from one whose row holds empty texts. The folder and account joins are strict: a
  // message lacking either is reported as missing.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT lower(m.from_addr), f.account_id, m.is_list, m.outgoing, lower(m.from_addr) = lower(a.email), "
      "u.message_id IS NOT NULL, coalesce(u.links, ''), coalesce(u.post, '') "
      "FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id "
      "LEFT JOIN message_unsubscribe u ON u.message_id = m.id WHERE m.id = ?1"));
  st.bind(1, message_id);
  if (!TV_TRY(st.step())) return msg_error("nie ma takiej wiadomości", "no such message");
  UnsubscribeSource s;
  s.sender = std::string(st.column_text(0));
  s.account_id = st.column_int64(1);
  s.is_list = st.column_int64(2) != 0;
  s.outgoing = st.column_int64(3) != 0;
  s.own = st.column_int64(4) != 0;
  // A row with two empty texts still fills `stored`, which keeps unsubscribe_info from fetching
  // the headers again.
  if (st.column_int64(5) != 0) s.stored.emplace(std::string(st.column_text(6)), std::string(st.column_text(7)));
  return s;
}

// Newest first; with no rows the answer is an empty array, not null.
Result<Json> unsubscribed_list(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto st = TV_TRY(g.conn().prepare_cached("SELECT sender, at, method, target FROM unsubscribed ORDER BY at DESC"));
  Json out = Json::array();
  while (TV_TRY(st.step()))
    out.push_back(Json{{"sender", std::string(st.column_text(0))},
                       {"at", st.column_int64(1)},
                       {"method", std::string(st.column_text(2))},
                       {"target", std::string(st.column_text(3))}});
  return out;
}

// The address may come with blanks or capitals. Forgetting a sender that is not in the table
// succeeds as well.
Status unsubscribed_forget(store::Store& store, std::string sender) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::execute(g.conn(), "DELETE FROM unsubscribed WHERE sender = ?1",
                        unicode::to_lower(unicode::trim(sender))));
  return {};
}

Result<Json> unsubscribe_sender_messages(store::Store& store, std::int64_t message_id) {
  auto g = TV_TRY(store::store_lock(store));
  const UnsubscribeSource s = TV_TRY(unsubscribe_source_load(g.conn(), message_id));
  // Stays within the message's account. The coalesce matters: a NULL role would make NOT IN yield
  // NULL, and mail in folders without a role would be left out.
  const auto ids = TV_TRY(store::query_all<std::int64_t>(
      g.conn(),
      "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 AND "
      "lower(m.from_addr) = ?2 AND m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('trash', 'sent', 'drafts') "
      "ORDER BY m.date DESC LIMIT ?3",
      s.account_id, s.sender, kSenderMessages));
  Json out = Json::object();
  out["sender"] = s.sender;
  out["accountId"] = s.account_id;
  out["ids"] = ids;
  return out;
}

}  // namespace torvelle::unsubscribe
