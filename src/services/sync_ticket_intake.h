// What mail synchronisation uses of duplicate detection: the duplicate-ticket scan of one ticket
// after intake (tickets/intake.h) filed new mail. Message inspection fills it in; until then the
// scan records nothing. Runs on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

// Compares the ticket with the open tickets and records likely duplicates and the check.
Status scan_ticket_duplicates(store::Connection& conn, std::int64_t ticket_id);

}  // namespace torvelle::services
