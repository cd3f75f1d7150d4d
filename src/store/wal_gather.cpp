/*
 * Wraps each file SQLite opens around the base VFS's own file and sorts it in v_open as a log, a
 * main database or other. Writes to a log go through x_write into log_write, which extends the
 * LogRun in memory or hands it to the base file through flush_locked. A database handle finds the
 * runs of its logs, those of other connections included, by path in the registry, and its
 * shared-memory calls write them out first. The registry's mutex is taken before a run's mutex, so
 * code holding a run's mutex must not reach for the registry.
 */
#include "store/wal_gather.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace torvelle::store {

namespace {

constexpr int kFrameHeader = 24;

// One log file's gathered run: bytes from `start` on, not yet handed to the file.
struct LogRun {
  // Guards bytes, start and commit_page_at; key and real are set before the run enters the
  // registry and stay as they are.
  std::mutex mutex;
  std::string key;  // the database's path, which the log's name extends with "-wal"
  // Not owned: it lies in the block SQLite allocated for the log's handle, so the run must leave
  // the registry before that handle is closed.
  sqlite3_file* real = nullptr;
  // While this is empty, start means nothing. A run that holds bytes is counted once in g_pending.
  std::vector<char> bytes;
  sqlite3_int64 start = 0;
  // Where the page of the last commit frame header goes; its write ends the transaction.
  sqlite3_int64 commit_page_at = -1;
};

// Other covers whatever needs no gathering and no flush, files opened without a name among them.
enum class Kind : std::uint8_t { Other, MainDb, Log };

// SQLite hands the VFS a block of szOsFile bytes: this header, then the base VFS's own file.
struct GatherFile {
  // Must stay the first member: SQLite passes a sqlite3_file pointer, and the methods cast it
  // straight to GatherFile.
  sqlite3_file base;
  sqlite3_file* real;
  Kind kind;
  // Owned by the handle and deleted in x_close; the registry holds a plain pointer to it.
  LogRun* log;       // Kind::Log
  std::string* key;  // Kind::MainDb
};

// The vfs member must come first, as base_of casts the pointer SQLite passes back. SQLite keeps a
// pointer into name, so name must not change once registered.
struct GatherVfs {
  sqlite3_vfs vfs;
  sqlite3_vfs* base;
  std::string name;
};

std::atomic<std::uint64_t> g_log_writes{0};
// Logs holding gathered bytes, process-wide: most barrier and lock calls find none and go on.
std::atomic<int> g_pending{0};

// A local static is built on first use, so an open during static initialisation still finds it
// ready.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// A multimap, because each connection to one database opens its own log handle and so has its own
// run under the same key.
std::multimap<std::string, LogRun*>& registry() {
  static std::multimap<std::string, LogRun*> logs;
  return logs;
}

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<GatherFile*>(f)->real; }

// Counts the call before making it, so a failed write is counted too.
int write_real(sqlite3_file* real, const void* data, int amount, sqlite3_int64 offset) {
  g_log_writes.fetch_add(1, std::memory_order_relaxed);
  return real->pMethods->xWrite(real, data, amount, offset);
}

// Hands the run to the file. The run is dropped whatever the outcome: bytes that failed to reach
// the file belong to a commit that fails with this error or to frames no reader may see, and
// keeping them could let them land later over another writer's frames.
int flush_locked(LogRun& run, sqlite3_file* real) {
  // Returning here also keeps g_pending balanced: the count drops just for a run that had raised
  // it.
  if (run.bytes.empty()) return SQLITE_OK;
  const int rc = write_real(real, run.bytes.data(), static_cast<int>(run.bytes.size()), run.start);
  // Clearing keeps the vector's capacity, so the next run fills the same buffer without
  // allocating.
  run.bytes.clear();
  g_pending.fetch_sub(1, std::memory_order_relaxed);
  return rc;
}

int flush(GatherFile* f) {
  std::lock_guard lock(f->log->mutex);
  return flush_locked(*f->log, f->real);
}

// Writes out every gathered run of the logs of database `key`; errors are the commit's to report
// (a run left over here is never a committed one), so they go to SQLite's log only.
void flush_logs_of(const std::string& key) {
  // The count spans all databases: when another database's log is the one pending, the loop below
  // merely finds empty runs and writes nothing.
  if (g_pending.load(std::memory_order_relaxed) == 0) return;
  // Held across the writes: x_close takes this mutex to unregister a run before deleting it, so no
  // run can vanish inside the loop.
  std::lock_guard reg(registry_mutex());
  auto [from, to] = registry().equal_range(key);
  for (auto it = from; it != to; ++it) {
    LogRun& run = *it->second;
    std::lock_guard lock(run.mutex);
    if (const int rc = flush_locked(run, run.real); rc != SQLITE_OK) {
      sqlite3_log(rc, "write of a gathered log run failed outside a commit: %s", key.c_str());
    }
  }
}

