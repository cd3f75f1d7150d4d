// Store: the open profile's one SQLite connection behind one lock.
// An empty Store means the profile is locked; every command that touches profile data takes the
// lock through store_lock(), which fails with the locked-profile message and reports contention
// to the diagnostics hooks. Never hold the lock across network or timer waits: read, release,
// talk to the server, retake with store_relock() so that results never land in the database of
// a profile that was switched to meanwhile.
// The slot, and the generation that counts every put and take, live under the one mutex; any
// thread may call these functions. Only the profile lifecycle puts connections in or takes them
// out, and it closes a removed connection after releasing the lock.
//
//
//   auto g = TV_TRY(store_lock(store));          // read what the server work needs
//   const std::uint64_t gen = g.generation();
//   g.unlock();                                   // ... network ...
//   auto again = TV_TRY(store_relock(store, gen)); // fails if the profile changed meanwhile
//
// Agents (runtime/caller.h: the tool calls of MCP clients and of the assistant) can ask without
// pause, so they enter through a bound of their own: one agent at a time holds or waits for the
// lock, the others wait in the order they came, and none is let in while a window command or a
// background step waits for the lock. A window command or a sync step therefore never waits
// behind more than one agent's hold.
//
// Also here: where a profile's database file lives, opening and migrating it (open_store), and
// the process-wide id of the profile whose data the process works with.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::store {

// ---- the database file --------------------------------------------------------------------

// "quillmar.db" in the data directory for the profile "default" (exact match), otherwise
// data directory / "profiles" / id / "quillmar.db". Pure; creates nothing.
std::filesystem::path store_path(const std::filesystem::path& data_dir, std::string_view profile_id);

// Opens (creating it and its directories when missing) and migrates a profile database to the
// current schema version. WAL journal and foreign keys are set on every open. A database at the
// current version or above (a newer program's) is returned unchanged. Each missing script runs in
// its own transaction with its user_version; a failing one is rolled back, leaves the database at
// the previous version and is retried by the next open. Then the read aids the scripts lack are
// made (see derived_schema.h), and the copying of the write-ahead log into the database goes to
// a thread of its own (see wal_checkpoint.h). Io error for the directory, Db otherwise.
Result<Connection> open_store(const std::filesystem::path& path);
// open_store with another script list and without the read aids (tests and tools build databases
// at earlier versions).
Result<Connection> open_store_with_scripts(const std::filesystem::path& path,
                                           std::span<const std::string_view> scripts);
// The schema version of an open database (PRAGMA user_version, read as unsigned).
Result<std::uint64_t> schema_version(Connection& conn);

// ---- the current profile id ---------------------------------------------------------------

// The process-wide id of the profile whose data the process works with (empty at start); the
// credential-store entry names derive from it. Behind a reader/writer lock.
std::string current_profile_id();
void current_profile_id_set(std::string_view id);

// ---- Store --------------------------------------------------------------------------------

class StoreGuard;
struct StoreAccess;

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

 private:
  friend class StoreGuard;
  friend struct StoreAccess;
  friend Result<StoreGuard> store_lock(Store& store);
  friend Result<StoreGuard> store_relock(Store& store, std::uint64_t generation);
  friend Status store_yield(StoreGuard& guard);
  friend std::optional<Connection> store_take(Store& store);
  friend void store_put(Store& store, Connection conn);

  std::mutex mutex_;
  std::optional<Connection> conn_;
  std::uint64_t generation_ = 0;

  // The agents' way in, under gate_mutex_ (never taken while waiting for mutex_).
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  std::uint64_t gate_next_ = 0;     // the ticket the next arriving agent draws
  std::uint64_t gate_serving_ = 0;  // the ticket let in next
  bool agent_in_ = false;           // an agent holds or waits for mutex_
  // Window and background callers blocked on mutex_: changed under gate_mutex_, read without it
  // by a holder that checks between rows whether to let them in (store_waited_for).
  std::atomic<std::uint32_t> others_waiting_{0};
};

// Exclusive use of the connection until the guard is dropped or unlock() is called.
class [[nodiscard]] StoreGuard {
 public:
  StoreGuard(StoreGuard&& o) noexcept;
  StoreGuard& operator=(StoreGuard&& o) noexcept;
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
  ~StoreGuard();

  Connection& conn() const { return *conn_; }
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  // The generation of the Store when the lock was taken; hand it to store_relock() later.
  std::uint64_t generation() const { return generation_; }
  // Releases the lock early (before network work); the guard is unusable afterwards.
  void unlock();
  bool owns_lock() const { return lock_.owns_lock(); }

 private:
  friend struct StoreAccess;
  StoreGuard(std::unique_lock<std::mutex> lock, Store* store, Connection* conn, std::uint64_t generation,
             Store* agent_gate)
      : lock_(std::move(lock)), store_(store), conn_(conn), generation_(generation), agent_gate_(agent_gate) {}

  std::unique_lock<std::mutex> lock_;
  Store* store_;
  Connection* conn_;
  std::uint64_t generation_;
  Store* agent_gate_;  // the Store whose agents' way in this guard holds, if an agent's
};

// How work done in steps takes the lock for each step (the sync's store handle gives one that
// first lets waiting commands in).
using StoreLocker = std::function<Result<StoreGuard>()>;

// Takes the lock: a first attempt without waiting, and only when that fails the diagnostics
// wait hooks around a blocking wait. An empty slot gives profile_locked_error().
Result<StoreGuard> store_lock(Store& store);
// Before a step of long background work that comes back at once for more (a batch's commit, an
// index pass): threads already blocked on the lock, such as a window's command, go first. It
// waits for them up to 50 ms. The lock is not fair, so without this a command could wait behind
// one step after another. The wait covers a whole step of another thread: a command may be
// blocked behind another background task's step, and giving up before that step ends (at 20 ms it
// did) let this thread take the lock first, so the command waited for two steps.
// Agents waiting for their turn at their own way in do not count; the one agent let in does.
void store_wait_for_waiters();
// Takes the lock again for a caller that held it at `generation` and let go for network work:
// when a connection was put in or taken out since (a profile lock, unlock or switch), it fails
// like an empty slot, so the caller writes nothing into another profile's database.
Result<StoreGuard> store_relock(Store& store, std::uint64_t generation);
// Between two steps of one piece of work under a held guard: lets the window commands and
// background steps blocked on the lock go first, then takes it back for the same guard. An agent
// keeps its turn meanwhile (no other agent comes in between), so work read in short holds neither
// keeps the user waiting nor goes to the back of the agents' queue for every step. Fails like
// store_relock (the guard is then released) when a connection was put in or taken out meanwhile.
Status store_yield(StoreGuard& guard);
// Whether a window command or a background step is blocked on the lock that `guard` holds, read
// without taking anything: a holder reading many rows asks after each one and, when someone
// waits, ends its statement where it is, yields (store_yield) and goes on from the last row it
// read, so the user waits for one row instead of a whole range. False for a released guard.
bool store_waited_for(const StoreGuard& guard);
// The Msg error "profile is locked" in the UI language current now.
AppError profile_locked_error();

// Profile lifecycle only. store_take empties the slot and returns what it held (the lock is
// released before it returns, so dropping the result closes it outside the lock). store_put
// installs a connection and closes the one it replaces after releasing the lock. Both change
// the generation.
std::optional<Connection> store_take(Store& store);
void store_put(Store& store, Connection conn);

}  // namespace torvelle::store
