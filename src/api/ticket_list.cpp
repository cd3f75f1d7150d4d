#include "api/ticket_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "search/search_text.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::api {

namespace {

constexpr std::string_view kOpen = "t.status != 'closed' AND (t.snoozed_until IS NULL OR t.snoozed_until <= ?1)";

std::optional<std::string> scope_condition(std::string_view scope) {
  if (scope == "all") return "?1 IS NOT NULL";
  if (scope == "open") return std::string(kOpen);
  if (scope == "reply") return std::string(kOpen) + " AND t.reply_start IS NOT NULL AND t.reply_total > 0";
  if (scope == "upset") return std::string(kOpen) + " AND t.mood = 'upset'";
  if (scope == "closed") return "t.status = 'closed'";
  if (scope == "snoozed") return "t.snoozed_until > ?1";
  if (scope == "followup") return std::string(kOpen) + " AND a.followup_days > 0";
  return std::nullopt;
}

// Both lists are computed once for the statement (they do not refer to t), so the index is
// matched once and notes, which have no index on the ticket, are read once.
constexpr std::string_view kSearchCondition =
    "(t.id IN (SELECT sm.ticket_id FROM messages sm WHERE sm.id IN "
    "(SELECT rowid FROM mail_index WHERE mail_index MATCH ?3) AND sm.ticket_id IS NOT NULL) "
    "OR t.subject LIKE ?4 ESCAPE '\\' OR c.name LIKE ?4 ESCAPE '\\' OR c.email LIKE ?4 ESCAPE '\\' "
    "OR t.id IN (SELECT n.ticket_id FROM notes n WHERE n.text LIKE ?4 ESCAPE '\\'))";

// kSearchCondition with the ids of the tickets whose messages or notes match the text found
// beforehand, range by range (?3, a JSON array); the tests of the ticket's own columns stay.
// The statements run once per range read in pieces take the LIKE pattern as +?N, not a bare
// parameter: SQLite prepares a statement whose LIKE has a bare parameter on its right again at
// every run with new bindings (its plan may depend on the pattern's prefix), which cost more than
// reading the range. The unary plus changes no value.
constexpr std::string_view kKeySearchCondition =
    "(t.id IN (SELECT value FROM json_each(?3)) OR t.subject LIKE +?4 ESCAPE '\\' OR c.name LIKE +?4 ESCAPE '\\' "
    "OR c.email LIKE +?4 ESCAPE '\\')";

// The order and the narrowing below read the same fields of a full item and of a key.
template <class Ticket>
int sort_weight(const Ticket& it) {
  if (it.priority >= 2 && it.followup) return 3;
  return static_cast<int>(std::clamp<std::int64_t>(it.priority, 0, 5)) * 2;
}

bool reply_due(const TicketListItem& it) { return reply_deadline_due(it.reply_deadline); }
bool reply_due(const TicketListKey& key) { return key.reply_due; }

// A ticket's key from the current row of kTicketKeyColumns: the columns that order and filter
// it, and its clocks' state.
Result<TicketListKey> ticket_key_read(const store::Statement& st) {
  using OptInt = std::optional<std::int64_t>;
  TicketListKey key;
  key.id = TV_TRY(st.get<std::int64_t>(0));
  key.priority = TV_TRY(st.get<std::int64_t>(4));
  key.status = TV_TRY(st.get<std::string>(5));
  key.due = TV_TRY(st.get<OptInt>(7));
  key.last_message_at = TV_TRY(st.get<std::int64_t>(10));
  const OptInt snoozed_until = TV_TRY(st.get<OptInt>(13));
  const OptInt followup_until = TV_TRY(st.get<OptInt>(29));
  const TicketClockState clocks = TV_TRY(ticket_clock_state_read(st, key.status, snoozed_until, followup_until));
  key.reminder = clocks.reminder;
  key.followup = clocks.followup;
  key.reply_due = reply_deadline_due(clocks.reply_deadline);
  return key;
}

// The scopes that depend on the items' derived state keep only the items in that state.
template <class Ticket>
bool scope_keeps(const Ticket& it, std::string_view scope) {
  if (scope == "reply") return reply_due(it);
  if (scope == "followup") return it.followup;
  return true;
}

// Due snooze reminders and follow-ups move up, the statement's order kept among equals.
template <class Ticket>
bool lifted_before(const Ticket& a, const Ticket& b) {
  if (a.reminder != b.reminder) return a.reminder;
  return sort_weight(a) < sort_weight(b);
}

void narrow_and_lift(std::vector<TicketListItem>& items, std::string_view scope) {
  std::erase_if(items, [&](const TicketListItem& it) { return !scope_keeps(it, scope); });
  std::stable_sort(items.begin(), items.end(), lifted_before<TicketListItem>);
}

// The statement's ORDER BY (t.priority, t.due IS NULL, t.due, t.last_message_at DESC, t.id).
bool statement_order(const TicketListKey& a, const TicketListKey& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
  if (a.due && *a.due != *b.due) return *a.due < *b.due;
  if (a.last_message_at != b.last_message_at) return a.last_message_at > b.last_message_at;
  return a.id < b.id;
}

std::string json_ids(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (const std::int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + ']';
}

// The scope's conditions and the filter's own: `columns` of kTicketFrom, then WHERE and the
// text condition `search` (when searching).
std::string list_statement(std::string_view columns, const std::string& scope, const search::TicketFilter& filter,
                           std::string_view search) {
  std::string further = "1";
  if (filter.company_id) further += " AND t.company_id = " + std::to_string(*filter.company_id);
  if (filter.contact_id) further += " AND t.client_id = " + std::to_string(*filter.contact_id);
  if (const std::string mail = search::mail_filter_sql(filter.mail); mail != "1") {
    further += " AND EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND " + mail + ")";
  }
  std::string sql;
  sql.reserve(4096);
  sql += "SELECT ";
  sql += columns;
  sql += ' ';
  sql += kTicketFrom;
  sql += " WHERE ";
  sql += scope;
  sql += " AND (?2 IS NULL OR t.account_id = ?2) AND ";
  sql += search;
  sql += " AND ";
  sql += further;
  return sql;
}

Result<std::string> scope_of(const search::TicketFilter& filter) {
  auto scope = scope_condition(filter.scope);
  if (!scope) {
    return AppError::msg(i18n::trf("nieznany zakres listy: {other}", "unknown list scope: {other}",
                                   {i18n::arg("other", filter.scope)}));
  }
  return *scope;
}

bool filter_searching(const search::TicketFilter& filter) {
  return filter.query && !unicode::trim(*filter.query).empty();
}

// The ids of one statement over a range of rowids (?1 the text, ?2 and ?3 the range), in its order.
Result<std::vector<std::int64_t>> range_ids(store::Connection& conn, const std::string& sql, const std::string& text,
                                            std::int64_t after, std::int64_t upto) {
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, text);
  st.bind(2, after);
  st.bind(3, upto);
  std::vector<std::int64_t> out;
  while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
  return out;
}

}  // namespace

