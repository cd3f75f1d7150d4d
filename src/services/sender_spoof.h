// What ticket intake asks message inspection before it believes a sender: whether the message's
// From is flagged as spoofed (it names us, our domain or a colleague without the authentication
// to back it). A flagged message is neither our own reply nor a colleague's forward. Message
// inspection fills this in; until then no message is flagged. Runs on a connection the caller
// holds under the Store lock.
#pragma once

#include <cstdint>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

Result<bool> sender_spoof_flagged(store::Connection& conn, std::int64_t message_id);

}  // namespace torvelle::services
