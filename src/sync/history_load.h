// Loading older history below a folder's `oldest_uid`, one chunk at a time, newest first, until
// the server has nothing older (`history_done` = 1). history_chunk_load does one chunk over an
// open session: it scans the next older UIDs with a window that grows fourfold in sparse
// ranges, stores the ones not yet stored through the new-message fetcher (as history), decides
// which get their body now and which are left to the background body loader, and moves
// `oldest_uid` and `history_done` on. folder_history_load runs chunks over a list of folders of
// one account with progress entries, intake and rule moves after each chunk, retries of lost
// connections and the flag push; the commands and the automatic task call it with their
// profiles (history_load_options).
// No lock is held across a network call or a wait; waits go through the process clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "sync/sync_store.h"

namespace torvelle {
struct SyncState;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::sync {

struct ChunkOutcome {
  std::uint64_t added = 0;
  std::uint64_t headers_only = 0;
  bool more = false;
  bool cancelled = false;
};

// The next window of the UID scan: grows fourfold (at most 1,000,000) after a window that
// yielded fewer than a quarter of the chunk size. Pure.
std::uint64_t history_next_window(std::uint64_t window, std::uint64_t kept, std::uint64_t chunk_size);

Result<ChunkOutcome> history_chunk_load(std::optional<std::uint64_t> total, const SyncStore& store,
                                        imap::ImapSession& session, std::int64_t progress_key, std::int64_t folder_id,
                                        std::uint64_t chunk_size, bool defer_bodies);

struct HistoryLoadOptions {
  std::optional<std::uint64_t> chunk_limit;
  std::chrono::milliseconds retry_delay{2000};
  std::uint64_t chunk_size = 1000;
  std::function<bool()> paused;
  bool defer_bodies = false;
  bool is_auto = false;
  std::stop_token stop;
};

enum class HistoryProfile : std::uint8_t { LoadOlder, LoadAll, AccountLoadAll, Automatic };
// The settings of each caller; the automatic one pauses while an account sync runs.
HistoryLoadOptions history_load_options(HistoryProfile profile, const SyncState* state = nullptr);

struct HistoryLoadReport {
  std::optional<std::string> error;
  std::uint64_t loaded = 0;
  std::uint64_t headers_only = 0;
  std::uint64_t moved = 0;
  std::map<std::string, std::uint64_t> moved_to;
  std::uint64_t flagged = 0;
  std::uint64_t failed_moves = 0;
  std::uint64_t folders = 0;
  bool cancelled = false;
  bool more = false;
};
// {"error"?, "loaded", "headersOnly", "moved", "movedTo", "flagged", "failedMoves", "folders",
// "cancelled", "more"}.
Json history_load_report_json(const HistoryLoadReport& report);

Result<HistoryLoadReport> folder_history_load(store::Store& store, const std::vector<std::int64_t>& folders,
                                              std::string_view password, const HistoryLoadOptions& options,
                                              std::int64_t account_id);

// The background tasks: the automatic history of 'full' folders of accounts with
// auto_history = 1 (then the body loader), and slices of 20 chunks of 500 UIDs of every
// 'headers' folder.
void auto_history_task(store::Store& store, SyncState& state, std::stop_token stop);
void headers_history_task(store::Store& store, SyncState& state, std::stop_token stop);

}  // namespace torvelle::sync
