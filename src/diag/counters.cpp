// The diagnostics state and the hooks that feed it (everything in diag.h but the slow-load log).
#include "diag/counters.h"

#include <new>

#include "lib/unicode.h"
#include "runtime/clock.h"

namespace torvelle::diag {
namespace {

// Raises `a` to `value` if that is higher; another thread may raise it further meanwhile.
template <class T>
void raise_to(std::atomic<T>& a, T value) {
  T seen = a.load();
  while (seen < value && !a.compare_exchange_weak(seen, value)) {
  }
}

// Subtracts 1 unless the value is already 0: a release after a reset or a double release must not
// wrap a "running now" count round to four billion.
template <class T>
void decrement_saturating(std::atomic<T>& a) {
  T seen = a.load();
  while (seen > 0 && !a.compare_exchange_weak(seen, seen - 1)) {
  }
}

// Adds 1 and returns the new value.
template <class T>
T increment(std::atomic<T>& a) {
  return a.fetch_add(1) + 1;
}

DiagTaskCounts* task_counts(DiagTaskKind kind) {
  auto index = static_cast<std::size_t>(kind);
  if (index >= kDiagTaskKinds) return nullptr;
  return &diag_counters().tasks[index];
}

}  // namespace

DiagCounters& diag_counters() {
  // Never destroyed: hooks may still run on other threads while the process exits.
  static DiagCounters* const counters = new DiagCounters();
  return *counters;
}

// ---- Store lock waits ----

LockWaitStart diag_lock_wait_begin() {
  auto& c = diag_counters();
  const runtime::Caller caller = runtime::current_caller();
  auto& k = c.lock_callers[static_cast<std::size_t>(caller)];
  raise_to(c.lock_waiting_peak, increment(c.lock_waiting));
  c.lock_waits.fetch_add(1);
  increment(k.waiting);
  k.waits.fetch_add(1);
  return LockWaitStart{runtime::clock().monotonic(), caller};
}

void diag_lock_wait_end(LockWaitStart start) {
  auto& c = diag_counters();
  auto& k = c.lock_callers[static_cast<std::size_t>(start.caller)];
  decrement_saturating(c.lock_waiting);
  decrement_saturating(k.waiting);
  auto elapsed = runtime::clock().monotonic() - start.at;
  std::uint64_t ms = 0;
  std::uint64_t us = 0;
  if (elapsed.count() > 0) {
    ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  }
  raise_to(c.lock_longest_ms, ms);
  raise_to(k.longest_ms, ms);
  k.total_us.fetch_add(us);
}

// ---- Background tasks ----

DiagTaskGuard diag_task_started(DiagTaskKind kind) {
  if (auto* t = task_counts(kind)) {
    raise_to(t->peak, increment(t->current));
    t->started.fetch_add(1);
  }
  return DiagTaskGuard(kind);
}

DiagTaskGuard::~DiagTaskGuard() {
  if (!active_) return;
  if (auto* t = task_counts(kind_)) decrement_saturating(t->current);
}

// ---- IMAP sessions ----

DiagSessionGuard diag_session_opened(std::int64_t account_id) {
  auto& c = diag_counters();
  {
    std::lock_guard lock(c.sessions_mutex);
    try {
      auto& entry = c.sessions[account_id];
      ++entry.current;
      if (entry.current > entry.peak) entry.peak = entry.current;
    } catch (const std::bad_alloc&) {
      // Without memory for a new account's entry only the totals below are kept.
    }
  }
  raise_to(c.sessions_peak, increment(c.sessions_now));
  c.sessions_opened.fetch_add(1);
  return DiagSessionGuard(account_id);
}

void DiagSessionGuard::release() {
  if (!active_) return;
  active_ = false;
  auto& c = diag_counters();
  {
    std::lock_guard lock(c.sessions_mutex);
    auto it = c.sessions.find(account_);
    if (it != c.sessions.end() && it->second.current > 0) --it->second.current;
  }
  decrement_saturating(c.sessions_now);
}

DiagSessionGuard& DiagSessionGuard::operator=(DiagSessionGuard&& o) noexcept {
  if (this != &o) {
    release();
    account_ = o.account_;
    active_ = o.active_;
    o.active_ = false;
  }
  return *this;
}

DiagSessionGuard::~DiagSessionGuard() { release(); }

// ---- Message loads ----

void diag_body_loaded(std::uint64_t elapsed_ms, bool from_server, bool ok) {
  auto& c = diag_counters();
  c.bodies_total.fetch_add(1);
  std::lock_guard lock(c.loads_mutex);
  c.loads.push_back(DiagBodyLoad{elapsed_ms, from_server, ok});
}

// ---- Recorded failures ----

std::string diag_mask_text(std::string_view text) {
  std::string out;
  std::size_t out_chars = 0;
  std::size_t pos = 0;
  // Words still shown after a credential-carrying command before the rest is hidden; -1: none seen.
  int shown_before_hiding = -1;
  // Whatever follows the 140th character is cut anyway, so the scan stops there: a huge text
  // costs no more than a short one once the limit is reached.
  while (pos < text.size() && out_chars < kDiagErrorTextChars) {
    std::size_t word_start = pos;
    char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) continue;
    bool has_at = c == U'@';
    std::size_t word_end = pos;
    while (word_end < text.size()) {
      std::size_t next = word_end;
      char32_t d = unicode::next_char(text, next);
      if (unicode::is_white_space(d)) break;
      has_at = has_at || d == U'@';
      word_end = next;
    }
    pos = word_end;
    if (!out.empty()) {
      out += ' ';
      ++out_chars;
    }
    // A server that echoes the LOGIN or AUTHENTICATE line it refused would put the password or
    // the SASL token into the report; everything after the command (after the mechanism name for
    // AUTHENTICATE) is hidden as one word. The client sends both commands in upper case, so the
    // lower-case "login" of an ordinary error text is left alone.
    if (shown_before_hiding == 0) {
      out += kDiagHiddenMask;
      break;
    }
    if (shown_before_hiding > 0) --shown_before_hiding;
    std::string_view word = text.substr(word_start, word_end - word_start);
    if (word == "LOGIN") shown_before_hiding = 0;
    if (word == "AUTHENTICATE") shown_before_hiding = 1;
    if (has_at) {
      out += kDiagAddressMask;
      out_chars += kDiagAddressMask.size();  // ASCII: bytes are characters
      continue;
    }
    for (std::size_t p = word_start; p < word_end && out_chars < kDiagErrorTextChars; ++out_chars)
      unicode::append_utf8(out, unicode::next_char(text, p));
  }
  return std::string(unicode::cut_chars(out, kDiagErrorTextChars));
}

