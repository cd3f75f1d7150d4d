/*
 * Builds the WHERE condition that picks a scope's messages, and counts tickets, VIP mail and
 * snoozed mail into one JSON object. The VIP and snoozed boxes use the same subqueries for the
 * condition and the count, so a change to one of those moves both the list and its figure.
 * Counting runs statement after statement on a connection that is already locked, and the first
 * error ends it with no partial result.
 */
#include "search/sidebar/sidebar_counts.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "lib/unicode.h"
#include "mail/snooze.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::sidebar {
namespace {

// Left open at the end of its WHERE, so that a caller can append a test such as AND role = 'inbox'
// before closing the parenthesis.
constexpr std::string_view kWatched = "SELECT id FROM folders WHERE watch = 1 AND selectable = 1";
// The coalesce keeps folders without a role: NULL NOT IN (...) is NULL, which WHERE takes as
// false.
constexpr std::string_view kWatchedNoTrash =
    "SELECT id FROM folders WHERE watch = 1 AND selectable = 1 AND coalesce(role, '') NOT IN ('trash', 'junk')";
constexpr std::string_view kWatchedIncoming =
    "SELECT id FROM folders WHERE watch = 1 AND selectable = 1 AND coalesce(role, '') NOT IN ('sent', 'drafts', "
    "'trash', 'junk')";
// One row per running snooze: the lowest id among the copies of its message in the account's
// watched folders outside trash and junk. Copies 10 and 14 give 10, so the message counts once; a
// snooze with no such copy gives no row. The time compared with is the database's own clock.
constexpr std::string_view kSnoozedFirsts =
    "SELECT min(m2.id) FROM mail_snoozes s CROSS JOIN messages m2 INDEXED BY messages_msgid ON m2.message_id = "
    "s.msgid CROSS JOIN folders f2 ON f2.id = m2.folder_id WHERE s.until > CAST(strftime('%s', 'now') AS INTEGER) "
    "AND f2.account_id = s.account_id AND f2.watch = 1 AND f2.selectable = 1 AND coalesce(f2.role, '') NOT IN "
    "('trash', 'junk') GROUP BY s.id";

std::string n(std::int64_t v) { return std::to_string(v); }
std::string s(std::string_view v) { return std::string(v); }

}  // namespace

std::string mail_scope_sql(const search::MailScope& scope) {
  struct Visit {
    std::string operator()(search::MailBox box) const {
      switch (box) {
        case search::MailBox::Inbox:
          return "m.folder_id IN (" + s(kWatched) + " AND role = 'inbox')";
        case search::MailBox::Flagged:
          return "m.flagged = 1 AND m.folder_id IN (" + s(kWatchedNoTrash) + ")";
        case search::MailBox::Sent:
          // Copies in several sent folders of one account show once, as the lowest id: of 20 and
          // 25, row 25 finds 20 and drops out. Rows without a Message-ID cannot be matched, so
          // each stays.
          return "m.folder_id IN (" + s(kWatched) +
                 " AND role = 'sent') AND (m.message_id IS NULL OR NOT EXISTS (SELECT 1 FROM messages d WHERE "
                 "d.message_id = m.message_id AND d.id < m.id AND d.folder_id IN (" +
                 s(kWatched) + " AND role = 'sent' AND account_id = (SELECT account_id FROM folders WHERE id = m.folder_id))))";
        case search::MailBox::Vip:
          return "m.from_addr IN (SELECT lower(email) FROM clients WHERE vip = 1) AND m.folder_id IN (" +
                 s(kWatchedIncoming) + ")";
        case search::MailBox::Snoozed:
          return "m.id IN (" + s(kSnoozedFirsts) + ")";
      }
      return "0";
    }
    std::string operator()(search::ScopeGroup g) const {
      return "m.folder_id IN (SELECT ff.folder_id FROM favorite_folders ff JOIN folders f ON f.id = ff.folder_id WHERE "
             "ff.group_id = " +
             n(g.id) + " AND f.watch = 1 AND f.selectable = 1)";
    }
    std::string operator()(search::ScopePerson c) const {
      // For a client who is deleted or no longer VIP the subquery is NULL, and a comparison with
      // NULL matches no message.
      return "m.from_addr = (SELECT lower(email) FROM clients WHERE id = " + n(c.id) +
             " AND vip = 1) AND m.folder_id IN (" + s(kWatchedIncoming) + ")";
    }
    std::string operator()(search::ScopeCategory k) const {
      return "m.id IN (SELECT mc.message_id FROM message_categories mc WHERE mc.category_id = " + n(k.id) +
             ") AND m.folder_id IN (" + s(kWatchedNoTrash) + ")";
    }
    std::string operator()(search::ScopeSaved) const { return "0"; }
    // Neither watch nor selectable is tested here, unlike in the box, group, person and category
    // scopes.
    std::string operator()(search::ScopeFolder f) const { return "m.folder_id = " + n(f.id); }
  };
  return std::visit(Visit{}, scope);
}

