// message_unsubscribe_store against an in-memory database with the real table shape.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "mime/unsubscribe_store.h"

namespace torvelle::mime {
namespace {

// Runs message_unsubscribe_store on a new SQLite database in memory for each test, so no test sees
// rows left by another. SetUp creates the table, the test stores through the same connection, and
// rows flattens the table into one string ordered by message id, which lets a single comparison
// check both content and row count.
class UnsubscribeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_,
                           "CREATE TABLE message_unsubscribe (message_id INTEGER PRIMARY KEY, "
                           "links TEXT NOT NULL, post TEXT NOT NULL DEFAULT '')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  std::string rows() {
    std::string out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT message_id, links, post FROM message_unsubscribe ORDER BY 1", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out += std::to_string(sqlite3_column_int64(st, 0)) + "|" +
             reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + "|" +
             reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) + ";";
    }
    // An open statement would make sqlite3_close in TearDown fail with SQLITE_BUSY.
    sqlite3_finalize(st);
    return out;
  }

  sqlite3* db_ = nullptr;
};

// With no headers the last argument decides: false leaves the table alone, true writes empty
// strings over the stored row.
TEST_F(UnsubscribeStore, WritesReplacesOrSkips) {
  ASSERT_TRUE(message_unsubscribe_store(db_, 7, std::nullopt, false));
  EXPECT_EQ(rows(), "");
  ASSERT_TRUE(message_unsubscribe_store(db_, 7, UnsubscribeHeaders{"<mailto:x@y>", "List-Unsubscribe=One-Click"}, false));
  EXPECT_EQ(rows(), "7|<mailto:x@y>|List-Unsubscribe=One-Click;");
  ASSERT_TRUE(message_unsubscribe_store(db_, 7, std::nullopt, true));
  EXPECT_EQ(rows(), "7||;");
}

TEST_F(UnsubscribeStore, DatabaseErrorReturned) {
  // Dropping the table makes the store's SQL fail on a working connection.
  sqlite3_exec(db_, "DROP TABLE message_unsubscribe", nullptr, nullptr, nullptr);
  Status s = message_unsubscribe_store(db_, 1, std::nullopt, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Db);
}

}  // namespace
}  // namespace torvelle::mime
