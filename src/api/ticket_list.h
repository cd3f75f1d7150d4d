// The ticket list: ticket_list_query turns a TicketFilter into one statement built from fixed
// condition texts (the scope picks one of seven; ids and filter values enter only as decimal
// integers from the typed reader; the current time, the account, the MATCH text and the LIKE
// pattern are bound), reads every row as a TicketListItem, narrows "reply" and "followup" by
// the items' derived state and re-sorts so that due snooze reminders and follow-ups come first.
// The full-text and note tests run once per query as uncorrelated lists of ticket ids.
// ticket_list_query runs on the caller's connection under the Store lock; tickets_list is the
// command (takes the lock for the query only).
#pragma once

#include <vector>

#include "api/ticket_items.h"
#include "lib/error.h"
#include "search/filters.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::api {

// The statement text for a filter, or "unknown list scope: {other}". Exposed for the plan test.
struct TicketListSql {
  std::string sql;
  bool searching = false;
};
Result<TicketListSql> ticket_list_sql(const search::TicketFilter& filter);

Result<std::vector<TicketListItem>> ticket_list_query(store::Connection& conn, const search::TicketFilter& filter);

Result<Json> tickets_list(store::Store& store, search::TicketFilter filter);

}  // namespace torvelle::api
