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

int sort_weight(const TicketListItem& it) {
  if (it.priority >= 2 && it.followup) return 3;
  return static_cast<int>(std::clamp<std::int64_t>(it.priority, 0, 5)) * 2;
}

}  // namespace

Result<TicketListSql> ticket_list_sql(const search::TicketFilter& filter) {
  auto scope = scope_condition(filter.scope);
  if (!scope) {
    return AppError::msg(i18n::trf("nieznany zakres listy: {other}", "unknown list scope: {other}",
                                   {i18n::arg("other", filter.scope)}));
  }
  TicketListSql out;
  out.searching = filter.query && !unicode::trim(*filter.query).empty();
  std::string further = "1";
  if (filter.company_id) further += " AND t.company_id = " + std::to_string(*filter.company_id);
  if (filter.contact_id) further += " AND t.client_id = " + std::to_string(*filter.contact_id);
  if (const std::string mail = search::mail_filter_sql(filter.mail); mail != "1") {
    further += " AND EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND " + mail + ")";
  }
  out.sql.reserve(4096);
  out.sql += "SELECT ";
  out.sql += kTicketColumns;
  out.sql += ' ';
  out.sql += kTicketFrom;
  out.sql += " WHERE ";
  out.sql += *scope;
  out.sql += " AND (?2 IS NULL OR t.account_id = ?2) AND ";
  out.sql += out.searching ? kSearchCondition : "1";
  out.sql += " AND ";
  out.sql += further;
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

  if (filter.scope == "reply") {
    std::erase_if(items, [](const TicketListItem& it) {
      return !it.reply_deadline || (it.reply_deadline->level != "warn" && it.reply_deadline->level != "over");
    });
  } else if (filter.scope == "followup") {
    std::erase_if(items, [](const TicketListItem& it) { return !it.followup; });
  }
  std::stable_sort(items.begin(), items.end(), [](const TicketListItem& a, const TicketListItem& b) {
    if (a.reminder != b.reminder) return a.reminder;
    return sort_weight(a) < sort_weight(b);
  });
  return items;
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
