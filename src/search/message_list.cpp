#include "search/message_list.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "search/search_text.h"
#include "search/favorites.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::search {

namespace {

constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum MailScope";
constexpr std::int64_t kPageMax = 1000;
constexpr std::size_t kSnoozeChunk = 500;

constexpr std::string_view kWatched = "f.watch = 1 AND f.selectable = 1";
constexpr std::string_view kNotTrashJunk = "coalesce(f.role, '') NOT IN ('trash', 'junk')";
constexpr std::string_view kVipFolders = "coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk')";
constexpr std::string_view kVipSender = "m.from_addr IN (SELECT lower(email) FROM clients WHERE vip = 1)";

bool fits_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
}

std::optional<std::int64_t> object_id(const Json& value, std::string_view key) {
  const Json* v = json_find(value, key);
  if (!v || !fits_i64(*v)) return std::nullopt;
  return v->get<std::int64_t>();
}

std::string n(std::int64_t v) { return std::to_string(v); }

std::string join_and(std::string_view a, std::string_view b) {
  std::string out(a);
  out += " AND ";
  out += b;
  return out;
}

std::vector<std::int64_t> split_ids(std::string_view list, std::vector<std::int64_t>* local) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view part = list.substr(start, end - start);
    bool is_local = false;
    if (!part.empty() && part.back() == 'L') {
      is_local = true;
      part.remove_suffix(1);
    }
    std::int64_t id = 0;
    bool any = false;
    for (char c : part) {
      if (c < '0' || c > '9') {
        any = false;
        break;
      }
      id = id * 10 + (c - '0');
      any = true;
    }
    if (any) {
      out.push_back(id);
      if (is_local && local) local->push_back(id);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<MailScope> mail_scope_from_json(const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "inbox") return MailScope{MailBox::Inbox};
    if (s == "flagged") return MailScope{MailBox::Flagged};
    if (s == "sent") return MailScope{MailBox::Sent};
    if (s == "vip") return MailScope{MailBox::Vip};
    if (s == "snoozed") return MailScope{MailBox::Snoozed};
    return AppError::msg(std::string(kNoVariant));
  }
  if (value.is_object()) {
    if (auto g = object_id(value, "group")) return MailScope{ScopeGroup{*g}};
    if (auto c = object_id(value, "vip")) return MailScope{ScopePerson{*c}};
    if (auto k = object_id(value, "category")) return MailScope{ScopeCategory{*k}};
    if (auto s = object_id(value, "saved")) return MailScope{ScopeSaved{*s}};
  }
  return AppError::msg(std::string(kNoVariant));
}

Result<ListCursor> list_cursor_from_json(const Json& value) {
  ListCursor c;
  if (value.is_array()) {
    if (value.size() != 2 || !fits_i64(value[0]) || !fits_i64(value[1])) {
      return AppError::msg("invalid length or type, expected a tuple of size 2 [date, id]");
    }
    c.date = value[0].get<std::int64_t>();
    c.id = value[1].get<std::int64_t>();
    return c;
  }
  if (!value.is_object()) return AppError::msg("invalid type, expected struct ListCursor");
  c.date = TV_TRY(Result<std::int64_t>(json_get<std::int64_t>(value, "date")));
  c.id = TV_TRY(Result<std::int64_t>(json_get<std::int64_t>(value, "id")));
  return c;
}

Result<MailFilter> mail_filter_arg_from_json(const Json& value) {
  if (value.is_array()) {
    static constexpr std::string_view kKeys[] = {"flagged", "unread", "label",  "important", "attachments",
                                                 "vip",     "dateFrom", "dateTo", "categories"};
    if (value.size() != std::size(kKeys)) return AppError::msg("invalid length, expected a MailFilter of 9 elements");
    Json object = Json::object();
    for (std::size_t i = 0; i < std::size(kKeys); ++i) object[std::string(kKeys[i])] = value[i];
    return mail_filter_arg_from_json(object);
  }
  if (!value.is_object()) return AppError::msg("invalid type, expected struct MailFilter");
  return Result<MailFilter>(mail_filter_from_json(value));
}

