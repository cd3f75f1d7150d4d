/*
 * Turns stored accounts and their folders into JSON objects. account_rows_read builds the account
 * objects first, resets its statement, and then fills in the folders with one account_folders_load
 * call per account. That function runs the folder query, takes snoozed mail off the unread counts,
 * and makes a second pass over the finished list to find the ancestor whose AI instructions reach
 * each folder. Malformed JSON in the category and reply-time columns becomes an empty value,
 * whereas a failed query stops the whole read. The column numbers in the code follow the order of
 * the SELECT lists, so both must change together.
 */
#include "api/account_rows.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/json.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "search/filters.h"
#include "store/sqlite.h"

namespace torvelle::api {

namespace {

// NULL stays null in the JSON; a plain SQLite integer read would turn it into 0 and hide the
// difference between unknown and zero.
Json nullable_int(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return nullptr;
  return st.column_int64(i);
}
Json nullable_text(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return nullptr;
  return std::string(st.column_text(i));
}

// A JSON list of texts, or an empty list for anything else.
Json categories_json(std::string_view text) {
  Json out = Json::array();
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_array()) return out;
  for (const auto& v : *parsed) {
    // One entry that is not a text discards the whole list: ["a", 1] gives an empty list, not
    // ["a"].
    if (!v.is_string()) return Json::array();
    out.push_back(v);
  }
  return out;
}

// A JSON object of integers with its keys in ascending text order, or an empty object.
Json sla_json(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return Json::object();
  std::map<std::string, std::int64_t> sorted;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    // One value that is not an integer, such as 1.5, empties the whole object, including the
    // entries already sorted.
    if (!it.value().is_number_integer()) return Json::object();
    sorted[it.key()] = it.value().get<std::int64_t>();
  }
  Json out = Json::object();
  for (const auto& [k, v] : sorted) out[k] = v;
  return out;
}

// Whether the stored PERMANENTFLAGS let the keyword be stored: the wildcard flag or the keyword
// itself is listed, or nothing is; none when no answer is stored.
Json permanent_flags_allow(const store::Statement& st, int i, std::string_view keyword) {
  if (st.column_is_null(i)) return nullptr;
  const std::string flags(st.column_text(i));
  // Both sides are lowered, so a stored $Label1 matches $label1.
  const std::string want = unicode::to_lower(keyword);
  // Tells a text with no flags at all from a list that lacks the keyword: an empty text gives
  // true, while "\Seen \Deleted" gives false.
  bool any = false;
  std::size_t pos = 0;
  while (pos < flags.size()) {
    while (pos < flags.size() && flags[pos] == ' ') ++pos;
    // After trailing spaces pos is already at the end of the text, so end equals pos and no empty
    // flag is counted.
    std::size_t end = flags.find(' ', pos);
    if (end == std::string::npos) end = flags.size();
    if (end > pos) {
      any = true;
      const std::string flag = unicode::to_lower(std::string_view(flags).substr(pos, end - pos));
      if (flag == "\\*" || flag == want) return true;
    }
    pos = end;
  }
  return !any;
}

}  // namespace

