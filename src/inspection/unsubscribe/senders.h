// Leaving mailing lists: what a message says of its sender for unsubscribing, and the senders the
// user has left (the list, forgetting one, and the ids of a sender's received mail, which the front
// end offers to move in one step after unsubscribing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::unsubscribe {

struct UnsubscribeSource {
  std::string sender;  // lower-cased From address
  std::int64_t account_id = 0;
  bool is_list = false;
  bool outgoing = false;
  bool own = false;
  std::optional<std::pair<std::string, std::string>> stored;  // (links, post) when a row exists
};

// Fails with "no such message" when the message is missing.
Result<UnsubscribeSource> unsubscribe_source_load(store::Connection& conn, std::int64_t message_id);

Result<Json> unsubscribed_list(store::Store& store);
Status unsubscribed_forget(store::Store& store, std::string sender);
Result<Json> unsubscribe_sender_messages(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::unsubscribe