namespace {

// The condition of one scope on the message `m` joined to its folder `f`, written against the
// join so that the planner seeks on the folder-and-date index; `now` is the current Unix time for
// the snoozed box. A saved search is resolved by favorites::mail_scope_condition, whose user
// texts are bound (scope_text_bind).
Result<std::string> list_scope_sql(store::Connection& conn, const MailScope& scope, std::int64_t now) {
  if (std::holds_alternative<ScopeSaved>(scope)) {
    auto condition = TV_TRY(favorites::mail_scope_condition(conn, scope));
    return std::move(condition.sql);
  }
  struct Visit {
    std::int64_t now;
    std::string operator()(MailBox box) const {
      switch (box) {
        case MailBox::Inbox:
          return join_and(kWatched, "f.role = 'inbox'");
        case MailBox::Flagged:
          return "m.flagged = 1 AND " + join_and(kWatched, kNotTrashJunk);
        case MailBox::Sent:
          return join_and(kWatched,
                          "f.role = 'sent' AND (m.message_id IS NULL OR NOT EXISTS (SELECT 1 FROM messages o "
                          "JOIN folders of ON of.id = o.folder_id WHERE o.message_id = m.message_id AND o.id < m.id "
                          "AND of.watch = 1 AND of.selectable = 1 AND of.role = 'sent' "
                          "AND of.account_id = f.account_id))");
        case MailBox::Vip:
          return std::string(kVipSender) + " AND " + join_and(kWatched, kVipFolders);
        case MailBox::Snoozed:
          return "m.id IN (SELECT (SELECT min(x.id) FROM messages x JOIN folders xf ON xf.id = x.folder_id "
                 "WHERE x.message_id = s.msgid AND xf.account_id = s.account_id AND xf.watch = 1 "
                 "AND xf.selectable = 1 AND coalesce(xf.role, '') NOT IN ('trash', 'junk')) "
                 "FROM mail_snoozes s WHERE s.until IS NOT NULL AND s.until > " +
                 n(now) + ")";
      }
      return "0";
    }
    std::string operator()(ScopeGroup g) const {
      return "m.folder_id IN (SELECT folder_id FROM favorite_folders WHERE group_id = " + n(g.id) + ") AND " +
             std::string(kWatched);
    }
    std::string operator()(ScopePerson c) const {
      return "m.from_addr = (SELECT lower(email) FROM clients WHERE id = " + n(c.id) + " AND vip = 1) AND " +
             join_and(kWatched, kVipFolders);
    }
    std::string operator()(ScopeCategory k) const {
      return "m.id IN (SELECT message_id FROM message_categories WHERE category_id = " + n(k.id) + ") AND " +
             join_and(kWatched, kNotTrashJunk);
    }
    std::string operator()(ScopeSaved) const { return "0"; }
    std::string operator()(ScopeFolder f) const { return "m.folder_id = " + n(f.id); }
  };
  return std::visit(Visit{now}, scope);
}

// Binds the saved search's texts into a statement built on its condition.
Status scope_text_bind(store::Connection& conn, const MailScope& scope, store::Statement& st) {
  if (!std::holds_alternative<ScopeSaved>(scope)) return {};
  const auto condition = TV_TRY(favorites::mail_scope_condition(conn, scope));
  saved_searches::scope_bind(st, condition);
  return {};
}

}  // namespace

const std::string_view kMessageRowColumns =
    "m.id, m.subject, m.from_name, m.from_addr, m.date, m.seen, m.preview, m.attachments, m.ticket_id, m.has_body, "
    "m.local_only, (m.read_elsewhere = 1 AND m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts')), "
    "CASE WHEN m.ticket_id IS NULL THEN m.no_ticket END, CASE WHEN m.ticket_id IS NULL THEN m.no_ticket_note END, "
    "m.folder_id, f.account_id, m.to_addrs, m.flagged, m.answered, m.forwarded, m.label, m.label_local, "
    "m.importance, m.has_attachments, (SELECT group_concat(mc.category_id || CASE WHEN mc.local = 1 THEN 'L' "
    "ELSE '' END, ',') FROM message_categories mc WHERE mc.message_id = m.id), "
    "m.from_addr IN (SELECT lower(email) FROM clients WHERE vip = 1)";