// Columns 0 to 5 must keep the order of the VIP SELECT below; its column 6, the lower-cased
// address, is read by the caller.
VipSender vip_sender_row_read(const store::Statement& row) {
  VipSender v;
  v.id = row.column_int64(0);
  v.name = std::string(row.column_text(1));
  v.email = std::string(row.column_text(2));
  if (!row.column_is_null(3)) v.company_id = row.column_int64(3);
  v.total = row.column_int64(4);
  v.unread = row.column_int64(5);
  return v;
}

Result<Json> sidebar_counts_read(store::Connection& conn, std::int64_t now) {
  // Room for the five members from the start: growing the object copies the members already in
  // it, the list of VIP senders among them.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(5);
  Json accounts = Json::object();
  {
    // A ticket snoozed until exactly now counts again. An account with no such ticket gets no key
    // rather than a zero.
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT account_id, count(*) FROM tickets WHERE status != 'closed' AND (snoozed_until IS NULL OR "
        "snoozed_until <= ?1) GROUP BY account_id ORDER BY account_id"));
    st.bind(1, now);
    while (TV_TRY(st.step())) accounts[n(st.column_int64(0))] = st.column_int64(1);
  }
  Json folders = Json::object();
  {
    // Driven by the open tickets, with their messages' folders from the ticket index: led by the
    // messages, the grouping by folder scanned a folder index and read every message's row.
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT m.folder_id, count(DISTINCT t.id) FROM tickets t CROSS JOIN messages m INDEXED BY messages_ticket_items "
        "ON m.ticket_id = t.id WHERE m.ticket_id IS NOT NULL AND t.status != 'closed' AND (t.snoozed_until IS NULL OR "
        "t.snoozed_until <= ?1) GROUP BY m.folder_id ORDER BY m.folder_id"));
    // A ticket with three messages in one folder and one in another adds 1 to each folder, so the
    // folder figures can sum to more than the account figures.
    st.bind(1, now);
    while (TV_TRY(st.step())) folders[n(st.column_int64(0))] = st.column_int64(1);
  }
  out["accounts"] = std::move(accounts);
  out["folders"] = std::move(folders);

  // The VIP senders' counts, and the VIP box's as their sum over the distinct addresses (two
  // clients whose addresses differ in case only share the messages): one read of the sender
  // index instead of two. Each sender's entries are read by address alone and their folder
  // checked in the entry: seeking every pair of sender and watched folder cost more than the
  // entries themselves.
  std::vector<VipSender> people;
  {
    const std::string unread = TV_TRY(mail::mail_snooze_filter_sql(conn));
    // The inner join leaves a VIP with no message in these folders out of the list as well. The +
    // before m.folder_id keeps SQLite from seeking by that column.
    auto st = TV_TRY(conn.prepare(
        "SELECT c.id, coalesce(nullif(trim(c.name), ''), c.email), c.email, c.company_id, count(*), coalesce(sum(" +
        unread +
        "), 0), lower(c.email) FROM clients c JOIN messages m INDEXED BY messages_from_seen ON m.from_addr = "
        "lower(c.email) WHERE c.vip = 1 AND +m.folder_id IN (" +
        s(kWatchedIncoming) + ") GROUP BY c.id"));
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> by_address;
    while (TV_TRY(st.step())) {
      people.push_back(vip_sender_row_read(st));
      // emplace keeps the first entry of an address: two clients sharing one, each with 7 messages
      // and 2 unread, stay two people but add 7 and 2 to the box, not 14 and 4.
      by_address.emplace(std::string(st.column_text(6)), std::pair{people.back().total, people.back().unread});
    }
    std::int64_t total = 0, unread_total = 0;
    for (const auto& [address, c] : by_address) {
      total += c.first;
      unread_total += c.second;
    }
    out["vip"] = Json{{"total", total}, {"unread", unread_total}};
  }
  {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(people.size());
    // Each name is lower-cased once, not in every comparison. The order is by UTF-8 bytes, so ł
    // sorts after z, and equal names go by id to keep the list steady.
    for (std::size_t i = 0; i < people.size(); ++i) keys.emplace_back(unicode::to_lower(people[i].name), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return people[a.second].id < people[b.second].id;
    });
    Json list = Json::array();
    for (const auto& [key, i] : keys) {
      const auto& p = people[i];
      list.push_back(Json{{"id", p.id},
                          {"name", p.name},
                          {"email", p.email},
                          {"companyId", p.company_id ? Json(*p.company_id) : Json(nullptr)},
                          {"total", p.total},
                          {"unread", p.unread}});
    }
    out["vipPeople"] = std::move(list);
  }
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT count(*) FROM (" + s(kSnoozedFirsts) + ")"));
    // count(*) gives one row even when nothing is snoozed, so a missing row is an error, not a
    // zero.
    if (!TV_TRY(st.step())) return store::no_row_error();
    out["snoozed"] = st.column_int64(0);
  }
  return out;
}

Result<Json> sidebar_counts(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return sidebar_counts_read(g.conn(), runtime::clock().unix_seconds());
}

}  // namespace torvelle::sidebar
