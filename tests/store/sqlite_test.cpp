// The SQLite layer: typed binding and reading, errors as values, the statement cache, the
// transaction guard and the guard that defers the log's sync.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/log_sync.h"
#include "store/sqlite.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

using test::must_exec;

// One column per storage class, plus a UNIQUE column for provoking constraint errors. id is an
// alias of the rowid, so SQLite assigns it when an insert leaves it out.
Connection memory_db() {
  auto c = Connection::open_memory();
  EXPECT_TRUE(c.ok());
  Connection conn = std::move(c).value();
  must_exec(conn, "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, u TEXT UNIQUE)");
  return conn;
}

// Writes two rows through one prepared statement and reads them back as tuples. The values are
// ones a careless binding would damage: an integer beyond 32 bits, a text with a NUL inside, a
// blob with a zero byte, and an empty blob.
TEST(Sqlite, BoundValuesComeBackWithTheirTypes) {
  Connection conn = memory_db();
  const std::string with_nul("a\0b", 3);
  const std::vector<std::byte> bytes = {std::byte{0}, std::byte{0xff}, std::byte{7}};
  auto ins = conn.prepare("INSERT INTO t (i, r, s, b) VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(ins.ok());
  ins->bind_all(std::int64_t{-9'000'000'000}, 2.5, with_nul, Blob(bytes));
  EXPECT_EQ(ins->run().value(), 1);
  const std::int64_t first = conn.last_insert_rowid();

  // The statement is used again after run() without an explicit reset. All four parameters are
  // bound anew, so nothing of the first row carries over. An empty optional and kNull both have to
  // arrive as NULL.
  ins->bind(1, std::optional<int>()).bind(2, kNull).bind(3, "zażółć").bind(4, Blob());
  ASSERT_TRUE(ins->run().ok());

  using Row = std::tuple<std::optional<std::int64_t>, std::optional<double>, std::string, std::vector<std::byte>>;
  auto rows = query_all<Row>(conn, "SELECT i, r, s, b FROM t ORDER BY id");
  ASSERT_TRUE(rows.ok()) << error_debug(rows.error());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], Row(-9'000'000'000, 2.5, with_nul, bytes));
  EXPECT_EQ((*rows)[1], Row(std::nullopt, std::nullopt, "zażółć", {}));
  // typeof tells an empty blob from NULL, which reading into a vector alone might not. The second
  // row's id is first + 1 because SQLite picks the largest rowid plus one.
  EXPECT_EQ(query_one<std::string>(conn, "SELECT typeof(b) FROM t WHERE id = ?1", first + 1).value(), "blob");
}

TEST(Sqlite, NamedParametersAndIntegerKinds) {
  Connection conn = memory_db();
  // SQLite numbers parameters in order of appearance, so :a, @b and $c take 1 to 3 and ?4 names
  // its own index. Names are bound with their leading character included.
  auto st = conn.prepare("SELECT :a + @b + $c, ?4");
  ASSERT_TRUE(st.ok());
  st->bind(":a", 1).bind("@b", std::uint32_t{4'000'000'000}).bind("$c", true).bind(4, std::optional<std::string>("x"));
  ASSERT_TRUE(st->step().value());
  // 1 + 4000000000 + 1, with true bound as 1. The unsigned value is above the signed 32-bit
  // maximum, so it must be widened to 64 bits rather than wrapped to a negative number.
  EXPECT_EQ(st->column_int64(0), 4'000'000'002);
  EXPECT_EQ(st->get<std::string>(1).value(), "x");
}

// bind() returns the statement for chaining and so has no result to check. A failed bind is
// remembered and handed out by the next step(), which must not run the query with a parameter
// missing.
TEST(Sqlite, BindFailuresSurfaceAtStep) {
  Connection conn = memory_db();
  struct Case {
    const char* name;
    void (*bind)(Statement&);
  } cases[] = {
      {"index out of range", [](Statement& s) { s.bind(3, 1); }},
      {"unknown name", [](Statement& s) { s.bind(":nope", 1); }},
      {"unsigned above the signed range", [](Statement& s) { s.bind(1, std::numeric_limits<std::uint64_t>::max()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two parameters, so index 3 is just past the end. The third case uses a valid index but a
    // value of 2^64 - 1, which no signed 64-bit column can hold; it reports the same SQLITE_RANGE.
    auto st = conn.prepare("SELECT ?1, ?2");
    ASSERT_TRUE(st.ok());
    c.bind(*st);
    auto r = st->step();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Db);
    EXPECT_EQ(r.error().db_code(), SQLITE_RANGE);
  }
}

// One row offers NULL, text, integer and real, and get<T>() is tried across them. Only lossless
// reads pass: the integer 7 may be read as double, int or bool, but 1.5 is refused as an integer
// and 7 as a string. NULL needs an optional target.
TEST(Sqlite, CheckedReadsRefuseNullAndForeignStorageClasses) {
  Connection conn = memory_db();
  auto st = conn.prepare("SELECT NULL, 'text', 7, 1.5");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->get<std::int64_t>(0).error().db_code(), AppError::kWrongType);
  EXPECT_EQ(st->get<std::string>(0).error().db_code(), AppError::kWrongType);
  EXPECT_EQ(st->get<std::int64_t>(1).error().db_code(), AppError::kWrongType);
  EXPECT_EQ(st->get<std::string>(2).error().db_code(), AppError::kWrongType);
  EXPECT_EQ(st->get<std::int64_t>(3).error().db_code(), AppError::kWrongType);
  EXPECT_FALSE(st->get<std::optional<std::int64_t>>(0).value().has_value());
  EXPECT_EQ(st->get<double>(2).value(), 7.0);
  EXPECT_TRUE(st->get<bool>(2).value());
  EXPECT_EQ(st->get<int>(2).value(), 7);
  // The unchecked reads follow SQLite's conversions.
  EXPECT_EQ(st->column_int64(0), 0);
  EXPECT_EQ(st->column_text(2), "7");
}

// For a query without rows, query_one returns the error kNoRow while query_optional succeeds with
// an empty optional. Callers that treat absence as normal need the second form.
TEST(Sqlite, QueryHelpersTellNoRowApartFromNone) {
  Connection conn = memory_db();
  must_exec(conn, "INSERT INTO t (id, s) VALUES (1, 'one'), (2, 'two')");
  EXPECT_EQ(query_one<std::string>(conn, "SELECT s FROM t WHERE id = ?1", 2).value(), "two");
  auto none = query_one<std::string>(conn, "SELECT s FROM t WHERE id = ?1", 3);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().db_code(), AppError::kNoRow);
  EXPECT_FALSE(query_optional<std::string>(conn, "SELECT s FROM t WHERE id = ?1", 3).value().has_value());
  EXPECT_EQ(query_optional<std::string>(conn, "SELECT s FROM t WHERE id = ?1", 1).value(), "one");
  // There is no WHERE clause, so both rows are updated, and the count returned by execute() agrees
  // with changes() on the connection.
  EXPECT_EQ(execute(conn, "UPDATE t SET i = ?1", 5).value(), 2);
  EXPECT_EQ(conn.changes(), 2);
  auto pairs = query_all<std::tuple<std::int64_t, std::string>>(conn, "SELECT id, s FROM t ORDER BY id DESC");
  ASSERT_TRUE(pairs.ok());
  EXPECT_EQ(*pairs, (std::vector<std::tuple<std::int64_t, std::string>>{{2, "two"}, {1, "one"}}));
}

TEST(Sqlite, FailuresCarrySqlitesExtendedCodeAndMessage) {
  Connection conn = memory_db();
  must_exec(conn, "INSERT INTO t (u) VALUES ('x')");
  auto dup = execute(conn, "INSERT INTO t (u) VALUES (?1)", "x");
  ASSERT_FALSE(dup.ok());
  // The extended code names the kind of constraint; the primary code would be the general
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(dup.error().db_code(), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: t.u");

  // exec() accepts several statements in one text. The first succeeds, and the error reported must
  // be that of the second.
  auto bad = conn.exec("INSERT INTO t (u) VALUES ('y'); INSERT INTO nowhere VALUES (1);");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().db_code(), SQLITE_ERROR);
  EXPECT_EQ(bad.error().text(), "no such table: nowhere");

  struct {
    const char* sql;
    const char* why;
  } refused[] = {{"SELECT 1; SELECT 2", "two statements"}, {"  -- nothing\n", "no statement"}, {"SELEC 1", "syntax"}};
  // prepare() takes exactly one statement, so a second statement or a text holding only a comment
  // is an error. Whitespace and comments after the statement are allowed, as the next check shows.
  for (const auto& r : refused) EXPECT_FALSE(conn.prepare(r.sql).ok()) << r.why;
  EXPECT_TRUE(conn.prepare("SELECT 1; -- trailing comment\n  ").ok());
}

// A handle from prepare_cached() has its statement to itself while it lives and gives it back to
// the cache when it is destroyed. The blocks below end those lifetimes on purpose, so the checks
// after them see what the cache kept.
TEST(Sqlite, CachedStatementsAreReusedResetAndNeverShared) {
  Connection conn = memory_db();
  must_exec(conn, "INSERT INTO t (id, s) VALUES (1, 'one'), (2, 'two')");
  const char* sql = "SELECT s FROM t WHERE id = ?1";
  {
    auto a = conn.prepare_cached(sql);
    ASSERT_TRUE(a.ok());
    a->bind(1, 1);
    ASSERT_TRUE(a->step().value());
    // A nested use of the same text while the first is mid-step gets its own statement.
    auto b = conn.prepare_cached(sql);
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a->raw(), b->raw());
    b->bind(1, 2);
    ASSERT_TRUE(b->step().value());
    EXPECT_EQ(b->column_text(0), "two");
    // Read after b has stepped: a still stands on its own row, which would not hold if both
    // handles shared one statement.
    EXPECT_EQ(a->column_text(0), "one");
  }
  // Two statements existed for this text, yet the cache keeps one per text.
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  sqlite3_stmt* first = nullptr;
  {
    auto a = conn.prepare_cached(sql);
    // The pointer outlives its handle but is only compared later, never used to run anything.
    first = a->raw();
    // Bindings of the previous user were cleared: ?1 is NULL.
    EXPECT_FALSE(a->step().value());
  }
  // Must come before the loop below, whose many other texts may push this statement out of the
  // cache.
  EXPECT_EQ(conn.prepare_cached(sql)->raw(), first);

  // Each number makes a different SQL text, so 100 entries compete for the cache and its size must
  // stay within the capacity.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(query_one<int>(conn, "SELECT " + std::to_string(i)).ok());
  EXPECT_LE(conn.cached_statement_count(), Connection::kStatementCacheCapacity);
}

// Walks the guard through its endings: dropped without commit, committed, and rolled back by hand.
// The row counts, 0 and then 1, show which inserts survived.
TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Connection conn = memory_db();
  {
    auto tx = begin_transaction(conn);
    ASSERT_TRUE(tx.ok());
    must_exec(conn, "INSERT INTO t (id) VALUES (1)");
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(query_one<int>(conn, "SELECT count(*) FROM t").value(), 0);
  {
    auto tx = begin_immediate(conn);
    ASSERT_TRUE(tx.ok());
    must_exec(conn, "INSERT INTO t (id) VALUES (2)");
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(tx->active());
    // The first commit ended the transaction, so a second one returns an error instead of passing
    // silently.
    EXPECT_FALSE(tx->commit().ok());
  }
  EXPECT_EQ(query_one<int>(conn, "SELECT count(*) FROM t").value(), 1);
  // Nesting is refused by SQLite and reported, and leaves the outer transaction alone.
  auto outer = begin_transaction(conn);
  ASSERT_TRUE(outer.ok());
  // The failed begin must not leave behind a guard that rolls back on destruction, or it would end
  // the outer transaction too.
  EXPECT_FALSE(begin_transaction(conn).ok());
  EXPECT_TRUE(conn.in_transaction());
  ASSERT_TRUE(outer->rollback().ok());
  EXPECT_FALSE(conn.in_transaction());
}

// Another connection holds the write lock when a transaction that reads first begins. Its write
// must wait for the lock like any other (the busy handler here lets the holder commit on the first
// call) instead of failing at once with SQLITE_BUSY, and it sees the holder's row.
TEST(Sqlite, ATransactionThatReadsFirstWaitsForAnotherConnectionsWriteLock) {
  // A file is needed because two plain in-memory connections would each have a database of their
  // own and never meet on a lock.
  torvelle::test::TempDir dir("torvelle-sqlite");
  auto ours = Connection::open(dir / "p.db");
  ASSERT_TRUE(ours.ok());
  // In WAL mode a reader is not blocked by the writer, so a plain read would go ahead on the old
  // snapshot while the other connection holds the lock. That is the situation under test.
  must_exec(*ours, "PRAGMA journal_mode = WAL");
  must_exec(*ours, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
  auto other = Connection::open(dir / "p.db", false);
  ASSERT_TRUE(other.ok());
  // BEGIN IMMEDIATE takes the write lock at once, and the row stays invisible to the first
  // connection until the handler commits it.
  must_exec(*other, "BEGIN IMMEDIATE; INSERT INTO t (id) VALUES (1)");

  struct Holder {
    Connection* conn;
    // Counts the handler's calls, both to commit only on the first and to let the test check how
    // often it had to wait.
    int calls = 0;
  } holder{&*other};
  sqlite3_busy_handler(
      ours->raw(),
      [](void* p, int) {
        auto* h = static_cast<Holder*>(p);
        if (h->calls++ == 0) must_exec(*h->conn, "COMMIT");
        // Nonzero tells SQLite to try the lock again, zero to give up with SQLITE_BUSY. The limit
        // of 50 keeps the test from spinning forever if the lock is never released.
        return h->calls < 50 ? 1 : 0;
      },
      &holder);
  {
    auto tx = begin_transaction(*ours);
    ASSERT_TRUE(tx.ok()) << error_debug(tx.error());
    // A count of 1 shows that the wait happened before this read. A snapshot taken earlier would
    // give 0, and a write from a snapshot that has gone stale is refused without the busy handler
    // being asked.
    EXPECT_EQ(query_one<int>(*ours, "SELECT count(*) FROM t").value(), 1);
    auto wrote = execute(*ours, "INSERT INTO t (id) VALUES (2)");
    ASSERT_TRUE(wrote.ok()) << error_debug(wrote.error());
    ASSERT_TRUE(tx->commit().ok());
  }
  // One wait for the whole transaction: once the lock was obtained, neither the insert nor the
  // commit had to ask again.
  EXPECT_EQ(holder.calls, 1);
  EXPECT_EQ(query_one<int>(*ours, "SELECT count(*) FROM t").value(), 2);
}

TEST(Sqlite, AMovedConnectionKeepsItsCache) {
  Connection conn = memory_db();
  // Puts one statement in the cache before the move, which the count of 1 afterwards relies on.
  ASSERT_TRUE(query_one<int>(conn, "SELECT count(*) FROM t").ok());
  Connection moved = std::move(conn);
  EXPECT_FALSE(conn.is_open());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  EXPECT_EQ(moved.cached_statement_count(), 1u);
  EXPECT_EQ(query_one<int>(moved, "SELECT count(*) FROM t").value(), 0);
}

// Only a connection with a write-ahead log is relaxed, and only from a stricter setting; whatever
// the connection had comes back, at end() or when the guard is dropped, so the writes made without
// it are synced as before.
TEST(Sqlite, ADeferredLogSyncGivesTheConnectionItsSettingBack) {
  // level is the synchronous setting before the guard and during the value expected while it is
  // held. In WAL mode 2 and 3 drop to 1, and 1 stays. 0 also stays, since raising it would make
  // the connection stricter. With a DELETE journal 2 is left alone.
  struct Case {
    const char* journal;
    int level;
    int during;
  } cases[] = {{"WAL", 2, 1}, {"WAL", 3, 1}, {"WAL", 1, 1}, {"WAL", 0, 0}, {"DELETE", 2, 2}};
  torvelle::test::TempDir dir("torvelle-sqlite");
  int n = 0;
  for (const Case& c : cases) {
    // Every case runs twice, once ended by hand and once left to the destructor, and n gives each
    // of the ten runs a fresh database file.
    for (const bool dropped : {false, true}) {
      SCOPED_TRACE(std::string(c.journal) + " at " + std::to_string(c.level) + (dropped ? ", dropped" : ", ended"));
      auto opened = Connection::open(dir / ("d" + std::to_string(n++) + ".db"));
      ASSERT_TRUE(opened.ok());
      Connection& conn = *opened;
      // The journal mode has to be set before begin(), whose choice depends on it. These are files
      // because an in-memory database cannot use WAL.
      must_exec(conn, "PRAGMA journal_mode = " + std::string(c.journal));
      must_exec(conn, "PRAGMA synchronous = " + std::to_string(c.level));
      must_exec(conn, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
      {
        auto deferred = LogSyncDeferred::begin(conn);
        ASSERT_TRUE(deferred.ok()) << error_debug(deferred.error());
        EXPECT_EQ(query_one<int>(conn, "PRAGMA synchronous").value(), c.during);
        must_exec(conn, "INSERT INTO t DEFAULT VALUES");
        if (!dropped) {
          EXPECT_TRUE(deferred->end().ok());
          // A second end() must succeed and change nothing, and the destructor that follows must
          // also leave the restored level as it is.
          EXPECT_TRUE(deferred->end().ok());
        }
      }
      // Read outside the block, when both ways of ending are complete. The row written under the
      // relaxed setting must still be there.
      EXPECT_EQ(query_one<int>(conn, "PRAGMA synchronous").value(), c.level);
      EXPECT_EQ(query_one<int>(conn, "SELECT count(*) FROM t").value(), 1);
    }
  }
}

}  // namespace
}  // namespace torvelle::store
