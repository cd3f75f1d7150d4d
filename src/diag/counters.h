// DiagCounters: the process-wide diagnostics state behind the hooks of diag.h and the report.
// Exactly one instance (diag_counters()), zeroed at start, never reset in production, not tied
// to a profile, lost at exit. Each mutex guards one group only (session table, load window, each
// note window, error ring), is held for a bounded copy or update, never across I/O and never
// while another lock is taken. Everything outside those groups is a sequentially consistent
// atomic; readers take each value by itself, so a snapshot is not one instant across groups.
// Internal to src/diag/ (and its tests); the rest of the core uses diag.h and report.h.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "diag/diag.h"

namespace torvelle::diag {

using DiagInstant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kDiagLoadWindow = 50;
inline constexpr std::size_t kDiagNoteWindow = 5000;
inline constexpr std::size_t kDiagErrorRing = 30;
inline constexpr std::size_t kDiagErrorTextChars = 140;
inline constexpr std::uint64_t kDiagSlowLoadMs = 3000;
inline constexpr std::chrono::seconds kDiagNoteAge{60};
inline constexpr std::string_view kDiagAddressMask = "<adres>";
inline constexpr std::string_view kDiagHiddenMask = "<ukryte>";

// A fixed-capacity queue, oldest first: pushing onto a full one drops the oldest. No allocation
// of its own, so the windows cost the same on the first and the millionth entry.
template <class T, std::size_t N>
class DiagRing {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // 0 is the oldest entry.
  const T& operator[](std::size_t i) const { return items_[(head_ + i) % N]; }
  const T& front() const { return items_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) % N;
    --size_;
  }
  void push_back(T value) {
    if (size_ == N) pop_front();
    items_[(head_ + size_) % N] = std::move(value);
    ++size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::array<T, N> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct DiagSessionCount {
  std::uint32_t current = 0;
  std::uint32_t peak = 0;
};

// The hooks run on every contended Store lock and every IMAP session: their counters must never
// fall back to a hidden lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free);

struct DiagTaskCounts {
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint32_t> current{0};
  std::atomic<std::uint32_t> peak{0};
};

struct DiagBodyLoad {
  std::uint64_t elapsed_ms = 0;
  bool from_server = false;
  bool ok = false;
};

// The Store lock's waits of one kind of caller.
struct DiagLockCallerCounts {
  std::atomic<std::uint32_t> waiting{0};
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> total_us{0};
  std::atomic<std::uint64_t> longest_ms{0};
};

struct DiagErrorEvent {
  std::string text;  // masked, at most 140 scalar values
  std::string kind;
  std::int64_t at = 0;  // Unix seconds
};

// Monotonic instants of one kind of front-end note, oldest first.
struct DiagNoteWindow {
  std::mutex mutex;
  DiagRing<DiagInstant, kDiagNoteWindow> instants;
};

struct DiagCounters {
  // IMAP sessions.
  std::mutex sessions_mutex;
  std::map<std::int64_t, DiagSessionCount> sessions;  // entries are never removed
  std::atomic<std::uint32_t> sessions_now{0};
  std::atomic<std::uint32_t> sessions_peak{0};
  std::atomic<std::uint64_t> sessions_opened{0};

  // Background tasks, indexed by DiagTaskKind.
  std::array<DiagTaskCounts, kDiagTaskKinds> tasks;

  // Store lock.
  std::atomic<std::uint32_t> lock_waiting{0};
  std::atomic<std::uint32_t> lock_waiting_peak{0};
  std::atomic<std::uint64_t> lock_waits{0};
  std::atomic<std::uint64_t> lock_longest_ms{0};
  // The same waits by kind of caller, indexed by runtime::Caller.
  std::array<DiagLockCallerCounts, runtime::kCallerKinds> lock_callers;

  // Message loads.
  std::mutex loads_mutex;
  DiagRing<DiagBodyLoad, kDiagLoadWindow> loads;
  std::atomic<std::uint64_t> bodies_total{0};

  // Front-end notes.
  DiagNoteWindow mail_changed;
  DiagNoteWindow reloads;
  std::atomic<std::uint64_t> mail_changed_total{0};
  std::atomic<std::uint64_t> reloads_total{0};

  // Recent IMAP failures.
  std::mutex errors_mutex;
  DiagRing<DiagErrorEvent, kDiagErrorRing> errors;

  // Unix seconds of the last block written to the log (0 at start); only the slow-load hook uses it.
  std::atomic<std::int64_t> last_log_write{0};
};

DiagCounters& diag_counters();

// Display names of the task kinds, in DiagTaskKind order.
inline constexpr std::array<std::string_view, kDiagTaskKinds> kDiagTaskNames = {
    "synchronizacja", "szkice", "przenoszenie", "ocena AI", "synchronizacja stanu", "wtyczki"};

// Display names of the kinds of Store lock callers, in runtime::Caller order.
inline constexpr std::array<std::string_view, runtime::kCallerKinds> kDiagCallerNames = {"okno", "w tle", "agenci"};

// Prunes notes older than a minute at `now` (an instant exactly 60 s old stays; one later than
// `now` counts as 0 s old) and returns how many are left.
std::uint32_t diag_rate_per_minute(DiagNoteWindow& window, DiagInstant now);

// The stored form of an error text: split at Unicode white space, every word containing "@"
// replaced by "<adres>", everything after a LOGIN (after AUTHENTICATE and its mechanism) replaced
// by one "<ukryte>", joined by single spaces, cut to 140 scalar values. Ill-formed UTF-8 becomes
// U+FFFD so the text is always valid in the JSON report.
std::string diag_mask_text(std::string_view text);

// Tests only: zeroes every counter and empties every table and window. Not for production code,
// which relies on the counters growing for the life of the process.
void diag_reset_for_tests();

}  // namespace torvelle::diag
