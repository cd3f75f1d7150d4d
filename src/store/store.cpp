#include "store/store.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "diag/counters.h"
#include "diag/diag.h"
#include "i18n/i18n.h"
#include "runtime/caller.h"
#include "store/derived_schema.h"
#include "store/fts.h"
#include "store/migrations.h"

namespace torvelle::store {

std::filesystem::path store_path(const std::filesystem::path& data_dir, std::string_view profile_id) {
  if (profile_id == "default") return data_dir / "quillmar.db";
  return data_dir / "profiles" / std::filesystem::path(std::string(profile_id)) / "quillmar.db";
}

Result<std::uint64_t> schema_version(Connection& conn) {
  auto st = TV_TRY(conn.prepare("PRAGMA user_version"));
  if (!TV_TRY(st.step())) return AppError::db(SQLITE_ERROR, "PRAGMA user_version returned no row");
  // The header field is a signed 32-bit number; a negative one reads as a huge version, which
  // counts as newer than this program and is never migrated.
  return static_cast<std::uint64_t>(st.column_int64(0));
}

namespace {

Status run_migration(Connection& conn, std::string_view script, std::size_t version) {
  std::string batch;
  batch.reserve(script.size() + 64);
  batch += "BEGIN; ";
  batch += script;
  batch += " PRAGMA user_version = ";
  batch += std::to_string(version);
  batch += "; COMMIT;";
  Status st = conn.exec(batch);
  if (st.ok()) return st;
  // The batch stopped inside its transaction; undo it so the database stays at version - 1.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  const AppError& e = st.error();
  return AppError::db(e.db_code(), "migration to schema version " + std::to_string(version) +
                                       " failed: " + e.text());
}

}  // namespace

Result<Connection> open_store_with_scripts(const std::filesystem::path& path,
                                           std::span<const std::string_view> scripts) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return AppError::io_errno(ec.value(), path.parent_path().string());
  }
  Connection conn = TV_TRY(Connection::open(path));
  // Foreign keys are a property of the connection, so they are set on every open and before any
  // script runs; WAL is a property of the file and persists.
  // Temporary storage is also the connection's, and kept in memory: a statement inside a
  // transaction keeps the pages it changed in a statement journal, so that it alone can be undone.
  // An insert that touches the table, every index and the tables its triggers keep needs more than
  // the 64 KiB SQLite holds in memory before it moves the journal to a temporary file; from then on
  // every page of every later statement of the transaction cost a write system call (a fifth of a
  // sync's time). The journals live for one statement; nothing durable is kept there.
  TV_TRY(conn.exec(
      "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY;"));
  std::uint64_t version = TV_TRY(schema_version(conn));
  if (version >= scripts.size()) return conn;
  for (std::size_t n = version + 1; n <= scripts.size(); ++n) {
    TV_TRY(run_migration(conn, scripts[n - 1], n));
  }
  return conn;
}

Result<Connection> open_store(const std::filesystem::path& path) {
  Connection conn = TV_TRY(open_store_with_scripts(path, migration_scripts()));
  TV_TRY(derived_schema_ensure(conn));
  TV_TRY(fts_functions_register(conn));
  // The page cache of the connection that writes: with SQLite's 2 MiB a synced message went to the
  // file for six and a half pages the cache no longer held (index and full-text pages it had read
  // or written a few batches before), 130,000 reads in a sync of 20,000 messages. At 8 MiB that
  // is 9,700 for 7 MiB more memory at the peak; 16 MiB left 4,000 for 16 MiB more, 32 MiB none
  // for 34 MiB more. The size of the pages stays SQLite's 4 KiB: 8 and 16 KiB pages wrote 1.5 and
  // 2.8 times the bytes to the log (an index entry dirties a whole page) and the run was slower.
  TV_TRY(conn.exec("PRAGMA cache_size = -8192"));
  // Pages the cache lacks are read from the mapped file instead of a read call and a copy per
  // page: a search's first page of 500 rows walks every row's body pages, and its p95 fell by
  // 10-40% at 100,000 messages (rare words at 50: 6.0 to 5.0 ms); the sync measured the same
  // either way. Writes still go through write calls. Up to SQLite's own ceiling; a larger
  // database is mapped up to that size and read as before beyond it.
  TV_TRY(conn.exec("PRAGMA mmap_size = 2147418112"));
  // Without the thread (a second connection that would not open) SQLite copies in the commits.
  (void)conn.checkpoint_in_background();
  return conn;
}

// ---- current profile id -------------------------------------------------------------------

namespace {
std::shared_mutex g_profile_id_mutex;
std::string g_profile_id;
}  // namespace

std::string current_profile_id() {
  std::shared_lock lock(g_profile_id_mutex);
  return g_profile_id;
}

void current_profile_id_set(std::string_view id) {
  std::string copy(id);
  std::unique_lock lock(g_profile_id_mutex);
  g_profile_id.swap(copy);
}

// ---- Store --------------------------------------------------------------------------------

AppError profile_locked_error() { return msg_error("profil jest zablokowany", "profile is locked"); }

namespace {

// Agents let in through the gate and now blocked on the lock itself (at most one per Store).
std::atomic<std::uint32_t> g_agents_at_lock{0};

}  // namespace

// A friend of Store and StoreGuard: takes the lock, an agent through the gate first.
struct StoreAccess {
  struct Acquired {
    std::unique_lock<std::mutex> lock;
    Store* agent_gate = nullptr;
  };

