/*
 * Reports success at once, using neither the connection nor the ticket id.
 */
#include "services/sync_ticket_intake.h"

namespace torvelle::services {

Status scan_ticket_duplicates(store::Connection&, std::int64_t) { return {}; }

}  // namespace torvelle::services
