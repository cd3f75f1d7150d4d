// SyncStore: the Store as one unit of server work sees it (an account run, a content download).
// It remembers the Store's generation when the work began; every later lock is a relock at that
// generation, so when the profile is locked, unlocked or switched while the work talks to the
// server, the next database step fails with "profile is locked" instead of writing one profile's
// mail into another profile's database. Lock only around database steps, never across a wait.
// A plain value; any thread may copy and use it.
#pragma once

#include <chrono>
#include <cstdint>

#include "lib/error.h"
#include "store/store.h"
#include "store/wal_checkpoint.h"

namespace torvelle::sync {

class SyncStore {
 public:
  SyncStore(store::Store& store, std::uint64_t generation) : store_(&store), generation_(generation) {}

  // Takes the lock once to learn the generation; "profile is locked" when there is no database.
  static Result<SyncStore> begin(store::Store& store) {
    auto g = TV_TRY(store::store_lock(store));
    return SyncStore(store, g.generation());
  }

  Result<store::StoreGuard> lock() const { return store::store_relock(*store_, generation_); }
  // The lock for a step of long background work that comes back at once for more: waiting
  // threads go first (store_wait_for_waiters).
  // When the write-ahead log has grown long it first lets the log be copied into the database,
  // outside the lock, so that the log can start again (store/wal_checkpoint.h).
  Result<store::StoreGuard> lock_after_waiters() const {
    store::store_wait_for_waiters();
    auto g = TV_TRY(lock());
    if (auto log = g.conn().checkpointer(); log && log->log_is_long()) {
      g.unlock();
      log->wait_until_copied(kLogWait);
      store::store_wait_for_waiters();
      g = TV_TRY(lock());
    }
    return g;
  }
  store::Store& store() const { return *store_; }

  // How long lock_after_waiters() waits for the log at most.
  static constexpr std::chrono::milliseconds kLogWait{500};
  std::uint64_t generation() const { return generation_; }

 private:
  store::Store* store_;
  std::uint64_t generation_;
};

}  // namespace torvelle::sync
