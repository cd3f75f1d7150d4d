// The store's connections write each log frame in one call (store/log_writes.cpp). What must hold:
// the log in the file is a valid log frame by frame, so a copy of the database and its log taken
// while the writer still has them open recovers every committed transaction, a second connection
// reads the frames as they are committed, and files that are not logs (a rollback journal)
// still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/sqlite.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

constexpr int kCommits = 60;

// Commits of one to a few dozen pages, with rows changed again in later commits so pages go
// into the log more than once.
void write_commits(Connection& conn, Connection& reader) {
  ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, data BLOB); CREATE INDEX t_k ON t (k)")
                  .ok());
  for (int i = 0; i < kCommits; ++i) {
    ASSERT_TRUE(conn.exec("BEGIN").ok());
    ASSERT_TRUE(execute(conn, "INSERT INTO t (k, data) VALUES (?1, randomblob(?2))", (i * 7919) % 1000,
                        (i % 9) * 3000 + 10)
                    .ok());
    ASSERT_TRUE(execute(conn, "UPDATE t SET k = k + 1 WHERE id % 5 = ?1", i % 5).ok());
    ASSERT_TRUE(conn.exec("COMMIT").ok());
    // Another connection sees each commit whole as soon as it is made.
    EXPECT_EQ(query_one<std::int64_t>(reader, "SELECT count(*) FROM t").value_or(-1), i + 1);
  }
}

std::string digest(Connection& conn) {
  return query_one<std::string>(conn, "SELECT group_concat(id || ':' || k || ':' || hex(data), ',') FROM t")
      .value_or("failed");
}

TEST(LogWrites, ALogCopiedWhileOpenRecoversEveryCommitAndReadersSeeThemAsMade) {
  test::TempDir dir("torvelle-log-writes");
  const auto path = dir / "quillmar.db";
  auto conn = Connection::open(path);
  ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0").ok());
  auto reader = Connection::open(path);
  ASSERT_TRUE(reader.ok());
  write_commits(*conn, *reader);
  const std::string written = digest(*conn);
  EXPECT_EQ(digest(*reader), written);

  // Nothing was copied into the database, so every commit lives only in the log.
  ASSERT_GT(std::filesystem::file_size(dir / "quillmar.db-wal"), 0u);
  const auto copy = dir / "copy";
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(path, copy / "quillmar.db");
  std::filesystem::copy_file(dir / "quillmar.db-wal", copy / "quillmar.db-wal");
  auto recovered = Connection::open(copy / "quillmar.db");
  ASSERT_TRUE(recovered.ok());
  EXPECT_EQ(query_one<std::string>(*recovered, "PRAGMA integrity_check").value_or("failed"), "ok");
  EXPECT_EQ(query_one<std::int64_t>(*recovered, "SELECT count(*) FROM t").value_or(-1), kCommits);
  EXPECT_EQ(digest(*recovered), written);
}

TEST(LogWrites, ARollbackJournalDatabaseWritesAndReopens) {
  test::TempDir dir("torvelle-log-writes");
  const auto path = dir / "plain.db";
  std::string written;
  {
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode = DELETE").ok());
    auto reader = Connection::open(path);
    ASSERT_TRUE(reader.ok());
    write_commits(*conn, *reader);
    written = digest(*conn);
  }
  auto again = Connection::open(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(query_one<std::string>(*again, "PRAGMA integrity_check").value_or("failed"), "ok");
  EXPECT_EQ(digest(*again), written);
}

}  // namespace
}  // namespace torvelle::store
