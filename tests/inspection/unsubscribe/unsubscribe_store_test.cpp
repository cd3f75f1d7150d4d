// message_unsubscribe_store against a migrated profile database.
#include <string>

#include <gtest/gtest.h>

#include "inspection/unsubscribe/unsubscribe_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::unsubscribe {
namespace {

// Gives each test a fresh database with a single message, number 7, to which unsubscribe rows can
// be attached.
class UnsubscribeStore : public ::testing::Test {
 protected:
  // Set up here and not in a constructor because ASSERT_TRUE needs a void function; a failure here
  // keeps the test body from running.
  void SetUp() override {
    auto conn = torvelle::test::open_new_store(dir_ / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    conn_ = std::move(conn).value();
    ASSERT_TRUE(conn_.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (1, 'A', 'a@x.example', 'a', 'h', 993, 'tls', 'h', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX');"
        "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, "
        "body_text, body_html) VALUES (7, 1, 1, 's', 'n', 'a@b', '', 0, '', '', '')"));
  }

  // Puts the whole table in one string, each row as "id|links|post;". A failed query gives
  // "error", which matches no expected value.
  std::string rows() {
    auto all = store::query_all<std::tuple<std::int64_t, std::string, std::string>>(
        conn_, "SELECT message_id, links, post FROM message_unsubscribe ORDER BY 1");
    std::string out;
    if (!all) return "error";
    for (const auto& [id, links, post] : *all) out += std::to_string(id) + "|" + links + "|" + post + ";";
    return out;
  }

  // Declared before conn_, so the connection is destroyed before the directory object.
  test::TempDir dir_;
  store::Connection conn_;
};

TEST_F(UnsubscribeStore, WritesReplacesOrSkips) {
  // Without headers, and with the last argument false, no row is written.
  ASSERT_TRUE(message_unsubscribe_store(conn_, 7, std::nullopt, false));
  EXPECT_EQ(rows(), "");
  // Headers are written even though the last argument is false.
  ASSERT_TRUE(message_unsubscribe_store(conn_, 7, mime::UnsubscribeHeaders{"<mailto:x@y>", "List-Unsubscribe=One-Click"}, false));
  EXPECT_EQ(rows(), "7|<mailto:x@y>|List-Unsubscribe=One-Click;");
  // With true, missing headers replace the earlier row by one with empty texts instead of deleting
  // it.
  ASSERT_TRUE(message_unsubscribe_store(conn_, 7, std::nullopt, true));
  EXPECT_EQ(rows(), "7||;");
}

TEST_F(UnsubscribeStore, DatabaseErrorReturned) {
  // No such message: the foreign key refuses the row and the error comes back unchanged.
  Status s = message_unsubscribe_store(conn_, 99, std::nullopt, true);
  // Stops here on success, since the next line reads the error.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Db);
  EXPECT_EQ(rows(), "");
}

}  // namespace
}  // namespace torvelle::unsubscribe