// The counts come from the folder counters the database keeps (store/derived_schema.h), so the
// list costs the same whatever the size of the mailbox.
Result<Json> account_folders_load(store::Connection& conn, std::int64_t account_id) {
  // The inbox sorts first because its IS NOT test yields 0; a folder without a role gets a
  // definite 1, where != would give NULL. A folder with no row in folder_counts or folder_looks
  // still appears, with zeros and empty texts from coalesce. A role counts as used on its primary
  // folder, or on each folder of that role while none is primary.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT f.id, f.account_id, f.path, f.name, f.role, "
      "f.role_primary = 1 OR NOT EXISTS (SELECT 1 FROM folders g WHERE g.account_id = f.account_id "
      "AND g.role = f.role AND g.role_primary = 1), "
      "f.selectable, f.watch, f.analyze, coalesce(s.total, 0), coalesce(s.unread, 0), f.delimiter, f.parent_path, "
      "f.depth, f.mode, f.explicit, f.inherit, f.client_branch, "
      "(SELECT c.name FROM companies c WHERE c.folder_id = f.id ORDER BY c.id LIMIT 1), "
      "f.status_messages, coalesce(s.size, 0), coalesce(s.known, 0), f.history_done, f.ticket_policy, "
      "f.permanent_flags, coalesce(s.flagged, 0), coalesce(s.flagged_unread, 0), f.ai_instructions != '', "
      "coalesce(l.icon, ''), coalesce(l.color, '') "
      "FROM folders f LEFT JOIN folder_counts s ON s.folder_id = f.id "
      "LEFT JOIN folder_looks l ON l.account_id = f.account_id AND l.path = f.path "
      "WHERE f.account_id = ?1 ORDER BY f.role IS NOT 'inbox', lower(f.path), f.id"));
  st.bind(1, account_id);

  struct Snoozed {
    std::int64_t unread = 0;
    std::int64_t flagged_unread = 0;
  };
  std::unordered_map<std::int64_t, Snoozed> snoozed;
  const bool any_snooze = TV_TRY(search::mail_snoozes_exist(conn));
  // Without snoozes the join over the messages is skipped. Otherwise it counts, per folder, the
  // unread mail whose snooze ends after the current time. Trash and junk are left out, so their
  // unread counts keep snoozed mail.
  if (any_snooze) {
    auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
        conn,
        "SELECT m.folder_id, count(*), sum(m.flagged = 1) FROM messages m JOIN folders f ON f.id = m.folder_id "
        "JOIN mail_snoozes z ON z.account_id = f.account_id AND z.msgid = m.message_id "
        "WHERE f.account_id = ?1 AND m.seen = 0 AND z.until > ?2 AND coalesce(f.role, '') NOT IN ('trash', 'junk') "
        "GROUP BY m.folder_id",
        account_id, runtime::clock().unix_seconds())));
    for (const auto& [folder, unread, flagged] : rows) snoozed[folder] = {unread, flagged};
  }

  Json out = Json::array();
  // path -> what the inheritance walk below needs of that folder
  struct Node {
    bool own = false;
    std::optional<std::string> parent;
    std::string name;
  };
  // Filled along with the rows but walked only after the loop, because the sort order can put a
  // folder ahead of its parent, as with an inbox that lies below another folder.
  std::unordered_map<std::string, Node> tree;
  while (TV_TRY(st.step())) {
    const std::int64_t id = st.column_int64(0);
    const std::int64_t known = st.column_int64(21);
    std::int64_t unread = st.column_int64(10);
    std::int64_t flagged_unread = st.column_int64(26);
    if (auto s = snoozed.find(id); s != snoozed.end()) {
      // The stored counters include snoozed mail, so 12 unread with 3 snoozed becomes 9. The floor
      // of 0 keeps the result from going negative if the counter and the query disagree.
      unread = std::max<std::int64_t>(0, unread - s->second.unread);
      flagged_unread = std::max<std::int64_t>(0, flagged_unread - s->second.flagged_unread);
    }
    Json f = Json::object();
    f["id"] = id;
    f["accountId"] = st.column_int64(1);
    f["path"] = std::string(st.column_text(2));
    f["name"] = std::string(st.column_text(3));
    f["role"] = nullable_text(st, 4);
    f["roleUsed"] = st.column_int64(5) != 0;
    f["selectable"] = st.column_int64(6) != 0;
    f["watch"] = st.column_int64(7) != 0;
    f["analyze"] = st.column_int64(8) != 0;
    f["total"] = st.column_int64(9);
    f["unread"] = unread;
    f["delimiter"] = nullable_text(st, 11);
    f["parentPath"] = nullable_text(st, 12);
    f["depth"] = st.column_int64(13);
    f["mode"] = std::string(st.column_text(14));
    f["explicit"] = st.column_int64(15) != 0;
    f["applyToChildren"] = st.column_int64(16) != 0;
    f["clientFolders"] = st.column_int64(17) != 0;
    f["clientName"] = nullable_text(st, 18);
    f["serverTotal"] = nullable_int(st, 19);
    f["sizeBytes"] = st.column_int64(20);
    // The size is partial when the server's message count is missing or larger than known: 500 on
    // the server against 480 known gives true.
    f["sizePartial"] = st.column_is_null(19) || st.column_int64(19) > known;
    f["historyComplete"] = st.column_int64(22) != 0;
    f["ticketPolicy"] = std::string(st.column_text(23));
    f["keywords"] = permanent_flags_allow(st, 24, "$label1");
    f["flagged"] = st.column_int64(25);
    f["flaggedUnread"] = flagged_unread;
    f["aiInstructions"] = st.column_int64(27) != 0;
    // Stays null for a folder with its own instructions and for one with no ancestor that has
    // them.
    f["aiInstructionsFrom"] = nullptr;
    f["icon"] = std::string(st.column_text(28));
    f["color"] = std::string(st.column_text(29));
    std::optional<std::string> parent;
    if (!st.column_is_null(12)) parent = std::string(st.column_text(12));
    tree[std::string(st.column_text(2))] = {st.column_int64(27) != 0, std::move(parent), std::string(st.column_text(3))};
    out.push_back(std::move(f));
  }
  for (auto& f : out) {
    if (f["aiInstructions"].get<bool>()) continue;
    // The nearest ancestor wins: for Clients/Acme/2024 the walk tries Clients/Acme and then
    // Clients. The limit of 64 steps ends it even if stored parent paths form a loop.
    std::optional<std::string> up = tree[f["path"].get<std::string>()].parent;
    // Ancestor paths that are not stored folders end the walk: parentPath links stored rows. The
    // hint names the folder whose instructions apply, as the user sees it in the tree.
    for (int steps = 0; up && steps < 64; ++steps) {
      auto it = tree.find(*up);
      if (it == tree.end()) break;
      if (it->second.own) {
        f["aiInstructionsFrom"] = it->second.name;
        break;
      }
      up = it->second.parent;
    }
  }
  return out;
}

