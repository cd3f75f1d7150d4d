// What read receipts use of outbox and SMTP sending before that subsystem is built: sending one
// finished message to one recipient. Filled by Outbox and SMTP sending (subsystem 8). Any thread;
// it takes the Store lock itself for its reads and never holds it across the network.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::services {

// Sends `bytes` to `to` over the account's SMTP server (empty envelope sender, then the account
// address). Not built yet: fails with "sending mail is not available in this build".
Status smtp_send_raw(store::Store& store, std::int64_t account_id, std::string_view password, std::string_view to,
                     std::string_view bytes);

}  // namespace torvelle::services
