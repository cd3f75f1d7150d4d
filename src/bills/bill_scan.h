// The bill scan: one pass at a time in the process, asked for at the end of every account's sync
// run, after the list is switched on and after a hand-added item waits for its AI reading. A pass
// has two phases. The local phase, under one Store hold, runs bill detection over the received
// mail of the last 45 days beyond the high-water mark (batches of 400, the mark saved after each)
// and over the messages queued until their body arrives. The AI phase then reads up to ten
// pending items with the account's model, taking the lock only around database steps. The pass
// binds itself to the profile it began on: every lock after the first is a relock at that
// generation, so a reading that returns after a lock or switch writes nothing. A request while a
// pass runs does nothing; its mail is found by the next pass through the mark.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "ai/assess/assess.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::bills {

inline constexpr std::int64_t kScanBatch = 400;
inline constexpr std::int64_t kScanWindowSeconds = 45 * 86400;
inline constexpr std::int64_t kRecheckSeconds = 7 * 86400;
inline constexpr std::int64_t kBodyWaitSeconds = 3 * 86400;
inline constexpr std::int64_t kAiItemsPerPass = 10;

struct BillScanReport {
  bool local_ran = false;  // the local phase got through (its failures go to standard error)
  std::int64_t inserted = 0;
  std::int64_t applied = 0;  // AI readings written
  bool changed() const { return (local_ran && inserted > 0) || applied > 0; }
};

// The local phase alone; the generation of its hold is stored in `generation` (when the lock was
// had). Fails when the lock or a statement fails; what was written before stays.
Result<std::int64_t> bill_scan_local(store::Store& store, std::optional<std::uint64_t>& generation);
// Both phases of one pass, without the running flag or the event.
BillScanReport bill_scan_pass(store::Store& store, const ai::ProviderResolver& resolver, std::stop_token stop = {});
// One pass of the running program: the pass, the flag cleared, "mail-changed" when anything changed.
void bill_scan_task(App& app, store::Store& store, std::stop_token stop);
// Starts a pass unless one runs, for the process application's Store only. Never waits.
void invoice_worker_ensure(store::Store& store);

}  // namespace torvelle::bills
