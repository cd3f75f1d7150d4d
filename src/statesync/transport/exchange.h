// One exchange of an account with its sync folder: what arrived since the last one is read and
// merged, this computer's queued changes go up as one entry (or as a snapshot that replaces the
// entries it supersedes), and the folder is kept within its limit. The account run calls it on
// its own logged-in session; the Store lock is taken only for each database step, never across
// a network operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "statesync/sync_entry.h"
#include "store/sqlite.h"
#include "sync/sync_store.h"

namespace torvelle::statesync {

using SyncSizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The account's row of sync_accounts as an exchange needs it.
struct SyncAccountState {
  bool enabled = false;
  std::int64_t limit_bytes = 0;
  std::optional<std::string> folder_path;
  std::optional<std::uint32_t> uidvalidity;
  std::uint32_t last_uid = 0;
  std::vector<std::uint32_t> bad_uids;
  bool initialized = false;
  bool sync_tickets = false;
  bool sync_rules = false;
  bool sync_vip = false;
  std::map<std::uint32_t, std::uint8_t> uid_kinds;
  bool sync_knowledge = false;

  // The category bits this computer syncs on the account ("other" is never among them).
  std::uint8_t enabled_mask() const;
};

struct ExchangeOutcome {
  std::optional<std::string> warning;
  std::set<std::int64_t> changed;
  std::int64_t entries = 0;
  std::int64_t size = 0;
  std::uint8_t events = 0;  // 1 knowledge, 2 reply templates, 4 folder AI instructions, 8 ticket rules
};

struct OpenedSyncFolder {
  std::string path;
  std::uint32_t uidvalidity = 0;
  std::uint32_t exists = 0;
  bool same = false;  // the folder the state's progress belongs to
};

// No row gives none; unreadable JSON columns give empty progress.
Result<std::optional<SyncAccountState>> sync_account_load(store::Connection& conn, std::int64_t account_id);

// Selects the stored folder, else finds or makes one and stores its path with initialized = 0.
Result<OpenedSyncFolder> sync_open_folder(const sync::SyncStore& store, imap::ImapSession& session,
                                          std::int64_t account_id, const SyncAccountState& state);

// The entries a snapshot of this computer supersedes: read, merged, readable, and of no category
// this computer leaves alone.
std::vector<std::uint32_t> sync_replaceable_uids(const SyncSizes& sizes, std::uint32_t next_last_uid,
                                                 const std::vector<std::uint32_t>& bad_uids,
                                                 const std::map<std::uint32_t, std::uint8_t>& uid_kinds,
                                                 std::uint8_t enabled_mask);

Result<ExchangeOutcome> exchange_sync_folder(const sync::SyncStore& store, imap::ImapSession& session,
                                             std::int64_t account_id, const SyncAccountState& state,
                                             const imap::ImapCapabilities& caps);

// ---- outgoing entries

// One field placed in an entry, with the stamp it carried; drives the commit.
struct SentField {
  std::string kind;
  std::string key;
  std::string field;
  std::int64_t ts = 0;
};

struct CollectedEntry {
  SyncEntry entry;
  std::vector<SentField> sent;
};

// The counters of the exchange that a snapshot upload updates.
struct SyncFolderCounters {
  std::int64_t entries = 0;
  std::int64_t size = 0;
  std::optional<std::string> warning;
};

// The caller holds the Store lock. Log mode with nothing queued gives none.
Result<std::optional<CollectedEntry>> collect_sync_entry(store::Connection& conn, std::int64_t account_id,
                                                         bool snapshot, std::int64_t created_ms);

// How a collection in steps divides its work: `rows` stored fields read at a time, steps of a
// hold each ended once `time` has passed, `between` (for tests) called while the Store is let go.
struct CollectSteps {
  std::size_t rows = 400;
  std::chrono::milliseconds time{15};
  std::function<void()> between;
};

// collect_sync_entry in steps, each its own short hold, taking the Store lock itself. The entry
// equals the one a single hold at its last step would collect (see outgoing.cpp).
Result<std::optional<CollectedEntry>> collect_sync_entry_in_steps(const sync::SyncStore& store,
                                                                  std::int64_t account_id, bool snapshot,
                                                                  std::int64_t created_ms,
                                                                  const CollectSteps& steps = {});

// Takes the Store lock itself, only around the collection and the commit.
Status upload_sync_snapshot(const sync::SyncStore& store, imap::ImapSession& session, const std::string& folder,
                            const SyncSizes& sizes, std::int64_t account_id, std::int64_t limit,
                            const std::vector<std::uint32_t>& replaceable, const imap::ImapCapabilities& caps,
                            SyncFolderCounters& counters);

// The messages that carry `entry`: split by records into parts that every reader accepts, each
// with its own seq counting on from the entry's. A single record past the limits goes alone.
std::vector<std::string> write_sync_parts(store::Store& store, const SyncEntry& entry);

Status append_sync_entry(imap::ImapSession& session, const std::string& folder, const std::string& message);

// Once the entry is in the folder: the account's running number (and, for a snapshot, that the
// account is initialized), then the sent fields out of the queue where no later change replaced
// them. Takes the Store lock itself, in steps of a short hold each: a snapshot sends every field.
// A cut between steps leaves fields queued that the folder holds already; they go again with the
// next entry, with the same stamps, which every reader takes as what it has.
Status commit_sync_entry(const sync::SyncStore& store, std::int64_t account_id, std::int64_t seq,
                         const std::vector<SentField>& sent, bool snapshot);
// How much of the queue one step of commit_sync_entry takes off at most.
inline constexpr std::size_t kCommitStepFields = 4000;
inline constexpr std::chrono::milliseconds kCommitStepTime{15};

// For tests only: commits in steps of at most `fields` sent fields (0: as above), the process
// killed with SIGKILL right after the `kill_after`-th step is committed (0: never). Reset with a
// default value.
struct CommitStepTest {
  std::size_t fields = 0;
  int kill_after = 0;
};
void commit_step_test_set(CommitStepTest test);

Result<std::optional<std::int64_t>> sync_account_seq(store::Connection& conn, std::int64_t account_id);

Result<std::vector<std::string>> sync_ticket_refs(store::Connection& conn, std::int64_t account_id,
                                                  std::string_view key);

// The limit warning's placeholder: the limit in MiB with one decimal, then " MB".
std::string sync_limit_text(std::int64_t limit);

}  // namespace torvelle::statesync