MessageMarks marks_read(const store::Statement& row, int first) {
  MessageMarks k;
  k.flagged = row.column_int64(first) != 0;
  k.answered = row.column_int64(first + 1) != 0;
  k.forwarded = row.column_int64(first + 2) != 0;
  k.label = row.column_int64(first + 3);
  k.label_local = row.column_int64(first + 4) != 0;
  const std::int64_t importance = row.column_int64(first + 5);
  k.importance = importance > 0 ? "high" : importance < 0 ? "low" : "normal";
  k.has_attachments = row.column_int64(first + 6) != 0;
  if (!row.column_is_null(first + 7)) k.categories = split_ids(row.column_text(first + 7), &k.categories_local);
  return k;
}

void marks_json(Json& j, const MessageMarks& k) {
  j["flagged"] = k.flagged;
  j["answered"] = k.answered;
  j["forwarded"] = k.forwarded;
  j["label"] = k.label;
  j["labelLocal"] = k.label_local;
  j["importance"] = k.importance;
  j["hasAttachments"] = k.has_attachments;
  j["categories"] = k.categories;
  j["categoriesLocal"] = k.categories_local;
}

Result<MessageListRow> message_list_row_read(const store::Statement& row) {
  MessageListRow r;
  r.id = row.column_int64(0);
  r.subject = std::string(row.column_text(1));
  r.from_name = std::string(row.column_text(2));
  r.from_addr = std::string(row.column_text(3));
  r.date = row.column_int64(4);
  r.seen = row.column_int64(5) != 0;
  r.preview = std::string(row.column_text(6));
  if (!row.column_is_null(8)) r.ticket_id = row.column_int64(8);
  r.has_body = row.column_int64(9) != 0;
  r.local_only = row.column_int64(10) != 0;
  r.read_elsewhere = row.column_int64(11) != 0;
  if (!row.column_is_null(12)) r.no_ticket_reason = std::string(row.column_text(12));
  if (!row.column_is_null(13)) r.no_ticket_note = std::string(row.column_text(13));
  r.folder_id = row.column_int64(14);
  r.account_id = row.column_int64(15);
  r.to_addrs = std::string(row.column_text(16));
  r.marks = marks_read(row, 17);
  r.vip = row.column_int64(25) != 0;
  return r;
}

Json to_json(const MessageListRow& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["subject"] = r.subject;
  j["fromName"] = r.from_name;
  j["fromAddr"] = r.from_addr;
  j["date"] = r.date;
  j["seen"] = r.seen;
  j["preview"] = r.preview;
  j["ticketId"] = r.ticket_id ? Json(*r.ticket_id) : Json(nullptr);
  j["hasBody"] = r.has_body;
  j["localOnly"] = r.local_only;
  j["readElsewhere"] = r.read_elsewhere;
  j["noTicketReason"] = r.no_ticket_reason ? Json(*r.no_ticket_reason) : Json(nullptr);
  j["noTicketNote"] = r.no_ticket_note ? Json(*r.no_ticket_note) : Json(nullptr);
  j["folderId"] = r.folder_id;
  j["accountId"] = r.account_id;
  j["toAddrs"] = r.to_addrs;
  j["vip"] = r.vip;
  marks_json(j, r.marks);
  j["snoozedUntil"] = r.snoozed_until ? Json(*r.snoozed_until) : Json(nullptr);
  j["reminder"] = r.reminder;
  return j;
}

