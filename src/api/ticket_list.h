// The ticket list: ticket_list_query turns a TicketFilter into one statement built from fixed
// condition texts (the scope picks one of seven; ids and filter values enter only as decimal
// integers from the typed reader; the current time, the account, the MATCH text and the LIKE
// pattern are bound), reads every row as a TicketListItem, narrows "reply" and "followup" by
// the items' derived state and re-sorts so that due snooze reminders and follow-ups come first.
// The full-text and note tests run once per query as uncorrelated lists of ticket ids.
// ticket_list_query runs on the caller's connection under the Store lock; tickets_list is the
// command (takes the lock for the query only).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/ticket_items.h"
#include "lib/error.h"
#include "search/filters.h"
#include "search/search_text.h"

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

// ---- a list read in short steps ----------------------------------------------------------
// A list of many tickets costs a few index probes per ticket for columns only the shown items
// need. A caller that wants one page reads, range of ids by range, each range under its own hold
// if it likes, only what orders and filters the list (ticket_list_keys, with the tickets that the
// search text names through messages and notes found first, also in parts), arranges the keys
// as ticket_list_query orders its items (ticket_list_arrange), and reads the full items of the
// page alone (ticket_list_rows). Over data that does not change meanwhile the page and the count
// are those of ticket_list_query.

// The search text of a filter as the list's statements bind it; searching false for none.
struct TicketSearchText {
  bool searching = false;
  std::optional<std::string> match;  // the full-text operand; none when no term is searchable
  std::vector<search::SearchTerm> terms;  // the terms the operand is made of
  std::string like;                  // the LIKE pattern of the whole text
};
TicketSearchText ticket_search_text(const search::TicketFilter& filter);
// The tickets of some of the messages whose words match the full-text operand; the tickets of
// the notes with ids in (after, upto] that hold the text.
Result<std::vector<std::int64_t>> ticket_search_message_tickets(store::Connection& conn,
                                                                const std::vector<std::int64_t>& message_ids);
Result<std::vector<std::int64_t>> ticket_search_note_hits(store::Connection& conn, const std::string& like,
                                                          std::int64_t after, std::int64_t upto);
// What orders a ticket in the list and what the list's filters test, a few dozen bytes: a scope
// of thousands of full items would take longer to allocate, move and free than to read.
struct TicketListKey {
  std::int64_t id = 0;
  std::int64_t priority = 0;
  std::optional<std::int64_t> due;
  std::int64_t last_message_at = 0;
  std::string status;
  bool reminder = false;
  bool followup = false;
  bool reply_due = false;  // the reply deadline is near or past (what the "reply" scope keeps)
};
// The list's tickets with ids in (after, upto], by id, as keys (read through kTicketKeyColumns);
// `text_hits` are the tickets the search text names through messages and notes, at least those
// in the range.
Result<std::vector<TicketListKey>> ticket_list_keys(store::Connection& conn, const search::TicketFilter& filter,
                                                    const TicketSearchText& text,
                                                    const std::vector<std::int64_t>& text_hits, std::int64_t after,
                                                    std::int64_t upto);
// ticket_list_keys that stops after the ticket on which `pause` (asked after every row, if given)
// answers true: `items` are those read, `next` the id to go on after, `upto` once the range is
// done. A caller holding the Store for an agent pauses when the user waits for it.
struct TicketKeyRange {
  std::vector<TicketListKey> items;
  std::int64_t next = 0;
};
Result<TicketKeyRange> ticket_list_keys_until(store::Connection& conn, const search::TicketFilter& filter,
                                              const TicketSearchText& text, const std::vector<std::int64_t>& text_hits,
                                              std::int64_t after, std::int64_t upto,
                                              const std::function<bool()>& pause);
// The keys of the whole list in ticket_list_query's order, the "reply" and "followup" scopes
// narrowed as it narrows them.
void ticket_list_arrange(std::vector<TicketListKey>& keys, std::string_view scope);
// The full items of these tickets in the order given; a ticket that is gone is left out.
Result<std::vector<TicketListItem>> ticket_list_rows(store::Connection& conn, const std::vector<std::int64_t>& ids);

Result<Json> tickets_list(store::Store& store, search::TicketFilter filter);

}  // namespace torvelle::api
