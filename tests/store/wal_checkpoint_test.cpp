// The write-ahead log of a profile database is copied back into the database file by a thread
// of its own: a writer that comes back for more and lets the thread catch up between its steps
// never copies inside a commit, the log starts again instead of growing, and what was written
// reads back whole. A database without a log gets no thread, and a writer still holding the
// checkpointer after its connection closed does not wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "store/sqlite.h"
#include "store/store.h"
#include "store/wal_checkpoint.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

constexpr int kPageSize = 4096;

// Commits of about ten pages each, as a sync batch makes them, with a writer's pause between
// steps as SyncStore::lock_after_waiters takes it.
void write_steps(Connection& conn, WalCheckpointer& log, int steps) {
  for (int i = 0; i < steps; ++i) {
    if (log.log_is_long()) log.wait_until_copied(std::chrono::hours(1));
    ASSERT_TRUE(execute(conn, "INSERT INTO t (data) VALUES (randomblob(10 * 4000))").ok());
  }
}

TEST(WalCheckpointer, TheLogIsCopiedOffTheWritersCommitsAndStartsAgain) {
  torvelle::test::TempDir dir("torvelle-wal");
  auto conn = open_store(dir / "quillmar.db");
  ASSERT_TRUE(conn.ok()) << error_debug(conn.error());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)").ok());
  auto log = conn->checkpointer();
  ASSERT_NE(log, nullptr);

  write_steps(*conn, *log, 4000);  // about 40,000 pages through the log
  EXPECT_EQ(log->inline_passes(), 0u);
  EXPECT_GT(log->background_passes(), 0u);
  // Without the log starting again it would hold every page written.
  const auto wal = std::filesystem::file_size(dir / "quillmar.db-wal");
  EXPECT_LT(wal, static_cast<std::uintmax_t>(WalCheckpointer::kForcePages + 200) * (kPageSize + 24));

  EXPECT_EQ(query_one<std::int64_t>(*conn, "SELECT count(*) FROM t WHERE length(data) = 40000").value_or(-1), 4000);
  conn->close();
  auto again = open_store(dir / "quillmar.db");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(query_one<std::string>(*again, "PRAGMA integrity_check").value_or("failed"), "ok");
  EXPECT_EQ(query_one<std::int64_t>(*again, "SELECT count(*) FROM t").value_or(-1), 4000);
}

TEST(WalCheckpointer, NoneWithoutALogAndNoWaitOnceTheConnectionClosed) {
  torvelle::test::TempDir dir("torvelle-wal");
  {
    auto plain = Connection::open(dir / "plain.db");
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(plain->exec("PRAGMA journal_mode = DELETE; CREATE TABLE t (x)").ok());
    ASSERT_TRUE(plain->checkpoint_in_background().ok());
    EXPECT_EQ(plain->checkpointer(), nullptr);
    EXPECT_TRUE(plain->exec("INSERT INTO t VALUES (1)").ok());
  }
  auto conn = open_store(dir / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB)").ok());
  auto log = conn->checkpointer();
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(execute(*conn, "INSERT INTO t (data) VALUES (randomblob(40000))").ok());
  conn->close();
  EXPECT_EQ(conn->checkpointer(), nullptr);
  EXPECT_FALSE(log->log_is_long());
  log->wait_until_copied(std::chrono::hours(1));  // returns at once: stopped with its connection
}

}  // namespace
}  // namespace torvelle::store
