/*
 * Answers false at once, using neither the store nor the ticket id.
 */
#include "services/connector_links.h"

namespace torvelle::services {

Result<bool> connector_links_pass(store::Store&, std::optional<std::int64_t>) { return false; }

}  // namespace torvelle::services
