// Folder sync: the folder step of an account run. For every synced folder of the account, one
// after the other, a cheap STATUS decides whether anything else is needed; otherwise the folder
// is examined, a changed UIDVALIDITY resets it, new mail above last_uid (or, on the first fetch,
// the newest 200 messages of the sync window) goes to fetch_new_messages, the flag scan runs when
// due, and the STATUS answer is recorded.
//
// State lives in the folder's row: uidvalidity (null until first examined), last_uid (highest
// UID handled; raised only with max() except by the UIDVALIDITY reset), oldest_uid (0 = never
// fetched), history_done, the last STATUS answer and flags_at. Rows with uid <= 0 (placeholders
// of local moves) are never touched here. UIDs are unsigned 32-bit throughout; the arithmetic
// below never wraps at 4294967295.
//
// The Store lock is taken for single statements only and never held across an IMAP command; a
// profile locked meanwhile fails the step with "profile is locked". Runs in the account run's
// task, which owns the session.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}  // namespace torvelle::store
namespace torvelle::imap {
class ImapSession;
struct ImapCapabilities;
}  // namespace torvelle::imap

namespace torvelle::sync {

inline constexpr std::int64_t kFlagScanEvery = 900;   // seconds between full flag scans
inline constexpr std::size_t kFirstFetchLimit = 200;  // newest UIDs of the window on a first fetch

struct SyncWindow {
  std::int64_t sync_days = 30;
  std::int64_t ticket_days = 14;
  bool first_sync = false;  // the account's last_sync is NULL
};

struct FolderSyncRow {
  std::int64_t id = 0;
  std::string path;
  std::string mode;
  std::optional<std::uint32_t> uidvalidity;
  std::uint32_t last_uid = 0;
  std::uint32_t oldest_uid = 0;
  std::optional<std::uint32_t> status_messages;
  std::optional<std::uint32_t> status_uidnext;
  std::optional<std::int64_t> flags_at;
  std::optional<std::int64_t> highest_modseq;
};

// The STATUS answer as folder sync uses it.
struct StatusAnswer {
  std::uint32_t messages = 0;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;
};

Result<SyncWindow> sync_window_get(store::Connection& conn, std::int64_t account_id);
Result<FolderSyncRow> folder_sync_row_get(store::Connection& conn, std::int64_t folder_id);
// The stored UIDs of the folder between the smallest and largest of `uids`; empty without
// touching the database for an empty list. Takes the Store lock.
Result<std::set<std::uint32_t>> local_uids_in_range(const SyncStore& store, std::int64_t folder_id,
                                                    const std::vector<std::uint32_t>& uids);

// ---- the decisions, as pure functions --------------------------------------------------------

struct StatusDecision {
  bool modseq_changed = false;
  bool unchanged = false;
  bool flags_due = false;
  bool skip() const { return unchanged && !flags_due; }
};
StatusDecision folder_status_decide(const FolderSyncRow& row, const StatusAnswer& status, std::int64_t now);

// "n + 1", or none when n is the highest UID there can be.
std::optional<std::uint32_t> uid_after(std::uint32_t n);

struct FirstFetchPlan {
  std::vector<std::uint32_t> kept;  // ascending, the newest kFirstFetchLimit
  std::uint32_t oldest_uid = 1;
  std::uint32_t last_uid = 0;  // before the max with the stored value
  bool history_done = false;
};
FirstFetchPlan first_fetch_plan(std::vector<std::uint32_t> search_answer,
                                std::optional<std::uint32_t> effective_uidnext, std::uint32_t messages);

// The new last_uid after an incremental fetch: the larger of the stored value, the highest UID
// handed to the fetch and UIDNEXT - 1.
std::uint32_t incremental_last_uid(std::uint32_t stored, const std::vector<std::uint32_t>& fetched,
                                   std::optional<std::uint32_t> effective_uidnext);

// Whether a full flag scan runs: flags are due, or the server holds fewer messages than were
// there plus the new ones (messages vanished).
bool full_scan_due(bool flags_due, std::optional<std::uint32_t> stored_messages, std::uint32_t messages,
                   std::uint32_t new_count);

// The SINCE date of the first fetch: the UTC calendar date of now - sync_days days, "%d-%b-%Y"
// with English month names.
std::string since_date(std::int64_t now, std::int64_t sync_days);

// ---- the step ----------------------------------------------------------------------------

Status sync_folders(imap::ImapSession& session, const SyncStore& store, std::int64_t account_id,
                    const imap::ImapCapabilities& caps, bool refresh_list);

}  // namespace torvelle::sync