Json account_categories_json(std::string_view text) { return categories_json(text); }

Result<Json> account_rows_read(store::Connection& conn, std::optional<std::int64_t> account_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security, "
      "signature, instructions, categories, sla, ai_enabled, ai_model, save_sent, last_sync, last_error, sync_days, "
      "ticket_days, ai_mode, ai_skip_read_elsewhere, ai_apply, quota_used, quota_limit, quota_messages, "
      "quota_messages_limit, on_close, on_close_folder, keep_local_copy, delete_mode, include_sent, auto_history, "
      "history_note_seen, followup_days, followup_workdays, sync_interval FROM accounts "
      "WHERE ?1 IS NULL OR id = ?1 ORDER BY id"));
  // Without an id this binds NULL, which makes the WHERE clause true for each row.
  st.bind(1, account_id);
  Json out = Json::array();
  auto text = [&](int i) { return std::string(st.column_text(i)); };
  auto flag = [&](int i) { return st.column_int64(i) != 0; };
  // A port outside 0 to 65535 is reported as a wrong type and fails the whole read, not just the
  // one account.
  auto port = [&](int i) -> Result<std::int64_t> {
    auto v = TV_TRY(st.get<std::int64_t>(i));
    if (v < 0 || v > 65535) return AppError::db(AppError::kWrongType, "port out of range");
    return v;
  };
  while (TV_TRY(st.step())) {
    Json a = Json::object();
    // The identity and server columns go through get, whose error ends the read. From the
    // signature on, the columns are read directly, without such a check.
    a["id"] = TV_TRY(st.get<std::int64_t>(0));
    a["name"] = TV_TRY(st.get<std::string>(1));
    a["email"] = TV_TRY(st.get<std::string>(2));
    a["username"] = TV_TRY(st.get<std::string>(3));
    a["imapHost"] = TV_TRY(st.get<std::string>(4));
    a["imapPort"] = TV_TRY(port(5));
    a["imapSecurity"] = TV_TRY(st.get<std::string>(6));
    a["smtpHost"] = TV_TRY(st.get<std::string>(7));
    a["smtpPort"] = TV_TRY(port(8));
    a["smtpSecurity"] = TV_TRY(st.get<std::string>(9));
    a["signature"] = text(10);
    a["instructions"] = text(11);
    a["categories"] = categories_json(st.column_text(12));
    a["sla"] = sla_json(st.column_text(13));
    a["aiEnabled"] = flag(14);
    a["aiModel"] = text(15);
    a["saveSent"] = flag(16);
    a["lastSync"] = nullable_int(st, 17);
    a["lastError"] = nullable_text(st, 18);
    a["syncDays"] = st.column_int64(19);
    a["ticketDays"] = st.column_int64(20);
    a["aiMode"] = text(21);
    a["aiSkipReadElsewhere"] = flag(22);
    a["aiApply"] = text(23);
    a["quotaUsedBytes"] = nullable_int(st, 24);
    a["quotaLimitBytes"] = nullable_int(st, 25);
    a["quotaMessages"] = nullable_int(st, 26);
    a["quotaMessagesLimit"] = nullable_int(st, 27);
    a["onClose"] = text(28);
    a["onCloseFolderId"] = nullable_int(st, 29);
    a["keepLocalCopy"] = flag(30);
    a["deleteMode"] = text(31);
    a["includeSent"] = flag(32);
    a["autoHistory"] = flag(33);
    a["historyNoteSeen"] = flag(34);
    a["followupDays"] = st.column_int64(35);
    a["followupWorkdays"] = flag(36);
    a["syncInterval"] = st.column_int64(37);
    a["folders"] = Json::array();
    out.push_back(std::move(a));
  }
  // The account query is finished before the folder queries run on the same connection, so no
  // account cursor stays open beneath them. The folder ids come from the objects already built.
  st.reset();
  for (auto& a : out) a["folders"] = TV_TRY(account_folders_load(conn, a["id"].get<std::int64_t>()));
  return out;
}

}  // namespace torvelle::api