// Bytes 4 to 7 of a frame header hold the database size in pages after a commit, and zero in other
// frames. A size of 120 is stored as 00 00 00 78 and gives true. Testing for any set bit makes
// byte order irrelevant.
bool is_commit_header(const void* data, int amount) {
  if (amount != kFrameHeader) return false;
  const auto* b = static_cast<const unsigned char*>(data);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

// With 4,096-byte pages and a two-frame transaction at offset 32: the header starts a run at 32
// and its page extends it to 4,120 bytes. The commit header at 4,152 continues the run and sets
// commit_page_at to 4,176. The page arriving there is appended, and all 8,240 bytes go out in one
// write.
int log_write(GatherFile* f, const void* data, int amount, sqlite3_int64 offset) {
  LogRun& run = *f->log;
  std::lock_guard lock(run.mutex);
  const auto size = static_cast<sqlite3_int64>(run.bytes.size());
  const bool ends_commit = offset == run.commit_page_at;
  // The mark serves one write, whatever its outcome. A mark left behind by a header whose page
  // does not follow merely makes some later write at that offset flush at once.
  if (ends_commit) run.commit_page_at = -1;

  if (is_commit_header(data, amount)) {
    // Set before the branch below, so the page of a one-frame transaction is recognised too: its
    // header goes straight out, and the page starts a run that is flushed in the same call.
    run.commit_page_at = offset + kFrameHeader;
    if (size == 0 || offset != run.start + size) {
      // Not part of a run of frames (a checksum rewrite, or a transaction of one frame): nothing
      // may depend on a later write to carry it out.
      int rc = flush_locked(run, f->real);
      if (rc == SQLITE_OK) rc = write_real(f->real, data, amount, offset);
      return rc;
    }
  }

  if (size > 0 && offset >= run.start && offset + amount <= run.start + size) {
    // A frame this transaction wrote before, written again: the run holds it still.
    std::memcpy(run.bytes.data() + (offset - run.start), data, static_cast<std::size_t>(amount));
  } else if (size > 0 && offset == run.start + size &&
             run.bytes.size() + static_cast<std::size_t>(amount) <= kGatherBytes) {
    // The run may reach exactly kGatherBytes. With 4,096-byte pages, 15 frames and the next header
    // make 61,824 bytes; the page after them would make 65,920, over 65,536, so it takes the
    // branch below and starts a new run.
    run.bytes.insert(run.bytes.end(), static_cast<const char*>(data), static_cast<const char*>(data) + amount);
  } else {
    // Reached by a write that leaves a gap, overlaps the run partly, would overfill it or finds it
    // empty. The old run goes out first to keep the order of writes; if that fails, the new bytes
    // are not taken and this call reports the error.
    if (const int rc = flush_locked(run, f->real); rc != SQLITE_OK) return rc;
    // A page of 64 KiB fills the limit alone, so buffering it would just add a copy. If it ends a
    // commit, its header has already gone out above.
    if (static_cast<std::size_t>(amount) >= kGatherBytes) return write_real(f->real, data, amount, offset);
    run.start = offset;
    run.bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + amount);
    g_pending.fetch_add(1, std::memory_order_relaxed);
  }
  return ends_commit ? flush_locked(run, f->real) : SQLITE_OK;
}

// ---- file methods ---------------------------------------------------------------------------

int x_close(sqlite3_file* file) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  int rc = SQLITE_OK;
  if (f->kind == Kind::Log) {
    {
      // Unregister before flushing and deleting, so that no other connection's flush_logs_of can
      // still reach this run. The lock is released before flush takes the run's mutex.
      std::lock_guard reg(registry_mutex());
      auto [from, to] = registry().equal_range(f->log->key);
      for (auto it = from; it != to; ++it) {
        // Other connections' runs share the key, so the entry is picked by its pointer.
        if (it->second == f->log) {
          registry().erase(it);
          break;
        }
      }
    }
    rc = flush(f);
    delete f->log;
    f->log = nullptr;
  } else if (f->kind == Kind::MainDb) {
    // Must precede the deletion of the key it looks up.
    flush_logs_of(*f->key);
    delete f->key;
    f->key = nullptr;
  }
  // The base file is closed even after a failed flush, or its handle would leak; the earlier error
  // is the one returned.
  const int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::Log) {
    // Flushing spares merging gathered bytes into the result. A transaction that reads back its
    // own frames therefore reaches the file in several writes.
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xRead(f->real, data, amount, offset);
}

