// The slow-load hook: appends a note and the full text report to diagnostyka.log, at most once
// per 20 s of wall-clock time, rotating the file past 512 KiB. Every file failure is ignored:
// diagnostics must never disturb the message load that triggered them.
#include <fstream>
#include <system_error>

#include "diag/counters.h"
#include "diag/report.h"
#include "runtime/clock.h"

namespace torvelle::diag {
namespace {

constexpr std::int64_t kLogSpacingSeconds = 20;
constexpr std::uintmax_t kRotateAboveBytes = 524288;

// Keeps the log and its one backup near 1 MiB together.
void rotate_if_large(const std::filesystem::path& log) {
  std::error_code ec;
  auto size = std::filesystem::file_size(log, ec);
  if (ec || size <= kRotateAboveBytes) return;
  std::filesystem::path backup = log;
  backup += ".1";
  std::filesystem::rename(log, backup, ec);
}

void append_block(const std::filesystem::path& log, const std::string& block) {
  std::ofstream out(log, std::ios::binary | std::ios::app);
  if (!out) return;
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace

void diag_slow_load(std::uint64_t elapsed_ms, bool from_server) {
  if (elapsed_ms <= kDiagSlowLoadMs) return;
  try {
    std::string note = "wczytanie treści wiadomości trwało " + std::to_string(elapsed_ms) +
                       " ms (z serwera: " + (from_server ? "true" : "false") + ")";
    auto log = diag_log_file();
    if (!log) return;

    auto& c = diag_counters();
    std::int64_t now = runtime::clock().unix_seconds();
    std::int64_t last = c.last_log_write.load();
    // Widened so that no pair of clock values can overflow; a clock set back waits until it
    // passes the last block again.
    if (static_cast<__int128>(now) - last < kLogSpacingSeconds) return;
    // Only the thread that moves the mark writes, so concurrent slow loads give one block; a
    // failed write below still uses up the slot.
    if (!c.last_log_write.compare_exchange_strong(last, now)) return;

    std::string block = "=== " + note + "\n" + diag_render_text(diag_collect()) + "\n";
    rotate_if_large(*log);
    append_block(*log, block);
  } catch (...) {
    // Out of memory or a path the library refuses: skip this block, never fail the load.
  }
}

}  // namespace torvelle::diag
