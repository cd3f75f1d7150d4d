// The ways a list message offers to leave the list (List-Unsubscribe and -Post as stored at
// sync): a one-click https request, a mail to an address, or a web page; and the answer the
// front end shows for a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "inspection/unsubscribe/https_url.h"
#include "inspection/unsubscribe/senders.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::unsubscribe {

struct OneClick {
  HttpsUrl url;
};
struct Mailto {
  std::string address;
  std::string subject;
  std::string body;
};
struct Web {
  HttpsUrl url;
};
using UnsubscribeOption = std::variant<OneClick, Mailto, Web>;

// The entries in angle brackets, white space removed, empty ones dropped.
std::vector<std::string> unsubscribe_entries(std::string_view links);
std::optional<Mailto> parse_mailto(std::string_view entry);
std::optional<UnsubscribeOption> parse_unsubscribe_option(std::string_view links, std::string_view post);
std::string_view option_method(const UnsubscribeOption& option);

Result<Json> unsubscribe_options_view(store::Connection& conn, const UnsubscribeSource& source);
// The command. The headers of a list message that were never stored are fetched from its server
// first; a failed fetch answers null and is written to standard error.
Result<Json> unsubscribe_info(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::unsubscribe