Result<TicketListSql> ticket_list_sql(const search::TicketFilter& filter) {
  const std::string scope = TV_TRY(scope_of(filter));
  TicketListSql out;
  out.searching = filter_searching(filter);
  out.sql = list_statement(kTicketColumns, scope, filter, out.searching ? kSearchCondition : "1");
  // The id settles ties, so the order never depends on the plan SQLite picks.
  out.sql += " ORDER BY t.priority, t.due IS NULL, t.due, t.last_message_at DESC, t.id";
  return out;
}

Result<std::vector<TicketListItem>> ticket_list_query(store::Connection& conn, const search::TicketFilter& filter) {
  const TicketListSql q = TV_TRY(ticket_list_sql(filter));
  auto st = TV_TRY(conn.prepare_cached(q.sql));
  st.bind(1, runtime::clock().unix_seconds());
  st.bind(2, filter.account_id);
  if (q.searching) {
    const std::string_view trimmed = unicode::trim(*filter.query);
    // No term (only punctuation): an empty phrase, which matches nothing, leaves the LIKE tests.
    st.bind(3, search::quote_fts_terms(search::parse_search_query(trimmed, true)).value_or("\"\""));
    st.bind(4, search::escape_like(trimmed));
  }
  std::vector<TicketListItem> items;
  while (TV_TRY(st.step())) items.push_back(TV_TRY(ticket_row_read(st)));
  narrow_and_lift(items, filter.scope);
  return items;
}

