// What mail synchronisation uses of state sync: the account's state-sync record and one exchange
// with the technical sync folder in full runs. The state-sync subsystems fill these in; until
// then no account takes part (no record is read), so a run exchanges nothing and only asks for
// the hint about other computers' data (statesync/transport/hint.h). The record is read on a
// connection the caller holds under the Store lock; the exchange uses the run's session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "sync/quota.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

struct SyncAccountRow {
  std::int64_t account_id = 0;
  bool enabled = false;
};

struct ExchangeOutcome {
  std::optional<std::string> warning;
  std::int64_t entries = 0;
  std::int64_t size = 0;
  std::uint8_t changes = 0;  // 1 knowledge, 2 reply templates, 8 ticket rules
};

Result<std::optional<SyncAccountRow>> sync_account_load(store::Connection& conn, std::int64_t account_id);
Result<ExchangeOutcome> exchange_sync_folder(const SyncAccountRow& row, std::int64_t account_id,
                                             const sync::SyncStore& store, imap::ImapSession& session,
                                             const sync::ServerCaps& caps);

}  // namespace torvelle::services
