// The ticket view's follow-up and customer commands. ticket_followup writes the three columns
// the follow-up reminder is derived from (snooze for some days, off until our next message,
// muted, restored); ticket_set_client makes an address the ticket's customer, taking over the
// contact's company. Each records its change in the ticket's history (actor "user") and writes
// in one transaction under the Store lock; "mail-changed" follows after the lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::api {

// Trimmed, "<" and ">" removed at both ends, lower-cased; none when it is no address (no at sign
// after the first character, no dot after the first at sign, or white space inside).
std::optional<std::string> customer_address_normalize(std::string_view email);

Status ticket_followup(App& app, store::Store& store, std::int64_t id, std::string action,
                       std::optional<std::int64_t> days);
Status ticket_set_client(App& app, store::Store& store, std::int64_t id, std::string email,
                         std::optional<std::string> name);

}  // namespace torvelle::api
