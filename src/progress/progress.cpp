/*
 * Tracks running folder downloads and reports their progress to one sink. start creates an entry
 * and returns a guard; the phase and count calls update the entry, and finish, called directly or
 * by the guard's destructor, removes it and sends the last event. Each reporting method copies the
 * view under the entry lock and emits after releasing it. Cancelling only sets flags, which the
 * running work has to poll. Account cancellations, history notes and the message-move flag are
 * kept apart from the entries.
 */
#include "progress/progress.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

namespace torvelle::progress {

Json to_json(const FolderProgress& p) {
  Json j = Json::object();
  j["folderId"] = p.folder_id;
  j["done"] = p.done;
  j["total"] = p.total ? Json(*p.total) : Json(nullptr);
  j["phase"] = p.phase;
  j["state"] = p.state;
  j["queuePos"] = p.queue_pos;
  j["queueLen"] = p.queue_len;
  j["accountId"] = p.account_id ? Json(*p.account_id) : Json(nullptr);
  j["auto"] = p.is_auto;
  return j;
}

ProgressGuard::~ProgressGuard() {
  // A guard dropped by an early return or an exception still removes its entry and reports
  // "error". After an explicit finish this does nothing.
  if (registry_ && !finished_) registry_->finish(*this, "error");
}

void ProgressRegistry::set_sink(ProgressSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void ProgressRegistry::emit(const FolderProgress& p) {
  // Held during the call, so events reach the sink one at a time and set_sink waits for a running
  // call to end. The sink must not call anything that emits, as that would take this lock again.
  std::lock_guard lock(sink_mutex_);
  if (sink_) sink_(p);
}

ProgressGuard ProgressRegistry::start(std::int64_t folder_id) {
  FolderProgress copy;
  {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[folder_id];
    // Resets an entry left from an earlier start of the same folder, including its cancelled flag.
    // Queue and account data are cleared too, so set_queue and set_auto belong after start.
    e = Entry{};
    e.view.folder_id = folder_id;
    e.view.phase = "connect";
    e.view.state = "running";
    e.last_emit = runtime::clock().monotonic();
    copy = e.view;
  }
  emit(copy);
  return ProgressGuard(*this, folder_id);
}

void ProgressRegistry::set_queue(std::int64_t folder_id, std::int64_t account_id, std::uint64_t queue_pos,
                                 std::uint64_t queue_len) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_id);
  // Unknown folders are ignored. Nothing is emitted on success either: the new queue position
  // travels with the next event or shows up in list().
  if (it == entries_.end()) return;
  it->second.view.account_id = account_id;
  it->second.view.queue_pos = queue_pos;
  it->second.view.queue_len = queue_len;
}

void ProgressRegistry::set_auto(std::int64_t folder_id, bool is_auto) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_id);
  if (it != entries_.end()) it->second.view.is_auto = is_auto;
}

void ProgressRegistry::begin_phase(std::int64_t folder_id, std::uint64_t count, std::uint64_t total,
                                   std::string_view phase) {
  FolderProgress copy;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(folder_id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    // Later advance calls count from this base. After begin_phase with count 200, advance(50)
    // gives done = 250.
    e.base = count;
    e.view.done = count;
    // Keeps the total from falling below what is already done: count 500 with total 300 gives 500
    // of 500.
    e.view.total = std::max(total, count);
    e.view.phase = std::string(phase);
    e.last_emit = runtime::clock().monotonic();
    copy = e.view;
  }
  emit(copy);
}

void ProgressRegistry::set_total(std::int64_t folder_id, std::uint64_t total, std::string_view phase) {
  FolderProgress copy;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(folder_id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    // Changes the total without touching the base or the done count, so counting goes on from
    // where it was.
    e.view.total = total;
    e.view.phase = std::string(phase);
    e.last_emit = runtime::clock().monotonic();
    copy = e.view;
  }
  emit(copy);
}

void ProgressRegistry::advance(std::int64_t folder_id, std::uint64_t count) {
  std::optional<FolderProgress> copy;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(folder_id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    // `count` is the running number within the phase, not an increment: calling advance(50) twice
    // leaves the same result.
    e.view.done = e.base + count;
    const bool complete = e.view.total && e.view.done >= *e.view.total;
    const auto now = runtime::clock().monotonic();
    // A clock that went backwards gives no usable interval: count it as none elapsed.
    const auto elapsed = now > e.last_emit ? now - e.last_emit : runtime::Clock::Duration::zero();
    // The new count is already stored, so list() sees it even when the event is held back.
    // Reaching a known total skips the throttle, so the completed state is reported at once.
    if (!complete && elapsed < kProgressThrottle) return;
    e.last_emit = now;
    copy = e.view;
  }
  emit(*copy);
}