TicketSearchText ticket_search_text(const search::TicketFilter& filter) {
  TicketSearchText out;
  if (!filter_searching(filter)) return out;
  const std::string_view trimmed = unicode::trim(*filter.query);
  out.terms = search::parse_search_query(trimmed, true);
  out.match = search::quote_fts_terms(out.terms);
  out.like = search::escape_like(trimmed);
  out.searching = true;
  return out;
}

Result<std::vector<std::int64_t>> ticket_search_message_tickets(store::Connection& conn,
                                                                const std::vector<std::int64_t>& message_ids) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT DISTINCT m.ticket_id FROM json_each(?1) j CROSS JOIN messages m ON m.id = j.value "
      "WHERE m.ticket_id IS NOT NULL"));
  st.bind(1, json_ids(message_ids));
  std::vector<std::int64_t> out;
  while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
  return out;
}

Result<std::vector<std::int64_t>> ticket_search_note_hits(store::Connection& conn, const std::string& like,
                                                          std::int64_t after, std::int64_t upto) {
  return range_ids(conn,
                   "SELECT DISTINCT n.ticket_id FROM notes n WHERE n.id > ?2 AND n.id <= ?3 AND n.text LIKE +?1 "
                   "ESCAPE '\\'",
                   like, after, upto);
}

Result<std::vector<TicketListKey>> ticket_list_keys(store::Connection& conn, const search::TicketFilter& filter,
                                                    const TicketSearchText& text,
                                                    const std::vector<std::int64_t>& text_hits, std::int64_t after,
                                                    std::int64_t upto) {
  auto range = TV_TRY(ticket_list_keys_until(conn, filter, text, text_hits, after, upto, {}));
  return std::move(range.items);
}

Result<TicketKeyRange> ticket_list_keys_until(store::Connection& conn, const search::TicketFilter& filter,
                                              const TicketSearchText& text, const std::vector<std::int64_t>& text_hits,
                                              std::int64_t after, std::int64_t upto,
                                              const std::function<bool()>& pause) {
  const std::string scope = TV_TRY(scope_of(filter));
  // By id, so a range cut short goes on after the last ticket read.
  const std::string sql = list_statement(kTicketKeyColumns, scope, filter, text.searching ? kKeySearchCondition : "1") +
                          " AND t.id > ?5 AND t.id <= ?6 ORDER BY t.id";
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, runtime::clock().unix_seconds());
  st.bind(2, filter.account_id);
  if (text.searching) {
    st.bind(3, json_ids(text_hits));
    st.bind(4, text.like);
  }
  st.bind(5, after);
  st.bind(6, upto);
  TicketKeyRange out{{}, upto};
  while (TV_TRY(st.step())) {
    out.items.push_back(TV_TRY(ticket_key_read(st)));
    if (pause && pause()) {
      out.next = out.items.back().id;
      break;
    }
  }
  return out;
}

void ticket_list_arrange(std::vector<TicketListKey>& keys, std::string_view scope) {
  std::erase_if(keys, [&](const TicketListKey& key) { return !scope_keeps(key, scope); });
  // The statement's order is total (the id settles ties), so one sort by the lift and then by
  // that order gives what a stable sort by the lift after the statement's order gives.
  std::sort(keys.begin(), keys.end(), [](const TicketListKey& a, const TicketListKey& b) {
    if (lifted_before(a, b)) return true;
    if (lifted_before(b, a)) return false;
    return statement_order(a, b);
  });
}

Result<std::vector<TicketListItem>> ticket_list_rows(store::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::string sql = "SELECT ";
  sql += kTicketColumns;
  sql += ' ';
  sql += kTicketFrom;
  sql += " WHERE t.id IN (SELECT value FROM json_each(?1))";
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, json_ids(ids));
  std::vector<TicketListItem> read;
  while (TV_TRY(st.step())) read.push_back(TV_TRY(ticket_row_read(st)));
  std::vector<TicketListItem> out;
  out.reserve(read.size());
  for (const std::int64_t id : ids) {
    auto it = std::find_if(read.begin(), read.end(), [&](const TicketListItem& t) { return t.id == id; });
    if (it != read.end()) out.push_back(std::move(*it));
  }
  return out;
}

Result<Json> tickets_list(store::Store& store, search::TicketFilter filter) {
  std::vector<TicketListItem> items;
  {
    auto g = TV_TRY(store::store_lock(store));
    items = TV_TRY(ticket_list_query(g.conn(), filter));
  }
  return ticket_items_json(items);
}

}  // namespace torvelle::api
