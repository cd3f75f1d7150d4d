// LogSyncDeferred: while alive, the commits of a connection leave the write-ahead log unsynced
// (synchronous = NORMAL); the setting the connection had comes back at end() or when the guard is
// dropped. For writes that are made again from elsewhere if a crash of the machine loses them:
// mail fetched from a server, which the next run fetches again, and merges of the full-text index,
// whose loss leaves the segments they merged. A sync of the log inside every such commit, made
// under the Store lock, held the lock for as long as the disk took: on a busy disk over 40 ms for
// a sync step of 4 ms of work, while every window command waited.
// Nothing is weakened for the other writes: what the relaxed commits wrote is on the disk at the
// log's next sync, which every checkpoint and every commit made without the guard performs, and a
// lost tail of the log leaves the database as the last synced commit left it (write-ahead logging
// never tears a commit). A connection without a write-ahead log is left as it is: there a commit
// that skips its sync may be torn.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::store {

class [[nodiscard]] LogSyncDeferred {
 public:
  static Result<LogSyncDeferred> begin(Connection& conn) {
    const std::string mode = TV_TRY(query_one<std::string>(conn, "PRAGMA journal_mode"));
    if (mode != "wal") return LogSyncDeferred(nullptr, 0);
    const std::int64_t level = TV_TRY(query_one<std::int64_t>(conn, "PRAGMA synchronous"));
    if (level <= 1) return LogSyncDeferred(nullptr, 0);  // NORMAL or OFF already: nothing to defer
    TV_TRY(conn.exec("PRAGMA synchronous = NORMAL"));
    return LogSyncDeferred(&conn, level);
  }

  LogSyncDeferred(LogSyncDeferred&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), restore_(o.restore_) {}
  LogSyncDeferred& operator=(LogSyncDeferred&&) = delete;
  LogSyncDeferred(const LogSyncDeferred&) = delete;
  LogSyncDeferred& operator=(const LogSyncDeferred&) = delete;
  ~LogSyncDeferred() { (void)end(); }

  // Gives the connection its own setting back; later calls do nothing.
  Status end() {
    Connection* c = std::exchange(conn_, nullptr);
    if (c == nullptr || !c->is_open()) return {};
    return c->exec("PRAGMA synchronous = " + std::to_string(restore_));
  }

 private:
  LogSyncDeferred(Connection* conn, std::int64_t restore) : conn_(conn), restore_(restore) {}
  Connection* conn_;  // none when nothing was changed
  std::int64_t restore_;
};

}  // namespace torvelle::store
