// The diagnostics report: a snapshot of the process-wide counters (DiagSnapshot, owning copies
// of everything it shows), its compact JSON form, its Polish plain-text form, and the four
// front-end commands built on them. Diagnostics texts are Polish in every UI language. None of
// this fails. Callable from any thread; collecting takes the diagnostics locks one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::diag {

struct DiagSessionStat {
  std::int64_t account = 0;  // 0: unknown account
  std::uint32_t current = 0;
  std::uint32_t peak = 0;
};

struct DiagTaskStat {
  std::string name;
  std::uint32_t current = 0;
  std::uint32_t peak = 0;
  std::uint64_t started = 0;
};

struct DiagLockCallerStat {
  std::string caller;
  std::uint32_t waiting = 0;
  std::uint64_t waits = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t longest_ms = 0;
};

struct DiagErrorEntry {
  std::string at;  // local "HH:MM:SS"
  std::string kind;
  std::string text;
};

struct DiagSnapshot {
  std::string generated;  // local "HH:MM:SS"
  std::string version;
  std::uint32_t sessions_now = 0;
  std::uint32_t sessions_peak = 0;
  std::uint64_t sessions_opened = 0;
  std::vector<DiagSessionStat> sessions;  // ascending account id
  std::vector<DiagTaskStat> tasks;        // DiagTaskKind order
  std::uint32_t lock_waiting = 0;
  std::uint32_t lock_waiting_peak = 0;
  std::uint64_t lock_waits = 0;
  std::uint64_t lock_longest_ms = 0;
  std::vector<DiagLockCallerStat> lock_callers;  // runtime::Caller order
  std::uint64_t bodies_total = 0;
  std::uint64_t bodies_remote = 0;
  std::uint64_t bodies_failed = 0;
  std::uint64_t bodies_median_ms = 0;
  std::uint64_t bodies_max_ms = 0;
  std::uint64_t bodies_slow = 0;
  std::vector<std::uint64_t> bodies_last_ms;  // oldest first
  std::uint32_t mail_changed_per_min = 0;
  std::uint32_t reloads_per_min = 0;
  std::uint64_t mail_changed_total = 0;
  std::uint64_t reloads_total = 0;
  std::vector<DiagErrorEntry> errors;  // newest first
};

// Reads the counters group by group (no cross-group consistency) and prunes the note windows.
DiagSnapshot diag_collect();
// The JSON object of diag_report, keys in their fixed order.
Json diag_snapshot_json(const DiagSnapshot& s);
// The Polish text report, every line ended by a line feed.
std::string diag_render_text(const DiagSnapshot& s);
// Local time of day "HH:MM:SS" in the time zone set now; "" when the time has no calendar date.
std::string diag_format_clock(std::int64_t unix_seconds);
// Median of the load times: mean of the middle pair (fraction dropped) for an even count, 0 if none.
std::uint64_t diag_median_ms(std::vector<std::uint64_t> values);

// "diagnostyka.log" in the data directory, or nothing before the data directory is set.
std::optional<std::filesystem::path> diag_log_file();

// Front-end commands (no profile needed).
Json diag_report();                    // the snapshot object
Json diag_text();                      // the text report as a string
Json diag_note(std::string_view kind);  // counts "mail-changed" or "reload"; null
Json diag_log_path();                  // the log's full path, or null without a data directory

}  // namespace torvelle::diag