int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::Log) return log_write(f, data, amount, offset);
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::Log) {
    // Flushed after the truncation instead, the run could make the file grow again.
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::Log) {
    // The base can sync just what it was given; bytes still in memory would be missing from what
    // SQLite then takes as durable.
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::Log) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xFileSize(f->real, size);
}

// No flush here: in WAL mode readers and writers coordinate through the shared-memory locks, and
// x_shm_lock does it there.
int x_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int x_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int x_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::Log) {
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int x_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}

int x_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real_of(file)->pMethods->xShmMap(real_of(file), page, size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  // Runs for releases as well as acquisitions, so leftovers of a rolled-back transaction reach the
  // file while its writer still holds the write lock.
  if (f->kind == Kind::MainDb) flush_logs_of(*f->key);
  return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

// A barrier orders index updates between connections, so frames must be in the file before it. It
// returns nothing, which leaves a failed flush no way out but the log.
void x_shm_barrier(sqlite3_file* file) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::MainDb) flush_logs_of(*f->key);
  f->real->pMethods->xShmBarrier(f->real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  if (f->kind == Kind::MainDb) flush_logs_of(*f->key);
  return f->real->pMethods->xShmUnmap(f->real, delete_flag);
}

// SQLite maps pages of the database file this way and reads the log through xRead, so there is
// nothing to flush.
int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real_of(file)->pMethods->xFetch(real_of(file), offset, amount, out);
}
int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real_of(file)->pMethods->xUnfetch(real_of(file), offset, page);
}

// Members above the given version stay null; SQLite checks iVersion before it uses them.
template <int Version>
constexpr sqlite3_io_methods methods_of_version() {
  sqlite3_io_methods m{};
  m.iVersion = Version;
  m.xClose = x_close;
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xCheckReservedLock = x_check_reserved_lock;
  m.xFileControl = x_file_control;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device_characteristics;
  if constexpr (Version >= 2) {
    m.xShmMap = x_shm_map;
    m.xShmLock = x_shm_lock;
    m.xShmBarrier = x_shm_barrier;
    m.xShmUnmap = x_shm_unmap;
  }
  if constexpr (Version >= 3) {
    m.xFetch = x_fetch;
    m.xUnfetch = x_unfetch;
  }
  return m;
}
// The methods claim no more than the base file offers: SQLite reads shared-memory support off
// the version.
constexpr sqlite3_io_methods kMethods[3] = {methods_of_version<1>(), methods_of_version<2>(),
                                            methods_of_version<3>()};

// ---- the VFS ------------------------------------------------------------------------------

sqlite3_vfs* base_of(sqlite3_vfs* vfs) { return reinterpret_cast<GatherVfs*>(vfs)->base; }

int v_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = reinterpret_cast<GatherFile*>(file);
  // Stays null until the last step, so that SQLite does not call x_close on a handle whose open
  // failed.
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(GatherFile));
  f->kind = Kind::Other;
  f->log = nullptr;
  f->key = nullptr;
  sqlite3_vfs* base = base_of(vfs);
  // The name goes on as the same pointer, not a copy: SQLite keeps URI parameters in memory around
  // it, which the base may look up.
  const int rc = base->xOpen(base, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
    // SQLite calls xClose only when pMethods is set; the base's half-open file is closed by the
    // base itself when its pMethods is set and the open failed.
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->real->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  const std::string path = name ? std::string(name) : std::string();
  try {
    // Requiring more than four characters leaves a database path once the suffix is gone:
    // "/data/a.db-wal" gives the key "/data/a.db", which must equal the name the main database was
    // opened under for flush_logs_of to match them.
    if ((flags & SQLITE_OPEN_WAL) != 0 && path.size() > 4 && path.ends_with("-wal")) {
      auto run = std::make_unique<LogRun>();
      run->key = path.substr(0, path.size() - 4);
      run->real = f->real;
      // Runs stay within kGatherBytes, so log_write does not allocate later, where an exception
      // would have to cross SQLite's C code.
      run->bytes.reserve(kGatherBytes);
      std::lock_guard reg(registry_mutex());
      registry().emplace(run->key, run.get());
      // Released after emplace: if that throws, the unique_ptr still frees the run and no entry is
      // left behind.
      f->log = run.release();
      f->kind = Kind::Log;
    } else if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && !path.empty()) {
      f->key = new std::string(path);
      f->kind = Kind::MainDb;
    }
  } catch (const std::bad_alloc&) {
    // SQLite will not close this handle, as its pMethods is still null, so the base file is closed
    // here.
    f->real->pMethods->xClose(f->real);
    return SQLITE_NOMEM;
  }
  // A base file of version 4 would get the version 3 table, kMethods[2]; version 1 gets
  // kMethods[0], without shared memory.
  const int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
  f->base.pMethods = &kMethods[version - 1];
  return SQLITE_OK;
}

