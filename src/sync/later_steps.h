// Steps of mail synchronisation still waiting for their owners, each with the least behaviour
// the account run needs from it now:
// - ticket_rules_at_sync (ticket rules, owned by the ticket rule engine): nothing to do yet;
// The finished steps live in their own headers, included here for the run's callers.
// Database steps run on a connection the caller holds under the Store lock; the others take
// the run's session and store handle like the steps around them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "lib/error.h"
#include "sync/body_limit.h"
#include "sync/body_loader.h"
#include "sync/flag_scan.h"
#include "sync/history_load.h"
#include "sync/placeholders.h"
#include "sync/quota.h"
#include "sync/rule_moves.h"
#include "sync/sync_store.h"
#include "sync/ticket_hooks.h"
#include "sync/ticket_notify.h"
#include "sync/trash.h"

namespace torvelle {
struct SyncState;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::sync {

Status ticket_rules_at_sync(store::Connection& conn, std::optional<std::int64_t> account_id);


}  // namespace torvelle::sync
