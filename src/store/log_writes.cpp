#include "store/log_writes.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace torvelle::store {

namespace {

// SQLite appends a frame to the write-ahead log as two writes: its 24-byte header, then the page
// right behind it. A synced message dirties about fifteen pages, so a sync of 20,000 messages made
// some 600,000 write calls at its commits, a fifth of the time of the thread that stores the
// batches, mostly the kernel's fixed cost per call. Here a 24-byte write to a log is held back
// until the next call on the file: a write that continues it goes out together with it in one
// call, anything else (another write, a read, a sync, a lock, a size, a close) first writes it
// as it came. The header is never held past the page that follows it in the same frame, so no
// reader can be pointed at a frame that is not in the file, and the bytes in the file are the
// same as without this layer.
constexpr int kFrameHeader = 24;

sqlite3_vfs* g_real = nullptr;

struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
  bool held;
  sqlite3_int64 held_at;
  unsigned char header[kFrameHeader];
  unsigned char* joined;  // header and page, for the one write
  int joined_size;
};

LogFile* as_log(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }

int release(LogFile* p) {
  if (!p->held) return SQLITE_OK;
  p->held = false;
  return p->real->pMethods->xWrite(p->real, p->header, kFrameHeader, p->held_at);
}

int x_close(sqlite3_file* f) {
  LogFile* p = as_log(f);
  int rc = release(p);
  int closed = p->real->pMethods ? p->real->pMethods->xClose(p->real) : SQLITE_OK;
  std::free(p->joined);
  p->joined = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  LogFile* p = as_log(f);
  if (int rc = release(p); rc != SQLITE_OK) return rc;
  return p->real->pMethods->xRead(p->real, out, n, at);
}

int x_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
  LogFile* p = as_log(f);
  if (p->held && at == p->held_at + kFrameHeader) {
    if (p->joined_size < kFrameHeader + n) {
      auto* grown = static_cast<unsigned char*>(std::realloc(p->joined, static_cast<std::size_t>(kFrameHeader + n)));
      if (!grown) {
        if (int rc = release(p); rc != SQLITE_OK) return rc;
        return p->real->pMethods->xWrite(p->real, data, n, at);
      }
      p->joined = grown;
      p->joined_size = kFrameHeader + n;
    }
    std::memcpy(p->joined, p->header, kFrameHeader);
    std::memcpy(p->joined + kFrameHeader, data, static_cast<std::size_t>(n));
    p->held = false;
    return p->real->pMethods->xWrite(p->real, p->joined, kFrameHeader + n, p->held_at);
  }
  if (int rc = release(p); rc != SQLITE_OK) return rc;
  if (p->log && n == kFrameHeader) {
    std::memcpy(p->header, data, kFrameHeader);
    p->held_at = at;
    p->held = true;
    return SQLITE_OK;
  }
  return p->real->pMethods->xWrite(p->real, data, n, at);
}

// Every other call writes a held header first, then is passed on as it is.
#define TV_PASS(call)                                     \
  LogFile* p = as_log(f);                                 \
  if (int rc = release(p); rc != SQLITE_OK) return rc;    \
  return p->real->pMethods->call

