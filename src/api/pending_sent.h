// Sent copies that waited for a Sent folder: when a message went out while the account had no
// known Sent folder, the after-send step kept the whole message in `pending_sent`. Once the user
// has chosen the Sent folder, pending_sent_save appends the copies there (seen, oldest first)
// and removes each one as soon as the server has it, so a run that fails half-way can simply be
// started again; pending_sent_discard throws the account's copies away.
// The Store lock is taken for the first reads and then only around each copy's read and delete,
// never while the server answers; one copy's bytes are in memory at a time. The whole exchange
// with the server is bounded by 60 seconds.
#pragma once

#include <cstdint>

#include "lib/error.h"
#include "sync/message_content.h"

namespace torvelle {
struct App;
struct SyncState;
}  // namespace torvelle
namespace torvelle::store {
class Store;
}

namespace torvelle::api {

inline constexpr std::int64_t kPendingSentSeconds = 60;

// The number of copies appended and removed.
Result<std::int64_t> pending_sent_save_with(store::Store& store, std::int64_t account_id,
                                            const sync::PasswordSource& passwords);

// The command: on success signals a sync and emits "mail-changed".
Result<std::int64_t> pending_sent_save(App& app, store::Store& store, SyncState& sync, std::int64_t account_id);
Status pending_sent_discard(store::Store& store, std::int64_t account_id);

}  // namespace torvelle::api
