// The write-ahead log's frames reach the file gathered, in a few writes per commit, and nothing
// about what a reader sees changes: every commit is whole for another connection (one that does
// not gather) the moment it returns, including transactions that spill pages early and write
// them again, rolled back ones followed by another writer's commit, and runs longer than one
// gathered write. A copy of the files taken between commits (a crash) recovers every commit. A
// commit whose gathered write fails reports the failure and leaves nothing visible.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "store/sqlite.h"
#include "store/wal_gather.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

// A second connection through the system's own VFS, as another process or an older version has.
struct PlainReader {
  sqlite3* db = nullptr;
  explicit PlainReader(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
  }
  ~PlainReader() { sqlite3_close_v2(db); }
  std::string text(const char* sql) const {
    sqlite3_stmt* st = nullptr;
    std::string out = "error";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "null";
    }
    sqlite3_finalize(st);
    return out;
  }
  int exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

std::string figures(Connection& conn) {
  return query_one<std::string>(conn, "SELECT count(*) || '/' || coalesce(sum(length(data)), 0) FROM t")
      .value_or("error");
}
const char* kFigures = "SELECT count(*) || '/' || coalesce(sum(length(data)), 0) FROM t";

TEST(WalGather, EveryCommitIsWholeForAnotherConnectionAndSurvivesACrash) {
  torvelle::test::TempDir dir("torvelle-gather");
  auto conn = Connection::open(dir / "g.db");
  ASSERT_TRUE(conn.ok());
  // A small cache, so the large transactions spill pages into the log before their commit and
  // write some of them again.
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA cache_size = 20; PRAGMA wal_autocheckpoint = 0;"
                         "CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB); CREATE INDEX t_len ON t (length(data))")
                  .ok());
  PlainReader reader(dir / "g.db");

  struct Step {
    const char* what;
    const char* sql;
  };
  const Step steps[] = {
      {"one small row, a transaction of one frame", "INSERT INTO t (data) VALUES (x'01')"},
      {"a few pages", "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 5) INSERT INTO t (data) SELECT randomblob(3000) FROM k"},
      {"more than one gathered write", "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 200) INSERT INTO t (data) SELECT randomblob(1000) FROM k"},
      {"a transaction that spills and rewrites",
       "BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 400) INSERT INTO t (data) SELECT randomblob(500) FROM k; "
       "UPDATE t SET data = randomblob(600) WHERE id % 3 = 0; INSERT INTO t (data) VALUES (randomblob(9000)); COMMIT"},
      {"an update of every row", "UPDATE t SET data = data || x'02'"},
      {"a delete", "DELETE FROM t WHERE id % 5 = 0"},
  };
  int copy = 0;
  for (const Step& s : steps) {
    ASSERT_TRUE(conn->exec(s.sql).ok()) << s.what;
    EXPECT_EQ(reader.text(kFigures), figures(*conn)) << s.what;
    EXPECT_EQ(reader.text("PRAGMA quick_check"), "ok") << s.what;
    // The files as a crash leaves them: a fresh open recovers the log from its frames alone.
    const auto crashed = dir / ("crash" + std::to_string(++copy));
    std::filesystem::create_directories(crashed);
    std::filesystem::copy_file(dir / "g.db", crashed / "g.db");
    std::filesystem::copy_file(dir / "g.db-wal", crashed / "g.db-wal");
    PlainReader recovered(crashed / "g.db");
    EXPECT_EQ(recovered.text(kFigures), figures(*conn)) << s.what;
    EXPECT_EQ(recovered.text("PRAGMA integrity_check"), "ok") << s.what;
  }

  // A transaction that spilled and rolled back, its last frames still gathered, then another
  // writer's commit over the same part of the log: the abandoned frames must not land on it.
  ASSERT_TRUE(conn->exec("BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300) "
                         "INSERT INTO t (data) SELECT randomblob(2000) FROM k")
                  .ok());
  ASSERT_TRUE(conn->exec("ROLLBACK").ok());
  ASSERT_EQ(reader.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 400) "
                        "INSERT INTO t (data) SELECT randomblob(2100) FROM k"),
            SQLITE_OK);
  EXPECT_EQ(figures(*conn), reader.text(kFigures));
  ASSERT_TRUE(conn->exec("INSERT INTO t (data) VALUES (randomblob(100))").ok());
  EXPECT_EQ(reader.text(kFigures), figures(*conn));
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
  conn->close();
  PlainReader reopened(dir / "g.db");
  EXPECT_EQ(reopened.text("PRAGMA integrity_check"), "ok");
}

TEST(WalGather, ACommitTakesAFewWritesInsteadOfTwoPerFrame) {
  torvelle::test::TempDir dir("torvelle-gather");
  auto conn = Connection::open(dir / "g.db");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)").ok());
  const auto before = wal_gather_log_writes();
  // About 100 pages: 200 writes without gathering, 7 pieces of 64 KiB with it.
  ASSERT_TRUE(conn->exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100) INSERT INTO t (data) SELECT randomblob(3900) FROM k").ok());
  const auto writes = wal_gather_log_writes() - before;
  EXPECT_GE(writes, 1u);
  EXPECT_LE(writes, 10u);
}

// The system's VFS with writes to log files failing while `fail_log_writes` is set.
std::atomic<bool> fail_log_writes{false};
sqlite3_vfs failing_vfs;
sqlite3_io_methods failing_methods;
const sqlite3_io_methods* unix_methods = nullptr;

int failing_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (fail_log_writes) return SQLITE_IOERR_WRITE;
  return unix_methods->xWrite(f, data, amount, offset);
}

int failing_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  sqlite3_vfs* unix = static_cast<sqlite3_vfs*>(vfs->pAppData);
  const int rc = unix->xOpen(unix, name, file, flags, out);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && file->pMethods) {
    unix_methods = file->pMethods;
    failing_methods = *file->pMethods;
    failing_methods.xWrite = failing_write;
    file->pMethods = &failing_methods;
  }
  return rc;
}

TEST(WalGather, AFailedGatheredWriteFailsTheCommitAndShowsNothing) {
  static const bool registered = [] {
    sqlite3_vfs* unix = sqlite3_vfs_find(nullptr);
    failing_vfs = *unix;
    failing_vfs.zName = "torvelle-failing-log";
    failing_vfs.pAppData = unix;
    failing_vfs.xOpen = failing_open;
    sqlite3_vfs_register(&failing_vfs, 0);
    return wal_gather_vfs_register("torvelle-gather-failing", &failing_vfs).ok();
  }();
  ASSERT_TRUE(registered);
  torvelle::test::TempDir dir("torvelle-gather");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "g.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            "torvelle-gather-failing"),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB);"
                             "INSERT INTO t (data) VALUES (randomblob(10))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  PlainReader reader(dir / "g.db");
  ASSERT_EQ(reader.text(kFigures), "1/10");

  // Fewer pages than one gathered write holds, so that only the commit writes to the log.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 8) INSERT INTO t (data) SELECT randomblob(3000) FROM k", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  fail_log_writes = true;
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  fail_log_writes = false;
  EXPECT_EQ(rc & 0xff, SQLITE_IOERR);
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  EXPECT_EQ(reader.text(kFigures), "1/10");
  EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");

  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (data) VALUES (randomblob(5))", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(reader.text(kFigures), "2/15");
  sqlite3_close_v2(db);
}

}  // namespace
}  // namespace torvelle::store
