// One sync entry as a mail message of the sync folder: the writer turns a SyncEntry into the
// exact message text we append, the reader turns any message of the folder back into an entry
// the merge may trust. The reader needs no database and no lock; several messages may be read at
// once. The writer touches the Store only to read this computer's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "statesync/sync_entry.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::statesync {

inline constexpr std::string_view kSyncAttachmentName = "torvelle-sync.json.gz";
// The reader's limits. The writer checks against the same figures before an upload, since an
// entry past them would be set aside by every reader.
inline constexpr std::size_t kSyncMaxMessage = 16777216;
inline constexpr std::size_t kSyncMaxInflated = 67108864;
inline constexpr std::size_t kSyncMaxRecords = 500000;
// The latest time stamp anyone may write: the end of year 9999 in milliseconds. A later one would
// win its field everywhere for good.
inline constexpr std::int64_t kSyncMaxTs = 253402300799999;

// The device name as the X-Torvelle-Host line carries it: trimmed, one ".local" or ".lan" ending
// removed, control characters dropped, at most 60 characters; none when nothing is left.
std::optional<std::string> sync_host_clean(std::string_view name);

// The message for `entry`, with CRLF line ends, written now and naming the profile's computer.
std::string write_sync_entry(store::Store& store, const SyncEntry& entry);
// The same at a given moment (ms since the epoch) and with a given device name, for callers that
// already hold the name.
std::string write_sync_entry_at(const SyncEntry& entry, const std::optional<std::string>& device_name,
                                std::int64_t now_ms);

// The length of the entry's JSON text, as a reader inflates it.
std::size_t sync_entry_json_size(const SyncEntry& entry);

struct SyncReadError {
  enum class Kind : std::uint8_t { Newer, TooLarge, Damaged };
  Kind kind = Kind::Damaged;
  std::uint32_t format = 0;  // Newer: the entry's format number
  std::string detail;        // Damaged: what was wrong
};
// A message of the folder that is no sync entry.
struct NotSyncEntry {};

using SyncReadResult = std::variant<SyncEntry, NotSyncEntry, SyncReadError>;

// One raw message of the folder. Records and fields that do not pass their checks are left out
// (refused rule records are listed in `rejected`); only an unusable entry fails as a whole.
SyncReadResult read_sync_entry(std::string_view raw);

// The text logged for a read failure; Newer's is in the UI language since it reaches the user.
std::string sync_read_error_text(const SyncReadError& error);

}  // namespace torvelle::statesync
