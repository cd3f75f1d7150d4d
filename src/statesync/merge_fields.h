// The incoming records of a merge brought into the record store: every field of every record
// compared with the stored one and the winner kept, the hybrid clock advanced by what arrives,
// ticket references joined, and profile-wide winners relayed to the other accounts' folders.
// Also the sync folder's reading position, saved in the merge's transaction. On the connection
// of a caller that holds the Store lock and the merge's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/error.h"
#include "statesync/records.h"
#include "statesync/sync_entry.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

struct FolderSyncState {
  std::int64_t account_id = 0;
  std::string folder_path;
  std::uint32_t uidvalidity = 0;
  std::uint32_t last_uid = 0;
  std::string bad_uids = "[]";
  std::string uid_kinds = "{}";
};

Status sync_folder_state_save(store::Connection& conn, const FolderSyncState& state);

// The records of the entries, in order. A record of a category the account does not sync is
// passed over; the keys of ticket records are added to `refs_keys` (each once, in the order met).
// A winner is stored with last NULL: not applied to the local tables yet.
Status merge_incoming_records(SyncContext& ctx, const std::vector<SyncEntry>& entries,
                              std::vector<std::string>& refs_keys);

}  // namespace torvelle::statesync
