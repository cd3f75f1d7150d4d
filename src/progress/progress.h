// The folder-load progress registry: one entry per folder whose history is being loaded, the
// operations the loaders call to start, advance, re-phase and finish an entry, the cancel marks
// that the user's cancel commands set and the loaders poll between steps, and the
// "folder-progress" event. Beside it, two small companions: the automatic history loader's note
// per account (history_notes) and the accounts whose whole-history load the user cancelled.
//
// The registry knows nothing of profiles: a load aborted by a profile change finishes its entry
// with "error" when its ProgressGuard goes away, so no entry of the previous profile stays.
// Progress advances are throttled to one event per 300 ms per folder (monotonic clock), except
// the one that completes the load.
//
// Locks: the entry map, the sink, the notes and the cancelled accounts each have their own mutex;
// none is held while another is taken, and the sink is called outside the entry lock (the record
// is copied out first). Any thread may call anything here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"
#include "runtime/clock.h"

namespace torvelle::progress {

inline constexpr std::string_view kFolderProgressEvent = "folder-progress";
inline constexpr std::chrono::milliseconds kProgressThrottle{300};

// What the front end sees of one load.
struct FolderProgress {
  std::int64_t folder_id = 0;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::string phase;  // "connect", then the loader's stage ("headers", "body")
  std::string state;  // "running"; the final state only in the last event
  std::uint64_t queue_pos = 0;
  std::uint64_t queue_len = 0;  // 0: not part of a queue
  std::optional<std::int64_t> account_id;
  bool is_auto = false;  // started by the automatic history loader
};

// {"folderId", "done", "total", "phase", "state", "queuePos", "queueLen", "accountId", "auto"}.
Json to_json(const FolderProgress& p);

using ProgressSink = std::function<void(const FolderProgress&)>;

class ProgressRegistry;

// The loader's handle on one entry. Finishing explicitly ("done", "cancelled") marks it finished;
// a guard dropped unfinished (an error, an aborted task) finishes its entry with "error". Moves,
// never copies.
class [[nodiscard]] ProgressGuard {
 public:
  ProgressGuard(ProgressRegistry& registry, std::int64_t folder_id) : registry_(&registry), folder_id_(folder_id) {}
  ProgressGuard(ProgressGuard&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), folder_id_(other.folder_id_), finished_(other.finished_) {}
  ProgressGuard& operator=(ProgressGuard&&) = delete;
  ProgressGuard(const ProgressGuard&) = delete;
  ProgressGuard& operator=(const ProgressGuard&) = delete;
  ~ProgressGuard();

  std::int64_t folder_id() const { return folder_id_; }
  bool finished() const { return finished_; }

 private:
  friend class ProgressRegistry;
  ProgressRegistry* registry_;
  std::int64_t folder_id_;
  bool finished_ = false;
};

class ProgressRegistry {
 public:
  ProgressRegistry() = default;
  ProgressRegistry(const ProgressRegistry&) = delete;
  ProgressRegistry& operator=(const ProgressRegistry&) = delete;

  // Replaces the callback that receives every emission; an empty one records without sending.
  void set_sink(ProgressSink sink);
  // Hands `p` to the sink, if one is installed.
  void emit(const FolderProgress& p);

  // Inserts the folder's entry, or resets an existing one ("connect", "running", nothing done,
  // cancel mark cleared), and emits it. The guard finishes the entry.
  ProgressGuard start(std::int64_t folder_id);
  void set_queue(std::int64_t folder_id, std::int64_t account_id, std::uint64_t queue_pos, std::uint64_t queue_len);
  void set_auto(std::int64_t folder_id, bool is_auto);
  // A new stage that starts at `count` done; the total is at least `count`. Emits.
  void begin_phase(std::int64_t folder_id, std::uint64_t count, std::uint64_t total, std::string_view phase);
  void set_total(std::int64_t folder_id, std::uint64_t total, std::string_view phase);
  // `count` items done within the current phase. Emits when the load is complete or 300 ms have
  // passed since the last emission; allocates nothing otherwise.
  void advance(std::int64_t folder_id, std::uint64_t count);
  bool is_cancelled(std::int64_t folder_id) const;
  void cancel(std::int64_t folder_id);
  // Removes the entry and emits its last record with `state`, once per guard.
  void finish(ProgressGuard& guard, std::string_view state);
  std::vector<FolderProgress> list() const;

  // The automatic history loader's notes: a text replaces the account's note, none removes it.
  void history_note_set(std::int64_t account_id, std::optional<std::string> note);
  std::vector<std::pair<std::int64_t, std::string>> history_notes() const;

  // The user's cancel of an account's whole-history load: the account is marked, and every
  // running entry of that account gets its cancel mark. No event.
  void cancel_account(std::int64_t account_id);
  // A whole-history load of the account starts: a mark left by a cancel that came while no such
  // load ran is stale and must not stop this load at once.
  void load_all_begin(std::int64_t account_id);
  bool load_all_is_cancelled(std::int64_t account_id) const;
  // The loader took the mark into account and stopped.
  void load_all_clear(std::int64_t account_id);

 private:
  struct Entry {
    FolderProgress view;
    runtime::Clock::Instant last_emit{};
    std::uint64_t base = 0;
    bool cancelled = false;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::int64_t, Entry> entries_;

  std::mutex sink_mutex_;
  ProgressSink sink_;

  mutable std::mutex notes_mutex_;
  std::unordered_map<std::int64_t, std::string> notes_;

  mutable std::mutex cancelled_mutex_;
  std::unordered_set<std::int64_t> cancelled_accounts_;
};

// The process registry (made on first use, never destroyed).
ProgressRegistry& progress_registry();

// The process registry's operations under the names the loaders and commands use.
inline ProgressGuard progress_start(std::int64_t folder_id) { return progress_registry().start(folder_id); }
inline void progress_finish(ProgressGuard& guard, std::string_view state) { progress_registry().finish(guard, state); }
inline void progress_cancel(std::int64_t folder_id) { progress_registry().cancel(folder_id); }
inline bool progress_is_cancelled(std::int64_t folder_id) { return progress_registry().is_cancelled(folder_id); }
inline void auto_history_note_set(std::int64_t account_id, std::optional<std::string> note) {
  progress_registry().history_note_set(account_id, std::move(note));
}

// The bulk move's stop request: the move clears it when it starts and stops between messages
// once it is set, so a cancel that comes while no move runs is forgotten at the next start.
void move_cancel_request();
void move_cancel_clear();
bool move_cancel_requested();

// Commands (no profile needed, so they answer while the profile is locked; none emits).
Json folder_progress_list();                     // array of FolderProgress
void folder_load_older_cancel(std::int64_t id);  // the folder's cancel mark
void account_load_all_cancel(std::int64_t account_id);
Json auto_history_notes();  // [[accountId, note], ...]
void messages_move_cancel();

}  // namespace torvelle::progress