// This and the forwarders below pass the base itself as the first argument, since its methods
// expect their own structure there.
int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return base_of(vfs)->xDelete(base_of(vfs), name, sync_dir);
}
int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
}
int v_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
}
void* v_dl_open(sqlite3_vfs* vfs, const char* name) { return base_of(vfs)->xDlOpen(base_of(vfs), name); }
void v_dl_error(sqlite3_vfs* vfs, int size, char* out) { base_of(vfs)->xDlError(base_of(vfs), size, out); }
void (*v_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return base_of(vfs)->xDlSym(base_of(vfs), handle, symbol);
}
void v_dl_close(sqlite3_vfs* vfs, void* handle) { base_of(vfs)->xDlClose(base_of(vfs), handle); }
int v_randomness(sqlite3_vfs* vfs, int size, char* out) { return base_of(vfs)->xRandomness(base_of(vfs), size, out); }
int v_sleep(sqlite3_vfs* vfs, int micros) { return base_of(vfs)->xSleep(base_of(vfs), micros); }
int v_current_time(sqlite3_vfs* vfs, double* out) { return base_of(vfs)->xCurrentTime(base_of(vfs), out); }
int v_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return base_of(vfs)->xGetLastError ? base_of(vfs)->xGetLastError(base_of(vfs), size, out) : 0;
}
int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* base = base_of(vfs);
  // The version is tested first, because a version 1 structure does not have this field. Otherwise
  // the day count is scaled to milliseconds: 2460000.5 days become 212,544,043,200,000.
  if (base->iVersion >= 2 && base->xCurrentTimeInt64) return base->xCurrentTimeInt64(base, out);
  double days = 0;
  const int rc = base->xCurrentTime(base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

Status wal_gather_vfs_register(const std::string& name, sqlite3_vfs* base) {
  if (base == nullptr) return AppError::db(SQLITE_MISUSE, "no base VFS for " + name);
  if (sqlite3_vfs_find(name.c_str()) != nullptr) return AppError::db(SQLITE_MISUSE, "VFS " + name + " exists");
  // Registered VFSes live as long as the process.
  auto* g = new GatherVfs{};
  g->base = base;
  g->name = name;
  sqlite3_vfs& v = g->vfs;
  v.iVersion = 2;
  // Room for both files in one block: a 40-byte GatherFile over a base file of 120 bytes asks
  // SQLite for 160, and v_open places the base's part at offset 40.
  v.szOsFile = static_cast<int>(sizeof(GatherFile)) + base->szOsFile;
  v.mxPathname = base->mxPathname;
  // Points into the string stored in g, so it is taken after name has been assigned.
  v.zName = g->name.c_str();
  v.pAppData = nullptr;
  v.xOpen = v_open;
  v.xDelete = v_delete;
  v.xAccess = v_access;
  v.xFullPathname = v_full_pathname;
  v.xDlOpen = v_dl_open;
  v.xDlError = v_dl_error;
  v.xDlSym = v_dl_sym;
  v.xDlClose = v_dl_close;
  v.xRandomness = v_randomness;
  v.xSleep = v_sleep;
  v.xCurrentTime = v_current_time;
  v.xGetLastError = v_get_last_error;
  v.xCurrentTimeInt64 = v_current_time_int64;
  // The 0 leaves the process's default VFS as it is; connections must ask for this one by name. On
  // failure SQLite holds no pointer to g, so it can be deleted.
  if (const int rc = sqlite3_vfs_register(&g->vfs, 0); rc != SQLITE_OK) {
    delete g;
    return AppError::db(rc, "VFS " + name + " could not be registered");
  }
  return {};
}

const char* wal_gather_vfs() {
  // The initialiser runs once, and threads that arrive meanwhile wait for it. kName is static, so
  // the returned pointer stays valid after the lambda ends.
  static const char* name = [] {
    static const std::string kName = "torvelle-gather";
    (void)wal_gather_vfs_register(kName, sqlite3_vfs_find(nullptr));
    return kName.c_str();
  }();
  return name;
}

std::uint64_t wal_gather_log_writes() { return g_log_writes.load(std::memory_order_relaxed); }

}  // namespace torvelle::store
