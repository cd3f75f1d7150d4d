// Diagnostics feeds: the hooks the rest of the core calls at fixed points (Store lock waits,
// background tasks, IMAP sessions, message loads, IMAP failures). They never fail and never
// report to the caller. Each is cheap: lock-free counters, and at most one diagnostics lock
// held for a bounded update; only diag_slow_load touches the file system, outside any lock.
// Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "runtime/caller.h"

namespace torvelle::diag {

enum class DiagTaskKind : std::uint8_t { Sync, Drafts, Moves, AiAssessment, StateSync, Connectors };
inline constexpr int kDiagTaskKinds = 6;

struct LockWaitStart {
  std::chrono::steady_clock::time_point at;
  runtime::Caller caller = runtime::Caller::Background;
};

// Called only when the Store lock's first attempt found it held; end once the lock is held. The
// wait counts for the kind of caller of the thread that begins it (runtime/caller.h).
LockWaitStart diag_lock_wait_begin();
void diag_lock_wait_end(LockWaitStart start);

class DiagTaskGuard;
class DiagSessionGuard;
DiagTaskGuard diag_task_started(DiagTaskKind kind);
DiagSessionGuard diag_session_opened(std::int64_t account_id);

// Counts one running task of `kind` until dropped (end, failure or cancellation alike). Only
// diag_task_started makes one, so every release matches a counted start.
class [[nodiscard]] DiagTaskGuard {
 public:
  DiagTaskGuard(DiagTaskGuard&& o) noexcept : kind_(o.kind_), active_(o.active_) { o.active_ = false; }
  DiagTaskGuard& operator=(DiagTaskGuard&&) = delete;
  DiagTaskGuard(const DiagTaskGuard&) = delete;
  DiagTaskGuard& operator=(const DiagTaskGuard&) = delete;
  ~DiagTaskGuard();

 private:
  friend DiagTaskGuard diag_task_started(DiagTaskKind kind);
  explicit DiagTaskGuard(DiagTaskKind kind) : kind_(kind), active_(true) {}
  DiagTaskKind kind_;
  bool active_;
};

// Counts one open IMAP session of an account until dropped; lives inside the session object.
// Only diag_session_opened makes one.
class [[nodiscard]] DiagSessionGuard {
 public:
  DiagSessionGuard(DiagSessionGuard&& o) noexcept : account_(o.account_), active_(o.active_) { o.active_ = false; }
  DiagSessionGuard& operator=(DiagSessionGuard&& o) noexcept;
  DiagSessionGuard(const DiagSessionGuard&) = delete;
  DiagSessionGuard& operator=(const DiagSessionGuard&) = delete;
  ~DiagSessionGuard();

 private:
  friend DiagSessionGuard diag_session_opened(std::int64_t account_id);
  explicit DiagSessionGuard(std::int64_t account_id) : account_(account_id), active_(true) {}
  void release();
  std::int64_t account_;
  bool active_;
};

void diag_body_loaded(std::uint64_t elapsed_ms, bool from_server, bool ok);
// Only for loads above 3000 ms: at most one log block per 20 s in diagnostyka.log.
void diag_slow_load(std::uint64_t elapsed_ms, bool from_server);

// Fixed kinds of recorded failures.
inline constexpr std::string_view kKindImapConnect = "połączenie IMAP";
inline constexpr std::string_view kKindImapTimeout = "limit czasu IMAP";
inline constexpr std::string_view kKindImapError = "błąd IMAP";
// Records a failure text with every word containing "@" masked and cut to 140 characters.
void diag_log_event(std::string_view kind, std::string_view text);

}  // namespace torvelle::diag
