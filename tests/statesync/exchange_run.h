// One state sync exchange of account 1 of a profile, as the account run makes it: a new plain
// IMAP session on the loopback port, the account's stored sync state, the server's capabilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imap/imap_session.h"
#include "imap/imap_settings.h"
#include "lib/error.h"
#include "statesync/transport/exchange.h"
#include "store/store.h"
#include "sync/sync_store.h"

namespace torvelle::statesync::test {

inline Result<ExchangeOutcome> exchange_account_1(store::Store& store, std::uint16_t port, const std::string& user,
                                                  const std::string& password) {
  auto session = TV_TRY(imap::imap_connect(imap::ImapSettings{"127.0.0.1", port, "none", user}, password, 1));
  auto sstore = TV_TRY(sync::SyncStore::begin(store));
  std::optional<SyncAccountState> state;
  {
    auto g = TV_TRY(sstore.lock());
    state = TV_TRY(sync_account_load(g.conn(), 1));
  }
  if (!state) return AppError::msg("no sync_accounts row");
  auto caps = TV_TRY(imap::imap_capabilities(session));
  return exchange_sync_folder(sstore, session, 1, *state, caps);
}

}  // namespace torvelle::statesync::test