Result<std::map<std::int64_t, std::int64_t>> load_by_id_chunks(store::Connection& conn,
                                                               const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::int64_t> out;
  for (std::size_t start = 0; start < ids.size(); start += kSnoozeChunk) {
    const std::size_t end = std::min(ids.size(), start + kSnoozeChunk);
    std::string list;
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) list += ',';
      list += n(ids[i]);
    }
    auto st = TV_TRY(conn.prepare(
        "SELECT m.id, s.until FROM messages m JOIN folders f ON f.id = m.folder_id JOIN mail_snoozes s "
        "ON s.account_id = f.account_id AND s.msgid = m.message_id WHERE m.id IN (" +
        list + ") AND s.until IS NOT NULL"));
    while (TV_TRY(st.step())) out[st.column_int64(0)] = st.column_int64(1);
  }
  return out;
}

namespace {

bool is_sender_bound(const MessageListArgs& a) {
  if (a.filter.vip) return true;
  if (!a.scope) return false;
  if (std::holds_alternative<ScopePerson>(*a.scope)) return true;
  const auto* box = std::get_if<MailBox>(&*a.scope);
  return box && *box == MailBox::Vip;
}

MailScope effective_scope(const MessageListArgs& a) { return a.scope ? *a.scope : MailScope{ScopeFolder{*a.folder_id}}; }

std::string hide_condition() {
  return "(coalesce(f.role, '') IN ('trash', 'junk') OR NOT EXISTS (SELECT 1 FROM mail_snoozes hs "
         "WHERE hs.account_id = f.account_id AND hs.msgid = m.message_id AND hs.until IS NOT NULL))";
}

}  // namespace

Result<MessageListSql> message_list_sql(store::Connection& conn, const MessageListArgs& args, bool hide_snoozed,
                                        std::int64_t now) {
  MessageListSql out;
  const MailScope scope = effective_scope(args);
  const bool group = std::holds_alternative<ScopeGroup>(scope);
  out.searching = args.query && !unicode::trim(*args.query).empty();

  std::string conds = mail_filter_sql(args.filter);
  int next = 2;
  if (args.before) {
    // The date bound alone is the index range; the id test only trims the cursor's own date.
    conds += " AND m.date <= ?2 AND (m.date < ?2 OR m.id < ?3)";
    next = 4;
  }
  if (out.searching) {
    const std::string a = "?" + n(next);
    const std::string b = "?" + n(next + 1);
    conds += " AND (m.id IN (SELECT rowid FROM mail_index WHERE mail_index MATCH " + a + ") OR m.subject LIKE " + b +
             " ESCAPE '\\' OR m.from_name LIKE " + b + " ESCAPE '\\' OR m.from_addr LIKE " + b +
             " ESCAPE '\\' OR m.to_addrs LIKE " + b + " ESCAPE '\\')";
  }
  if (hide_snoozed) conds += " AND " + hide_condition();

  const std::string source = is_sender_bound(args) ? "messages m INDEXED BY messages_from" : "messages m";
  const std::string from = " FROM " + source + " JOIN folders f ON f.id = m.folder_id WHERE ";
  const std::string order = " ORDER BY m.date DESC, m.id DESC LIMIT ?1";

  if (group) {
    const auto gid = std::get<ScopeGroup>(scope).id;
    out.group_folders = TV_TRY(store::query_all<std::int64_t>(
        conn,
        "SELECT ff.folder_id FROM favorite_folders ff JOIN folders f ON f.id = ff.folder_id "
        "WHERE ff.group_id = ?1 AND f.watch = 1 AND f.selectable = 1 ORDER BY ff.position, ff.folder_id",
        gid));
    if (out.group_folders.empty()) return out;
    for (std::size_t i = 0; i < out.group_folders.size(); ++i) {
      if (i > 0) out.sql += " UNION ALL ";
      out.sql += "SELECT * FROM (SELECT ";
      out.sql += kMessageRowColumns;
      out.sql += from + "m.folder_id = " + n(out.group_folders[i]) + " AND " + conds + order + ")";
    }
    out.sql += " ORDER BY 5 DESC, 1 DESC LIMIT ?1";
    return out;
  }
  const std::string scope_sql = TV_TRY(list_scope_sql(conn, scope, now));
  out.sql = "SELECT ";
  out.sql += kMessageRowColumns;
  out.sql += from + scope_sql + " AND " + conds + order;
  return out;
}

