// sync_folders: the folder step of an account run, on the run's session (see folder_sync.h).
#include <algorithm>
#include <tuple>

#include "imap/imap_fetch.h"
#include "imap/imap_folders.h"
#include "imap/message_summary.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "sync/fetch_new.h"
#include "sync/flag_scan.h"
#include "sync/folder_list.h"
#include "sync/folder_sync.h"
#include "sync/imap_extra.h"
#include "sync/quota.h"

namespace torvelle::sync {

namespace {

std::int64_t run_now_seconds() { return runtime::clock().unix_seconds(); }

ListedFolder listed_folder(imap::ImapFolder&& f) {
  ListedFolder l;
  l.path = std::move(f.path);
  l.name = std::move(f.name);
  l.delimiter = std::move(f.delimiter);
  l.role = std::move(f.role);
  l.selectable = f.selectable;
  l.role_by_name = f.role_by_name;
  return l;
}

// The listing is fetched completely before the lock is taken, so the store is held only for the
// database work.
Status refresh_folder_list(imap::ImapSession& session, const SyncStore& store, std::int64_t account_id) {
  auto listing = TV_TRY(imap::imap_list_folders(session));
  std::vector<ListedFolder> folders;
  folders.reserve(listing.size());
  for (auto& f : listing) folders.push_back(listed_folder(std::move(f)));
  auto g = TV_TRY(store.lock());
  return folders_store_list(g.conn(), account_id, folders);
}

// UID FETCH n:* lists the folder's highest UID even when it lies below n; keep only the new ones.
Result<std::vector<std::uint32_t>> uids_above(imap::ImapSession& session, std::uint32_t last_uid) {
  std::vector<std::uint32_t> out;
  auto start = uid_after(last_uid);
  if (!start) return out;  // no UID can lie above the highest there is
  auto listed = TV_TRY(imap::imap_fetch_uids(session, std::to_string(*start) + ":*"));
  for (std::uint32_t u : listed) {
    if (u > last_uid) out.push_back(u);
  }
  return out;
}

// Works from the cheapest check to the dearest and records the STATUS answer last. A failure on
// the way leaves the earlier answer in the row, and the next run compares against that one again.
Status sync_one_folder(imap::ImapSession& session, const SyncStore& store, const ServerCaps& caps,
                       const SyncWindow& window, std::int64_t folder_id) {
  FolderSyncRow row;
  {
    auto g = TV_TRY(store.lock());
    row = TV_TRY(folder_sync_row_get(g.conn(), folder_id));
  }
  const auto fs = TV_TRY(imap::imap_folder_status(session, row.path, caps.condstore));
  const StatusAnswer status{fs.messages, fs.uid_next, fs.uid_validity, fs.highest_modseq};
  const StatusDecision decision = folder_status_decide(row, status, run_now_seconds());
  if (decision.skip()) return {};

  const auto examined = TV_TRY(imap::imap_examine(session, row.path));
  // EXAMINE ran after STATUS, so its UIDNEXT is the newer one; the STATUS value is only a
  // fallback.
  const std::optional<std::uint32_t> uidnext = examined.uid_next ? examined.uid_next : status.uid_next;

  std::uint32_t last_uid = row.last_uid;
  std::uint32_t new_count = 0;
  // A folder never examined has no stored UIDVALIDITY, so it counts as not the same and takes the
  // first-fetch path.
  const bool same_validity = row.uidvalidity && *row.uidvalidity == examined.uid_validity;
  bool first_fetch = !same_validity || row.oldest_uid == 0;

  if (!same_validity) {
    auto g = TV_TRY(store.lock());
    // Under a new UIDVALIDITY the old UIDs no longer name the same messages. Local-only copies and
    // rows with uid <= 0 stay.
    if (row.uidvalidity) {
      TV_TRY(store::execute(g.conn(), "DELETE FROM messages WHERE folder_id = ?1 AND local_only = 0 AND uid > 0",
                            folder_id));
    }
    TV_TRY(store::execute(
        g.conn(), "UPDATE folders SET uidvalidity = ?2, last_uid = 0, oldest_uid = 0, history_done = 0 WHERE id = ?1",
        folder_id, examined.uid_validity));
    // The row in memory must follow the database, because fetch_new_messages below is given this
    // row.
    row.uidvalidity = examined.uid_validity;
    row.last_uid = 0;
    row.oldest_uid = 0;
    last_uid = 0;
  }

  if (first_fetch) {
    auto found = TV_TRY(imap_uid_search(session, "SINCE " + since_date(run_now_seconds(), window.sync_days)));
    FirstFetchPlan plan =
        first_fetch_plan(std::vector<std::uint32_t>(found.begin(), found.end()), uidnext, status.messages);
    // The fetch comes before the update: if it fails, oldest_uid is still 0 and the next run does
    // the first fetch again.
    TV_TRY(fetch_new_messages(session, store, row, plan.kept, window, false));
    auto g = TV_TRY(store.lock());
    TV_TRY(store::execute(g.conn(),
                          "UPDATE folders SET oldest_uid = ?2, last_uid = max(last_uid, ?3), history_done = ?4 "
                          "WHERE id = ?1",
                          folder_id, plan.oldest_uid, plan.last_uid, plan.history_done));
    last_uid = plan.last_uid;
  } else if (!decision.unchanged) {
    std::vector<std::uint32_t> fresh = TV_TRY(uids_above(session, row.last_uid));
    // Counted before locally stored UIDs are dropped, because full_scan_due compares it with the
    // server's counts, where those messages are included too.
    new_count = static_cast<std::uint32_t>(fresh.size());
    const auto local = TV_TRY(local_uids_in_range(store, folder_id, fresh));
    std::erase_if(fresh, [&](std::uint32_t u) { return local.contains(u); });
    TV_TRY(fetch_new_messages(session, store, row, fresh, window, false));
    last_uid = incremental_last_uid(row.last_uid, fresh, uidnext);
    if (last_uid != row.last_uid) {
      auto g = TV_TRY(store.lock());
      TV_TRY(store::execute(g.conn(), "UPDATE folders SET last_uid = max(last_uid, ?2) WHERE id = ?1", folder_id,
                            last_uid));
    }
  }

  // A full scan takes precedence. The cheaper ChangedSince scan needs a stored modseq to start
  // from, so without one a changed modseq alone triggers no scan.
  const bool full = full_scan_due(decision.flags_due, row.status_messages, status.messages, new_count);
  if (full) {
    TV_TRY(flag_scan(store, session, folder_id, last_uid, status.messages, FlagScanMode::Full, 0));
  } else if (decision.modseq_changed && row.highest_modseq) {
    TV_TRY(flag_scan(store, session, folder_id, last_uid, status.messages, FlagScanMode::ChangedSince,
                     *row.highest_modseq));
  }

  auto g = TV_TRY(store.lock());
  std::optional<std::int64_t> modseq;
  if (status.highest_modseq) modseq = static_cast<std::int64_t>(*status.highest_modseq);
  // The counts come from the STATUS taken at the start, so mail that arrives during this run shows
  // up as a difference next time. flags_at moves only after a full scan, and coalesce keeps the
  // known modseq when the server reports none.
  TV_TRY(store::execute(g.conn(),
                        "UPDATE folders SET status_messages = ?2, status_uidnext = ?3, "
                        "flags_at = CASE WHEN ?4 THEN ?5 ELSE flags_at END, "
                        "highest_modseq = coalesce(?6, highest_modseq) WHERE id = ?1",
                        folder_id, status.messages, status.uid_next, full, run_now_seconds(), modseq));
  return {};
}

}  // namespace

Status sync_folders(imap::ImapSession& session, const SyncStore& store, std::int64_t account_id, const ServerCaps& caps,
                    bool refresh_list) {
  // The refresh comes first, so the folder query below already sees added, removed and no longer
  // selectable folders.
  if (refresh_list) TV_TRY(refresh_folder_list(session, store, account_id));
  SyncWindow window;
  std::vector<std::int64_t> folders;
  {
    auto g = TV_TRY(store.lock());
    window = TV_TRY(sync_window_get(g.conn(), account_id));
  }
  {
    auto g = TV_TRY(store.lock());
    folders = TV_TRY(store::query_all<std::int64_t>(
        g.conn(), "SELECT id FROM folders WHERE account_id = ?1 AND mode != 'off' AND selectable = 1 ORDER BY id",
        account_id));
  }
  // The ids were copied out under the lock, so it is free during network work. The first folder
  // that fails ends the step, and later ones wait for another run.
  for (std::int64_t id : folders) TV_TRY(sync_one_folder(session, store, caps, window, id));
  return {};
}

}  // namespace torvelle::sync
