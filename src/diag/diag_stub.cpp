// Placeholder bodies for the diagnostics hooks until the counters module lands.
#include "diag/diag.h"

namespace torvelle::diag {

LockWaitStart diag_lock_wait_begin() { return std::chrono::steady_clock::now(); }
void diag_lock_wait_end(LockWaitStart) {}
// Starting a task counted nothing here, so even an active guard has nothing to give back.
DiagTaskGuard::~DiagTaskGuard() = default;
DiagTaskGuard diag_task_started(DiagTaskKind kind) { return DiagTaskGuard(kind); }
// The guard's own session is released before the other's is taken over, and the source turns
// inactive so that one session never has two active guards.
DiagSessionGuard& DiagSessionGuard::operator=(DiagSessionGuard&& o) noexcept {
  if (this != &o) {
    release();
    account_ = o.account_;
    active_ = o.active_;
    o.active_ = false;
  }
  return *this;
}
// With no counter to lower, only the flag is cleared; a second call changes nothing.
void DiagSessionGuard::release() { active_ = false; }
DiagSessionGuard::~DiagSessionGuard() { release(); }
DiagSessionGuard diag_session_opened(std::int64_t account_id) { return DiagSessionGuard(account_id); }
void diag_body_loaded(std::uint64_t, bool, bool) {}
void diag_slow_load(std::uint64_t, bool) {}
void diag_log_event(std::string_view, std::string_view) {}

}  // namespace torvelle::diag
