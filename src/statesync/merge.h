// One merge of the entries an exchange read from an account's sync folder, in one transaction:
// the local changes captured first, then every incoming field set against the stored one, the
// folder's reading position saved, local objects bound or made for the new records, the winning
// values applied to the local tables, the run's report and the clock stored. Runs on the
// connection of a caller that holds the Store lock for the whole call; nothing of a failed merge
// remains, so the next exchange reads the same entries again.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "lib/error.h"
#include "statesync/merge_fields.h"
#include "statesync/sync_entry.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

struct MergeOutcome {
  std::set<std::int64_t> changed_tickets;
  // 1 knowledge entries, 2 reply templates, 4 folder AI instructions, 8 ticket rules.
  std::uint8_t change_events = 0;
};

Result<MergeOutcome> merge_sync_records(store::Connection& conn, std::int64_t account_id,
                                        const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                        const FolderSyncState& folder_state);

}  // namespace torvelle::statesync
