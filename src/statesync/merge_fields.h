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
// A winner is stored unapplied, with what the local object held when the field was last compared
// kept as its last (NULL for "ext", for a field of an object not here yet, and where it was NULL).
Status merge_incoming_records(SyncContext& ctx, const std::vector<SyncEntry>& entries,
                              std::vector<std::string>& refs_keys);

// Records that wait here for an object this computer has never had (a ticket whose mail is not
// here, a note of such a ticket, anything an entry names that exists nowhere): a key waits while
// no local object is bound to it and none of its fields was written here. At most
// kWaitingPerKind keys of each kind wait, none for longer than kWaitingMaxMs since it arrived;
// the oldest go first, with their fields, references and queued sends. Every merge ends with it.
// The result: how many keys of each kind went, and of the tickets among them how many the
// diagnostics counted as waiting for their mail.
inline constexpr std::int64_t kWaitingPerKind = 100'000;
inline constexpr std::int64_t kWaitingMaxMs = 90 * std::int64_t{86'400'000};
struct WaitingDropped {
  std::string kind;
  std::int64_t keys = 0;
  std::int64_t counted_waiting = 0;
};
Result<std::vector<WaitingDropped>> bound_waiting_records(SyncContext& ctx);

}  // namespace torvelle::statesync