Result<std::string> message_reminder_sql(store::Connection& conn, const MessageListArgs& args, std::int64_t now) {
  const std::string scope_sql = TV_TRY(list_scope_sql(conn, effective_scope(args), now));
  std::string sql = "SELECT ";
  sql += kMessageRowColumns;
  // Driven from the snooze records (their until index), each finding its messages by Message-ID.
  sql += " FROM mail_snoozes s CROSS JOIN messages m CROSS JOIN folders f WHERE m.message_id = s.msgid "
         "AND f.id = m.folder_id AND f.account_id = s.account_id AND s.until IS NOT NULL AND s.until <= " +
         n(now) + " AND " + std::string(kNotTrashJunk) + " AND " + scope_sql + " AND " +
         mail_filter_sql(args.filter) + " ORDER BY s.until DESC, m.id DESC LIMIT ?1";
  return sql;
}

Result<std::vector<MessageListRow>> message_list_query(store::Connection& conn, const MessageListArgs& args) {
  const std::int64_t now = runtime::clock().unix_seconds();
  const std::int64_t limit = std::clamp<std::int64_t>(args.limit.value_or(kPageMax), 1, kPageMax);
  const MailScope scope = effective_scope(args);
  const bool searching = args.query && !unicode::trim(*args.query).empty();
  const bool any_snooze = TV_TRY(mail_snoozes_exist(conn));
  const auto* box = std::get_if<MailBox>(&scope);
  const bool snoozed_box = box && *box == MailBox::Snoozed;
  const bool hide = !searching && any_snooze && !snoozed_box;

  std::vector<MessageListRow> rows;
  if (hide && !args.before) {
    const std::string sql = TV_TRY(message_reminder_sql(conn, args, now));
    // The text holds the current second: caching it would only push the steady lists out.
    auto st = TV_TRY(conn.prepare(sql));
    st.bind(1, limit);
    TV_TRY(scope_text_bind(conn, scope, st));
    while (TV_TRY(st.step())) rows.push_back(TV_TRY(message_list_row_read(st)));
  }

  const MessageListSql q = TV_TRY(message_list_sql(conn, args, hide, now));
  if (!q.sql.empty()) {
    const bool saved = std::holds_alternative<ScopeSaved>(scope);
    auto st = TV_TRY(snoozed_box || saved ? conn.prepare(q.sql) : conn.prepare_cached(q.sql));
    st.bind(1, limit);
    TV_TRY(scope_text_bind(conn, scope, st));
    int next = 2;
    if (args.before) {
      st.bind(2, args.before->date);
      st.bind(3, args.before->id);
      next = 4;
    }
    if (q.searching) {
      const std::string_view trimmed = unicode::trim(*args.query);
      st.bind(next, quote_fts_terms(parse_search_query(trimmed, true)).value_or("\"\""));
      st.bind(next + 1, escape_like(trimmed));
    }
    while (TV_TRY(st.step())) rows.push_back(TV_TRY(message_list_row_read(st)));
  }

  if (any_snooze && !rows.empty()) {
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& r : rows) ids.push_back(r.id);
    const auto times = TV_TRY(load_by_id_chunks(conn, ids));
    for (auto& r : rows) {
      if (auto it = times.find(r.id); it != times.end()) {
        r.snoozed_until = it->second;
        r.reminder = it->second <= now;
      }
    }
  }
  return rows;
}

Result<Json> messages_list(store::Store& store, std::optional<MailScope> scope, std::optional<std::int64_t> folder_id,
                           std::optional<std::string> query, std::optional<MailFilter> filter,
                           std::optional<ListCursor> before, std::optional<std::int64_t> limit) {
  if (!scope && !folder_id) return msg_error("brak folderu albo skrzynki", "no folder or mailbox");
  MessageListArgs args{std::move(scope), folder_id, std::move(query), filter.value_or(MailFilter{}), before, limit};
  std::vector<MessageListRow> rows;
  {
    auto g = TV_TRY(store::store_lock(store));
    rows = TV_TRY(message_list_query(g.conn(), args));
  }
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

}  // namespace torvelle::search
