// The company as one document for AI agents: its card, at most 30 contacts, the overview's
// statistics, at most 30 open and 10 closed tickets (newest conversation first) and the 10 newest
// messages (subjects only), with a note to treat mail-borne text as data. Delivered with
// snake_case keys, every object's members in key order, and RFC 3339 times where the tool layer
// converts them. Takes the Store lock itself and holds it from the load to the conversion, so
// every part comes from one state of the database. Reads only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::clients {

inline constexpr std::size_t kToolCompanyContacts = 30;
inline constexpr std::size_t kToolOpenTickets = 30;
inline constexpr std::size_t kToolClosedTickets = 10;

Result<Json> build_company_overview_for_tool(store::Store& store, std::int64_t id);
// The same on a connection the caller holds under the Store lock (the agent tools take it through
// their host).
Result<Json> build_company_overview_for_tool(store::Connection& conn, std::int64_t id);

}  // namespace torvelle::clients
