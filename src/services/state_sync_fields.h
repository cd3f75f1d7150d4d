// What the ticket rules need of state sync until it lands: the last known value of one synced
// field, and the record of a ticket's changed fields for the other devices. Runs on a connection
// the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

// The stored JSON value of the field (account 0 for profile-wide records), or null without a
// row or when the stored text does not read as JSON.
Result<Json> sync_field_get_or_default(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                       std::string_view key, std::string_view field);

// Hands the ticket's changed fields to state sync, stamped `ts_ms`. Nothing is recorded until
// state sync compares tickets with their last synced values.
Status capture_ticket_changes(store::Connection& conn, std::int64_t account_id, std::int64_t ticket_id,
                              std::int64_t ts_ms);

}  // namespace torvelle::services
