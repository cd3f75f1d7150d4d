// One merge of the entries an exchange read from an account's sync folder: the local changes
// captured first, then every incoming field set against the stored one, local objects bound or
// made for the new records, the winning values applied to the local tables, the folder's reading
// position, the run's report and the clock stored.
//
// merge_sync_records runs it in one transaction on the connection of a caller that holds the Store
// lock for the whole call; nothing of a failed merge remains. merge_sync_records_chunked takes the
// lock itself and runs it in chunks, each its own transaction under a hold of its own, so that the
// window's commands get the Store between them. What a chunk compares it reads inside the chunk;
// a local edit made between two chunks is recorded before an incoming value could overwrite it.
// A cut (a failure, a kill) between chunks leaves the reading position where it was: the next
// exchange reads the same entries again and finishes the work, whose steps all give the same
// result when run twice; what the cut merge stored is applied at the next start already
// (merge_finish_cut).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "lib/error.h"
#include "statesync/merge_fields.h"
#include "statesync/sync_entry.h"
#include "store/sqlite.h"
#include "sync/sync_store.h"

namespace torvelle::statesync {

struct MergeOutcome {
  std::set<std::int64_t> changed_tickets;
  // 1 knowledge entries, 2 reply templates, 4 folder AI instructions, 8 ticket rules.
  std::uint8_t change_events = 0;
};

Result<MergeOutcome> merge_sync_records(store::Connection& conn, std::int64_t account_id,
                                        const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                        const FolderSyncState& folder_state);

Result<MergeOutcome> merge_sync_records_chunked(const sync::SyncStore& store, std::int64_t account_id,
                                                const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                                const FolderSyncState& folder_state);

// A merge in chunks cut once it stored incoming fields (a kill, the profile locked or switched)
// leaves them unapplied, the objects it made in their first state, and its account marked. This
// runs each marked account's merge again, with no entries, in chunks of the same hold as an
// exchange's and with no server: the local changes made since the cut are captured first and
// outrank the stored values, the objects the stored records still wait for are bound or made,
// everything stored is applied, and the reading position stays where it is, so the next exchange
// reads the same entries again. Takes the Store lock itself; between two chunks it ends early
// when `stop` is requested, the account still marked. None when no merge was cut.
Result<std::optional<MergeOutcome>> merge_finish_cut(const sync::SyncStore& store, std::stop_token stop = {});

// How long one chunk holds the Store at most, apart from the single object it ends on.
inline constexpr std::chrono::milliseconds kMergeChunkTime{15};

// For tests only: chunks of at most `steps` objects, the process killed with SIGKILL right after
// the `kill_after`-th chunk is committed (0: never), and `between` called between two chunks while
// the Store is free. Reset with a default value.
struct MergeChunkTest {
  std::size_t steps = 0;
  int kill_after = 0;
  std::function<void()> between;
};
void merge_chunk_test_set(MergeChunkTest test);

// For benchmarks only: `took` is called after each merge in chunks that succeeded, with its time
// from the first request of the Store to the last commit. Reset with an empty function.
void merge_took_set(std::function<void(std::chrono::steady_clock::duration)> took);

}  // namespace torvelle::statesync