int x_truncate(sqlite3_file* f, sqlite3_int64 size) { TV_PASS(xTruncate(p->real, size)); }
int x_sync(sqlite3_file* f, int flags) { TV_PASS(xSync(p->real, flags)); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { TV_PASS(xFileSize(p->real, size)); }
int x_lock(sqlite3_file* f, int level) { TV_PASS(xLock(p->real, level)); }
int x_unlock(sqlite3_file* f, int level) { TV_PASS(xUnlock(p->real, level)); }
int x_check_reserved(sqlite3_file* f, int* out) { TV_PASS(xCheckReservedLock(p->real, out)); }
int x_file_control(sqlite3_file* f, int op, void* arg) { TV_PASS(xFileControl(p->real, op, arg)); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  TV_PASS(xShmMap(p->real, region, size, extend, out));
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) { TV_PASS(xShmLock(p->real, offset, n, flags)); }
int x_shm_unmap(sqlite3_file* f, int remove) { TV_PASS(xShmUnmap(p->real, remove)); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { TV_PASS(xFetch(p->real, at, n, out)); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) { TV_PASS(xUnfetch(p->real, at, page)); }
#undef TV_PASS

int x_sector_size(sqlite3_file* f) { return as_log(f)->real->pMethods->xSectorSize(as_log(f)->real); }
int x_device(sqlite3_file* f) {
  return as_log(f)->real->pMethods->xDeviceCharacteristics(as_log(f)->real);
}
void x_shm_barrier(sqlite3_file* f) {
  LogFile* p = as_log(f);
  (void)release(p);
  p->real->pMethods->xShmBarrier(p->real);
}

// One table per version of the real file's methods, so that SQLite asks this layer only for what
// the file below it has.
sqlite3_io_methods g_methods[3];

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  LogFile* p = as_log(f);
  p->real = reinterpret_cast<sqlite3_file*>(p + 1);
  p->log = (flags & SQLITE_OPEN_WAL) != 0;
  p->held = false;
  p->held_at = 0;
  p->joined = nullptr;
  p->joined_size = 0;
  p->base.pMethods = nullptr;
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  int rc = real->xOpen(real, name, p->real, flags, out_flags);
  if (const sqlite3_io_methods* m = p->real->pMethods) {
    p->base.pMethods = &g_methods[m->iVersion >= 3 ? 2 : (m->iVersion == 2 ? 1 : 0)];
  }
  return rc;
}

sqlite3_vfs g_vfs;

sqlite3_vfs* real_of(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

bool vfs_make() {
  g_real = sqlite3_vfs_find(nullptr);
  if (!g_real || g_real->iVersion < 2) return false;
  sqlite3_io_methods m{};
  m.xClose = x_close;
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xCheckReservedLock = x_check_reserved;
  m.xFileControl = x_file_control;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device;
  m.iVersion = 1;
  g_methods[0] = m;
  m.xShmMap = x_shm_map;
  m.xShmLock = x_shm_lock;
  m.xShmBarrier = x_shm_barrier;
  m.xShmUnmap = x_shm_unmap;
  m.iVersion = 2;
  g_methods[1] = m;
  m.xFetch = x_fetch;
  m.xUnfetch = x_unfetch;
  m.iVersion = 3;
  g_methods[2] = m;

  g_vfs = sqlite3_vfs{};
  g_vfs.iVersion = 2;
  g_vfs.szOsFile = static_cast<int>(sizeof(LogFile)) + g_real->szOsFile;
  g_vfs.mxPathname = g_real->mxPathname;
  g_vfs.zName = "torvelle-log";
  g_vfs.pAppData = g_real;
  g_vfs.xOpen = x_open;
  g_vfs.xDelete = [](sqlite3_vfs* v, const char* name, int sync) { return real_of(v)->xDelete(real_of(v), name, sync); };
  g_vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
    return real_of(v)->xAccess(real_of(v), name, flags, out);
  };
  g_vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
    return real_of(v)->xFullPathname(real_of(v), name, n, out);
  };
  g_vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) { return real_of(v)->xDlOpen(real_of(v), name); };
  g_vfs.xDlError = [](sqlite3_vfs* v, int n, char* out) { real_of(v)->xDlError(real_of(v), n, out); };
  g_vfs.xDlSym = [](sqlite3_vfs* v, void* h, const char* sym) { return real_of(v)->xDlSym(real_of(v), h, sym); };
  g_vfs.xDlClose = [](sqlite3_vfs* v, void* h) { real_of(v)->xDlClose(real_of(v), h); };
  g_vfs.xRandomness = [](sqlite3_vfs* v, int n, char* out) { return real_of(v)->xRandomness(real_of(v), n, out); };
  g_vfs.xSleep = [](sqlite3_vfs* v, int us) { return real_of(v)->xSleep(real_of(v), us); };
  g_vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) { return real_of(v)->xCurrentTime(real_of(v), out); };
  g_vfs.xGetLastError = [](sqlite3_vfs* v, int n, char* out) { return real_of(v)->xGetLastError(real_of(v), n, out); };
  g_vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
    return real_of(v)->xCurrentTimeInt64(real_of(v), out);
  };
  return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
}

}  // namespace

const char* log_writes_vfs_name() {
  static std::once_flag once;
  static bool made = false;
  std::call_once(once, [] { made = vfs_make(); });
  return made ? g_vfs.zName : nullptr;
}

}  // namespace torvelle::store