void diag_log_event(std::string_view kind, std::string_view text) {
  try {
    // Masking needs no shared state, so it runs before the ring's lock is taken.
    DiagErrorEvent event{diag_mask_text(text), unicode::to_valid_utf8(kind), 0};
    auto& c = diag_counters();
    std::lock_guard lock(c.errors_mutex);
    event.at = runtime::clock().unix_seconds();
    c.errors.push_back(std::move(event));
  } catch (const std::bad_alloc&) {
    // A failure record is not worth failing the caller for.
  }
}

// ---- Front-end notes ----

std::uint32_t diag_rate_per_minute(DiagNoteWindow& window, DiagInstant now) {
  std::lock_guard lock(window.mutex);
  while (!window.instants.empty() && window.instants.front() < now - kDiagNoteAge) window.instants.pop_front();
  return static_cast<std::uint32_t>(window.instants.size());
}

// ---- Tests ----

void diag_reset_for_tests() {
  auto& c = diag_counters();
  {
    std::lock_guard lock(c.sessions_mutex);
    c.sessions.clear();
  }
  c.sessions_now = 0;
  c.sessions_peak = 0;
  c.sessions_opened = 0;
  for (auto& t : c.tasks) {
    t.started = 0;
    t.current = 0;
    t.peak = 0;
  }
  c.lock_waiting = 0;
  c.lock_waiting_peak = 0;
  c.lock_waits = 0;
  c.lock_longest_ms = 0;
  for (auto& k : c.lock_callers) {
    k.waiting = 0;
    k.waits = 0;
    k.total_us = 0;
    k.longest_ms = 0;
  }
  {
    std::lock_guard lock(c.loads_mutex);
    c.loads.clear();
  }
  c.bodies_total = 0;
  for (auto* w : {&c.mail_changed, &c.reloads}) {
    std::lock_guard lock(w->mutex);
    w->instants.clear();
  }
  c.mail_changed_total = 0;
  c.reloads_total = 0;
  {
    std::lock_guard lock(c.errors_mutex);
    c.errors.clear();
  }
  c.last_log_write = 0;
}

}  // namespace torvelle::diag
