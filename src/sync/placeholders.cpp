/*
 * Gives rows that were moved locally their real UID by searching the server for their Message-ID.
 * The account step lists the folders and calls the folder step for each, which reads its rows,
 * opens the folder with EXAMINE and then takes turns between a search without the lock and a
 * one-row UPDATE under it.
 */
#include "sync/placeholders.h"

#include <tuple>
#include <vector>

#include "imap/imap_fetch.h"
#include "store/sqlite.h"
#include "sync/imap_extra.h"

namespace torvelle::sync {

namespace {
// NO and BAD are answers to this one command and leave the session usable, so the caller skips the
// row; other errors end the run.
bool refused(const AppError& e) {
  return e.kind() == ErrorKind::Imap && (e.imap_kind() == ImapErrorKind::No || e.imap_kind() == ImapErrorKind::Bad);
}
}  // namespace

Result<int> folder_placeholders_resolve(const SyncStore& store, imap::ImapSession& session, std::int64_t folder_id,
                                        bool only_pending) {
  std::vector<std::tuple<std::int64_t, std::string>> rows;
  std::string path;
  {
    auto g = TV_TRY(store.lock());
    rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string>>(
        g.conn(),
        "SELECT id, message_id FROM messages WHERE folder_id = ?1 AND uid <= 0 AND local_only = 0 "
        "AND message_id IS NOT NULL AND (?2 = 0 OR body_pending = 1) LIMIT ?3",
        folder_id, only_pending, kPlaceholderLimit)));
    // Leaves before EXAMINE, so a folder with nothing to resolve costs no server command.
    if (rows.empty()) return 0;
    path = TV_TRY(store::query_one<std::string>(g.conn(), "SELECT path FROM folders WHERE id = ?1", folder_id));
  }
  TV_TRY(imap::imap_examine(session, path));
  int resolved = 0;
  for (const auto& [id, message_id] : rows) {
    auto criterion = message_id_search_criterion(message_id);
    if (!criterion) continue;
    auto found = imap_uid_search(session, *criterion);
    if (!found.ok()) {
      if (refused(found.error())) continue;
      return std::move(found).error();
    }
    if (found->empty()) continue;
    // Several copies may share a Message-ID; the last UID of the result is taken.
    const std::int64_t uid = *found->rbegin();
    auto g = TV_TRY(store.lock());
    // The lock was free during the search, so the row is checked again. If a sync has meanwhile
    // stored UID 812 in this folder, a row that also resolves to 812 stays a placeholder and adds
    // 0.
    const int changed = TV_TRY(store::execute(g.conn(),
                                              "UPDATE messages SET uid = ?2 WHERE id = ?1 AND uid <= 0 AND NOT EXISTS "
                                              "(SELECT 1 FROM messages WHERE folder_id = ?3 AND uid = ?2)",
                                              id, uid, folder_id));
    resolved += changed;
  }
  return resolved;
}

Status placeholders_resolve(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session) {
  std::vector<std::int64_t> folders;
  {
    auto g = TV_TRY(store.lock());
    folders = TV_TRY(store::query_all<std::int64_t>(
        g.conn(),
        "SELECT f.id FROM folders f WHERE f.account_id = ?1 AND f.selectable = 1 AND EXISTS "
        "(SELECT 1 FROM messages m WHERE m.folder_id = f.id AND m.uid <= 0 AND m.local_only = 0 "
        "AND m.message_id IS NOT NULL) ORDER BY f.id",
        account_id));
  }
  for (std::int64_t folder : folders) TV_TRY(folder_placeholders_resolve(store, session, folder, false));
  return {};
}

}  // namespace torvelle::sync
