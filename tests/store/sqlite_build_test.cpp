/*
 * Checks the SQLite library the tests are linked with, calling its C API directly, for the
 * version, threading mode, full-text and JSON features and the foreign key default.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

namespace {

TEST(SqliteBuild, LinkedVersionSupportsContentlessDelete) {
  // The number is major * 1000000 + minor * 1000 + patch, so 3043000 is 3.43.0, the first release
  // with contentless_delete.
  EXPECT_GE(sqlite3_libversion_number(), 3043000) << sqlite3_libversion();
  EXPECT_EQ(sqlite3_threadsafe(), 1);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  char* err = nullptr;
  // sqlite3_exec stops at the first statement that fails, so SQLITE_OK covers all four.
  int rc = sqlite3_exec(db,
                        "CREATE VIRTUAL TABLE t USING fts5(a, content='', contentless_delete=1,"
                        " tokenize='unicode61 remove_diacritics 2');"
                        "INSERT INTO t(rowid, a) VALUES (1, 'łódź');"
                        "DELETE FROM t WHERE rowid = 1;"
                        "SELECT json_extract('{\"a\":1}', '$.a');",
                        nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(SqliteBuild, ForeignKeysAreOffUntilTheStoreTurnsThemOn) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA foreign_keys", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The setting belongs to each connection, so every new one starts at 0 here.
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
