// Finding a client for AI agents: from one search text, at most 10 companies of the register, 10
// contacts and 10 senders of incoming mail without a card, with the ids and addresses that the
// history tool takes, and a note telling the agent what to do next. Takes the Store lock itself
// and holds it for all three reads, so the lists come from one state of the database. Reads only;
// any thread. Its own message is plain English (it goes to agents).
#pragma once

#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::clients {

Result<Json> find_client_query(store::Store& store, std::string_view query);
// The same on a connection the caller holds under the Store lock.
Result<Json> find_client_query(store::Connection& conn, std::string_view query);

}  // namespace torvelle::clients
