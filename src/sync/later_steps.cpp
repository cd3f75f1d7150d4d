#include "sync/later_steps.h"

namespace torvelle::sync {

Status ticket_rules_at_sync(store::Connection&, std::optional<std::int64_t>) { return {}; }


}  // namespace torvelle::sync
