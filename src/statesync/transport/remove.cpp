/*
 * Empties an account's sync folder on the server and then resets what the database holds about it.
 * statesync_remove drives both halves: it reads the password, settings and stored folder path,
 * connects, lets sync_remove_entries work on the session, and calls sync_remove_reset only if that
 * succeeded. A failure on the server therefore leaves the stored path in place for another
 * attempt. The Store is locked in short stretches around the database work, not while the server
 * is being talked to.
 */
#include "statesync/transport/remove.h"

#include <algorithm>

#include "lib/mail_changed.h"
#include "imap/imap_move.h"
#include "imap/imap_select.h"
#include "imap/imap_settings.h"
#include "statesync/status.h"
#include "statesync/transport/folder.h"
#include "statesync/transport/remote.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::statesync {

namespace {

constexpr std::size_t kRemoveHeaderBatch = 200;

}  // namespace

Result<std::int64_t> sync_remove_entries(imap::ImapSession& session, const std::optional<std::string>& stored_path,
                                         const imap::ImapCapabilities& caps) {
  // An account that never stored a path may still have a folder on the server, so one is searched
  // for; finding none counts as success with 0 entries.
  std::string path;
  if (stored_path) {
    path = *stored_path;
  } else {
    auto found = TV_TRY(sync_find_folder(session));
    if (!found) return std::int64_t{0};
    path = std::move(*found);
  }
  // A stored folder deleted meanwhile has nothing left to remove.
  auto selected = sync_select_folder(session, path);
  if (!selected.ok()) return std::int64_t{0};
  const auto sizes = TV_TRY(sync_fetch_sizes(session, selected->exists));

  std::vector<std::uint32_t> entries;
  // Headers are fetched in slices to bound each request: 450 messages make batches of 200, 200 and
  // 50. Entries are told from other mail by the mere presence of the header, whatever its value.
  for (std::size_t at = 0; at < sizes.size(); at += kRemoveHeaderBatch) {
    std::vector<std::uint32_t> batch;
    for (std::size_t i = at; i < std::min(sizes.size(), at + kRemoveHeaderBatch); ++i) batch.push_back(sizes[i].first);
    for (const auto& [uid, header] : TV_TRY(sync_fetch_headers(session, batch))) {
      if (sync_header_value(header, "X-Torvelle-Sync")) entries.push_back(uid);
    }
  }
  if (!entries.empty()) TV_TRY(imap::imap_delete_uids(session, path, entries, caps));
  // Nothing but entries (or nothing at all) was in it: the folder goes too. Other mail stays.
  if (entries.size() == sizes.size()) {
    (void)imap::imap_select(session, "INBOX");
    // INBOX is selected first so that the session has left the folder it is about to delete. That
    // select may fail without consequence here, but a failed deletion returns an error, and the
    // caller then skips the reset.
    TV_TRY(imap::imap_delete_folder(session, path));
  }
  return static_cast<std::int64_t>(entries.size());
}

Status sync_remove_reset(store::Store& store, std::int64_t account_id) {
  auto g = TV_TRY(store::store_lock(store));
  // The account's row is kept and set back rather than deleted. With folder_path NULL, a later
  // removal searches for the folder again instead of using an old path.
  TV_TRY(store::execute(g.conn(),
                        "UPDATE sync_accounts SET enabled = 0, folder_path = NULL, uidvalidity = NULL, last_uid = 0, "
                        "bad_uids = '[]', uid_kinds = '{}', initialized = 0,\n"
                        "                entries = NULL, size = NULL, warning = NULL, last_error = NULL "
                        "WHERE account_id = ?1",
                        account_id));
  TV_TRY(store::execute(g.conn(), "DELETE FROM sync_outbox WHERE account_id = ?1", account_id));
  return {};
}

Result<std::int64_t> statesync_remove(App& app, store::Store& store, std::int64_t account_id) {
  const std::string password = TV_TRY(imap::keychain_password_get(account_id));
  imap::ImapSettings settings;
  {
    auto g = TV_TRY(store::store_lock(store));
    settings = TV_TRY(imap::account_imap_settings_get(g.conn(), account_id));
  }
  std::optional<std::string> stored_path;
  {
    // The inner block ends before the connection is opened, so a slow server does not keep others
    // waiting for the Store.
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(sync_account_ensure(g.conn(), account_id));
    auto row = TV_TRY(store::query_optional<std::optional<std::string>>(
        g.conn(), "SELECT folder_path FROM sync_accounts WHERE account_id = ?1", account_id));
    // A missing row and a row whose folder_path is NULL both leave stored_path empty.
    if (row) stored_path = std::move(*row);
  }
  auto session = TV_TRY(imap::imap_connect(settings, password, account_id));
  // The server work runs in a lambda so that an early return from TV_TRY ends only the lambda: the
  // session is logged out either way, and the error is passed on afterwards.
  auto removed = [&]() -> Result<std::int64_t> {
    const auto caps = TV_TRY(imap::imap_capabilities(session));
    return sync_remove_entries(session, stored_path, caps);
  }();
  (void)imap::imap_logout(session);
  const std::int64_t count = TV_TRY(std::move(removed));
  TV_TRY(sync_remove_reset(store, account_id));
  emit_mail_changed(app);
  return count;
}

}  // namespace torvelle::statesync
