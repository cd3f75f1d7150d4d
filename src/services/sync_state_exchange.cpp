/*
 * Answers both calls with success and nothing in it: no record for the account, and an outcome
 * without warning, entries or changes.
 */
#include "services/sync_state_exchange.h"

namespace torvelle::services {

Result<std::optional<SyncAccountRow>> sync_account_load(store::Connection&, std::int64_t) {
  return std::optional<SyncAccountRow>();
}

Result<ExchangeOutcome> exchange_sync_folder(const SyncAccountRow&, std::int64_t, const sync::SyncStore&,
                                             imap::ImapSession&, const sync::ServerCaps&) {
  return ExchangeOutcome{};
}

}  // namespace torvelle::services
