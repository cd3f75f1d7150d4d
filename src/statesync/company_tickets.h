// Reply clocks of a company's open tickets, recomputed after the company's own reply times
// changed (a card edit here, or a change that state sync applies from another device).
// Runs on the caller's connection under its Store lock and inside its transaction.
#pragma once

#include <cstdint>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

// Every ticket of the company whose status is not "closed", numbers read first, then each
// clock in turn; the first failure stops the rest.
Status company_open_tickets(store::Connection& conn, std::int64_t company_id);

}  // namespace torvelle::statesync