bool ProgressRegistry::is_cancelled(std::int64_t folder_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_id);
  // A folder without an entry counts as not cancelled, so the flag can be read only until finish
  // removes the entry.
  return it != entries_.end() && it->second.cancelled;
}

void ProgressRegistry::cancel(std::int64_t folder_id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(folder_id);
  if (it != entries_.end()) it->second.cancelled = true;
}

void ProgressRegistry::finish(ProgressGuard& guard, std::string_view state) {
  if (guard.finished_) return;
  // Set before the lookup, so the guard's destructor does not finish a second time, even when the
  // entry is already gone.
  guard.finished_ = true;
  std::optional<FolderProgress> last;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(guard.folder_id_);
    if (it == entries_.end()) return;
    // The view is moved out before the erase because the final event is sent after the entry no
    // longer exists; a sink that calls list() then does not see this folder.
    last = std::move(it->second.view);
    entries_.erase(it);
  }
  last->state = std::string(state);
  emit(*last);
}

std::vector<FolderProgress> ProgressRegistry::list() const {
  std::lock_guard lock(mutex_);
  std::vector<FolderProgress> out;
  out.reserve(entries_.size());
  for (const auto& [id, e] : entries_) out.push_back(e.view);
  return out;
}

void ProgressRegistry::history_note_set(std::int64_t account_id, std::optional<std::string> note) {
  std::lock_guard lock(notes_mutex_);
  if (note) {
    notes_[account_id] = std::move(*note);
  } else {
    notes_.erase(account_id);
  }
}

std::vector<std::pair<std::int64_t, std::string>> ProgressRegistry::history_notes() const {
  std::lock_guard lock(notes_mutex_);
  return {notes_.begin(), notes_.end()};
}

void ProgressRegistry::cancel_account(std::int64_t account_id) {
  {
    // The account is marked first, so a load-all run sees the cancellation even when none of its
    // folders has an entry at this moment. The two locks are taken one after the other, not
    // nested.
    std::lock_guard lock(cancelled_mutex_);
    cancelled_accounts_.insert(account_id);
  }
  std::lock_guard lock(mutex_);
  for (auto& [id, e] : entries_) {
    // Matches only entries whose account was given through set_queue; a folder without an account
    // is left running.
    if (e.view.account_id == account_id) e.cancelled = true;
  }
}

// Clears a cancellation left over from an earlier run, which would otherwise stop the new one
// immediately.
void ProgressRegistry::load_all_begin(std::int64_t account_id) { load_all_clear(account_id); }

bool ProgressRegistry::load_all_is_cancelled(std::int64_t account_id) const {
  std::lock_guard lock(cancelled_mutex_);
  return cancelled_accounts_.contains(account_id);
}

void ProgressRegistry::load_all_clear(std::int64_t account_id) {
  std::lock_guard lock(cancelled_mutex_);
  cancelled_accounts_.erase(account_id);
}

ProgressRegistry& progress_registry() {
  // Never deleted, so threads and guards still active during process exit can go on using it.
  static auto* registry = new ProgressRegistry();
  return *registry;
}

namespace {
// One flag for the whole process: a request stays in force until move_cancel_clear is called.
std::atomic<bool> g_move_cancel{false};
}

void move_cancel_request() { g_move_cancel.store(true); }
void move_cancel_clear() { g_move_cancel.store(false); }
bool move_cancel_requested() { return g_move_cancel.load(); }

Json folder_progress_list() {
  Json out = Json::array();
  for (const auto& p : progress_registry().list()) out.push_back(to_json(p));
  return out;
}

void folder_load_older_cancel(std::int64_t id) { progress_registry().cancel(id); }

void account_load_all_cancel(std::int64_t account_id) { progress_registry().cancel_account(account_id); }

Json auto_history_notes() {
  Json out = Json::array();
  // Each note becomes a two-element array, for example [7, "text"] for account 7.
  for (auto& [account, note] : progress_registry().history_notes()) out.push_back(Json::array({account, note}));
  return out;
}

void messages_move_cancel() { move_cancel_request(); }

}  // namespace torvelle::progress
