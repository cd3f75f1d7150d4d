/*
 * Answers false for every message id, without a query.
 */
#include "services/sender_spoof.h"

namespace torvelle::services {

Result<bool> sender_spoof_flagged(store::Connection&, std::int64_t) { return false; }

}  // namespace torvelle::services
