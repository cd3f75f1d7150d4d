// Post-sync ticket checks: after new mail has been threaded, each open ticket whose newest
// customer message has not been looked at yet gets its heuristic mood, the looks-resolved hint
// and, for accounts without AI, the priority raise for an upset customer. No network, no AI.
// A ticket whose newest message has no body yet is marked with the message's negated id and
// comes back once the body is stored. Runs on a connection the caller holds under the Store lock
// and opens no transaction: work done before an error stays, the rest comes up next time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "lib/error.h"
#include "store/store.h"

namespace torvelle::sync {

inline constexpr std::int64_t kTicketHookLimit = 300;

// Handles up to kTicketHookLimit candidates of the account (or of every account); gives how many.
Result<std::int64_t> post_sync_ticket_hooks(store::Connection& conn, std::optional<std::int64_t> account_id);
// The same in steps, each under its own lock taken through `lock`: the tickets are looked at a
// range of ids per step, then the candidates found are handled for about `budget` per step (one
// at least), each read again in its step, so a ticket changed between the steps is judged as it
// is. Looking at every open ticket in one hold took about 60 ms at 20,000 tickets after every
// sync, with nothing to do.
Result<std::int64_t> post_sync_ticket_hooks_steps(const store::StoreLocker& lock, std::optional<std::int64_t> account_id,
                                                  std::chrono::milliseconds budget);

}  // namespace torvelle::sync
