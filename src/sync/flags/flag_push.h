// The flag push: carries one account's queued flag jobs to its server over a session the caller
// opened, and settles them. Jobs the server took, or refused for good, are deleted; a passing
// failure (a dropped connection, a server that is throttling or briefly unavailable) leaves them
// queued with `attempts` raised and the error's display text, so the next push sends them
// again. A label or category the folder's server does not keep stays local on the message.
// Deletions match message, flag and value, so a change the user made while a command was on
// the wire stays queued for the next push. The Store lock is taken only around database steps,
// never while the server answers; the caller owns the session and logs it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

inline constexpr std::size_t kFlagStoreChunk = 1000;

// One item after the UID set of a UID STORE, and the keyword the folder must keep for it to be
// sent (empty for system flags).
struct StoreItem {
  std::string text;
  std::string keyword;
  bool operator==(const StoreItem&) const = default;
};

// The store items of a group of jobs with one flag and one value; empty when the flag has no
// server form (an unknown flag, a "kw:" keyword outside our own "$kzr." ones).
std::vector<StoreItem> flag_store_items(std::string_view flag, std::int64_t value);

// Optional figures of one push, for the benchmark and diagnostics.
struct FlagPushStats {
  std::chrono::nanoseconds longest_lock_hold{0};
  std::size_t store_commands = 0;
  std::size_t selects = 0;
};

// Pushes the account's jobs; the number of jobs settled, or the error that stopped the push.
Result<int> push_flag_jobs(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session,
                           FlagPushStats* stats = nullptr);

}  // namespace torvelle::sync
