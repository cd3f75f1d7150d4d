/*
 * Reads an account's settings under the Store lock and connects with them afterwards; also holds
 * the process's one set of change bits.
 */
#include "sync/account_session.h"

#include "imap/imap_settings.h"

namespace torvelle::sync {

std::atomic<std::uint8_t>& pending_changes() {
  static std::atomic<std::uint8_t> bits{0};
  return bits;
}

Result<imap::ImapSession> imap_open_account(const SyncStore& store, std::int64_t account_id, std::string_view password,
                                            std::stop_token stop) {
  imap::ImapSettings settings;
  {
    // The guard ends with this block, so connecting does not hold up other Store users.
    auto g = TV_TRY(store.lock());
    settings = TV_TRY(imap::account_imap_settings_get(g.conn(), account_id));
  }
  return imap::imap_connect(settings, password, account_id, std::move(stop));
}

}  // namespace torvelle::sync