  static Acquired acquire(Store& store) {
    if (runtime::current_caller() == runtime::Caller::Agent) return acquire_agent(store);
    std::unique_lock lock(store.mutex_, std::try_to_lock);
    if (lock.owns_lock()) return {std::move(lock), nullptr};
    // Counted at the gate before the diagnostics see the wait, so no agent slips in between.
    {
      std::lock_guard gate(store.gate_mutex_);
      ++store.others_waiting_;
    }
    diag::LockWaitStart start = diag::diag_lock_wait_begin();
    lock.lock();
    bool last = false;
    {
      std::lock_guard gate(store.gate_mutex_);
      last = --store.others_waiting_ == 0;
    }
    if (last) store.gate_cv_.notify_all();
    diag::diag_lock_wait_end(start);
    return {std::move(lock), nullptr};
  }

  static Acquired acquire_agent(Store& store) {
    std::optional<diag::LockWaitStart> start;
    {
      std::unique_lock gate(store.gate_mutex_);
      const std::uint64_t ticket = store.gate_next_++;
      auto my_turn = [&] { return store.gate_serving_ == ticket && !store.agent_in_ && store.others_waiting_ == 0; };
      if (!my_turn()) {
        start = diag::diag_lock_wait_begin();
        store.gate_cv_.wait(gate, my_turn);
      }
      ++store.gate_serving_;
      store.agent_in_ = true;
    }
    std::unique_lock lock(store.mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (!start) start = diag::diag_lock_wait_begin();
      g_agents_at_lock.fetch_add(1);
      lock.lock();
      g_agents_at_lock.fetch_sub(1);
    }
    if (start) diag::diag_lock_wait_end(*start);
    return {std::move(lock), &store};
  }

  static void gate_leave(Store& store) {
    {
      std::lock_guard gate(store.gate_mutex_);
      store.agent_in_ = false;
    }
    store.gate_cv_.notify_all();
  }

  static Result<StoreGuard> take(Store& store, std::optional<std::uint64_t> generation) {
    Acquired a = acquire(store);
    if (!store.conn_ || (generation && store.generation_ != *generation)) {
      a.lock.unlock();
      if (a.agent_gate) gate_leave(store);
      return profile_locked_error();
    }
    return StoreGuard(std::move(a.lock), &store, &*store.conn_, store.generation_, a.agent_gate);
  }

  static bool waited_for(const StoreGuard& g) {
    return g.lock_.owns_lock() && g.store_ != nullptr && g.store_->others_waiting_.load(std::memory_order_relaxed) > 0;
  }

  static Status yield(StoreGuard& g) {
    if (!g.lock_.owns_lock() || g.store_ == nullptr) return profile_locked_error();
    Store& store = *g.store_;
    g.lock_.unlock();
    {
      // The callers blocked on the lock drop the count once they have it.
      std::unique_lock gate(store.gate_mutex_);
      store.gate_cv_.wait(gate, [&] { return store.others_waiting_ == 0; });
    }
    g.lock_.lock();
    if (!store.conn_ || store.generation_ != g.generation_) {
      g.unlock();
      return profile_locked_error();
    }
    g.conn_ = &*store.conn_;
    return {};
  }
};

Result<StoreGuard> store_lock(Store& store) { return StoreAccess::take(store, std::nullopt); }

void store_wait_for_waiters() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  auto waiting = [] {
    const auto& callers = diag::diag_counters().lock_callers;
    return callers[static_cast<std::size_t>(runtime::Caller::Window)].waiting.load(std::memory_order_relaxed) +
           callers[static_cast<std::size_t>(runtime::Caller::Background)].waiting.load(std::memory_order_relaxed) +
           g_agents_at_lock.load(std::memory_order_relaxed);
  };
  while (waiting() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

Result<StoreGuard> store_relock(Store& store, std::uint64_t generation) { return StoreAccess::take(store, generation); }

Status store_yield(StoreGuard& guard) { return StoreAccess::yield(guard); }

bool store_waited_for(const StoreGuard& guard) { return StoreAccess::waited_for(guard); }

StoreGuard::StoreGuard(StoreGuard&& o) noexcept
    : lock_(std::move(o.lock_)),
      store_(o.store_),
      conn_(o.conn_),
      generation_(o.generation_),
      agent_gate_(o.agent_gate_) {
  o.store_ = nullptr;
  o.conn_ = nullptr;
  o.agent_gate_ = nullptr;
}

StoreGuard& StoreGuard::operator=(StoreGuard&& o) noexcept {
  if (this != &o) {
    unlock();
    lock_ = std::move(o.lock_);
    store_ = o.store_;
    conn_ = o.conn_;
    generation_ = o.generation_;
    agent_gate_ = o.agent_gate_;
    o.store_ = nullptr;
    o.conn_ = nullptr;
    o.agent_gate_ = nullptr;
  }
  return *this;
}

StoreGuard::~StoreGuard() { unlock(); }

void StoreGuard::unlock() {
  if (lock_.owns_lock()) lock_.unlock();
  conn_ = nullptr;
  // The next agent comes in only after the lock is free.
  if (agent_gate_ != nullptr) StoreAccess::gate_leave(*std::exchange(agent_gate_, nullptr));
}

std::optional<Connection> store_take(Store& store) {
  std::lock_guard lock(store.mutex_);
  ++store.generation_;
  std::optional<Connection> out;
  out.swap(store.conn_);
  return out;
}

void store_put(Store& store, Connection conn) {
  std::optional<Connection> replaced;
  {
    std::lock_guard lock(store.mutex_);
    ++store.generation_;
    replaced.swap(store.conn_);
    store.conn_.emplace(std::move(conn));
  }
  // `replaced` is closed here, after the lock is released.
}

}  // namespace torvelle::store
