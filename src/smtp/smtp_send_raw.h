// smtp_send_raw: one finished message to one recipient over the account's SMTP server, for the
// senders that build their own bytes (read receipts, unsubscribe mail). The envelope sender is
// the null sender first; a server that refuses that gets the account address instead, but only
// while the message cannot have gone out yet (the final dot not written), so nothing is ever
// delivered twice. Takes the Store lock for the account read only, never across the network.
// Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::smtp {

Status smtp_send_raw(store::Store& store, std::int64_t account_id, std::string_view password, std::string_view to,
                     std::string_view bytes);

}  // namespace torvelle::smtp
