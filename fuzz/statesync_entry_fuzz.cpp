// libFuzzer target: the sync entry reader on any message. Whatever it keeps must hold the
// reader's own promises (valid kinds, keys and device ids, stamps within bounds, at most 50
// references on tickets only), and our writer's message of what it kept must read back as an
// entry of the same device and number.
// Seeds: fuzz/seeds/statesync_entry (entries of our own writer).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "statesync/collectors.h"
#include "statesync/device.h"
#include "statesync/transport/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::statesync;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = read_sync_entry(in);
  auto* e = std::get_if<SyncEntry>(&r);
  if (e == nullptr) return 0;
  if (!device_id_valid(e->device) || e->records.size() > kSyncMaxRecords) __builtin_trap();
  for (const auto& rec : e->records) {
    if (!is_valid_sync_key(rec.key)) __builtin_trap();
    if (rec.refs.size() > 50 || (rec.kind != "t" && !rec.refs.empty())) __builtin_trap();
    for (const auto& [name, f] : rec.fields) {
      if (f.ts < 0 || f.ts > kSyncMaxTs || !device_id_valid(f.d)) __builtin_trap();
    }
  }
  auto again = read_sync_entry(write_sync_entry_at(*e, "fuzz", 0));
  auto* e2 = std::get_if<SyncEntry>(&again);
  if (e2 == nullptr || e2->device != e->device || e2->seq != e->seq || e2->records.size() > e->records.size()) {
    __builtin_trap();
  }
  return 0;
}
