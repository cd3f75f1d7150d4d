// The later steps of mail synchronisation, in their own headers, included here for the run's
// callers; ticket_rules_at_sync, declared here, is the ticket rule engine's run after a sync and
// lives with the engine. Steps over many rows take the Store lock through a locker, a step at a
// time; the others take the run's session and store handle like the steps around them.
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

// In steps under their own locks, about 20 ms each.
Status ticket_rules_at_sync(const store::StoreLocker& lock, std::optional<std::int64_t> account_id);


}  // namespace torvelle::sync
