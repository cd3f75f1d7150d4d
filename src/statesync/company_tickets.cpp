/*
 * Reads the full list of ids before the first clock is recomputed, so no recompute runs while the
 * ticket query is still open.
 */
#include "statesync/company_tickets.h"

#include "tickets/reply_clock.h"

namespace torvelle::statesync {

Status company_open_tickets(store::Connection& conn, std::int64_t company_id) {
  const auto ids = TV_TRY(store::query_all<std::int64_t>(
      conn, "SELECT id FROM tickets WHERE company_id = ?1 AND status != 'closed'", company_id));
  for (const auto id : ids) TV_TRY(tickets::recompute_reply_clock(conn, id));
  return {};
}

}  // namespace torvelle::statesync
