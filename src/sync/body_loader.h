// The background body loader: downloads the bodies of messages stored without one and marked
// `body_pending` (history mail left to it), folder by folder in the accounts' 'full' folders,
// newest first, 200 a batch with a 300 ms pause between batches, within 90 % of the
// body-storage limit. It gives way to account syncs (the pause predicate), stops when the user
// pauses it ("history.bodies_paused" = "1") or cancels the folder's progress entry, and skips a
// folder another load is working on. Placeholder rows of the folder are searched by Message-ID
// first, so mail moved into the folder gets its body too.
// The Store lock is taken only around single database steps, never across the server or a
// pause; waits go through the process clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "lib/error.h"

namespace torvelle {
struct SyncState;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::sync {

struct BodyLoadOptions {
  std::size_t batch = 200;
  std::chrono::milliseconds batch_pause{300};
  std::function<bool()> paused;  // while true, the loader waits before each batch
  std::stop_token stop;
};

// One account's pass over its 'full' folders with pending bodies.
Status account_bodies_load(std::string_view password, std::int64_t account_id, store::Store& store,
                           const BodyLoadOptions& options);

// One pass over every account with pending bodies; emits "mail-changed" after each account.
void history_bodies_task(store::Store& store, SyncState& state, std::stop_token stop);

}  // namespace torvelle::sync
