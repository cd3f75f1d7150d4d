// The body-storage limit: the setting's readings, pruning oldest first down to 90 % while open
// tickets, local-only rows, placeholders and the kept message stay, and the search index losing
// a dropped body.
#include "sync/body_limit.h"

#include <gtest/gtest.h>

#include "store/settings.h"
#include "store/sqlite.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

// Checks how the body-storage limit is read, how much room it leaves and which stored bodies a
// prune gives up. Each test gets a fresh database with one account, one inbox, ticket 1 open and
// ticket 2 closed. Tests set a limit, plant bodies with chosen dates and sizes, change single
// columns to make a row protected, then call the code under the database lock and compare counts
// and rows.
class BodyLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_account(1);
    inbox_ = db_.add_folder(1, "INBOX");
    db_.exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
             "last_message_at) VALUES (1, 1, 's', 's', 'open', 0, 0, 0), (2, 1, 't', 't', 'closed', 0, 0, 0)");
  }
  // Takes the database lock itself, so the tests call it before they hold a guard of their own. A
  // failed ASSERT here ends only this helper, not the calling test.
  void limit(const std::string& value) {
    auto g = db_.lock();
    ASSERT_TRUE(store::settings_set(g.conn(), "storage.body_limit", value).ok());
  }
  // The size goes straight into body_size and need not match the text, so a few bytes of text can
  // count as hundreds against the limit. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  std::int64_t body(std::int64_t uid, std::int64_t date, std::int64_t size, const std::string& text = "stored") {
    std::int64_t id = db_.add_message(inbox_, uid, "<" + std::to_string(uid) + "@x>");
    auto g = db_.lock();
    EXPECT_TRUE(store::execute(g.conn(),
                               "UPDATE messages SET has_body = 1, body_size = ?2, date = ?3, body_text = ?4 WHERE id = ?1",
                               id, size, date, text)
                    .ok());
    return id;
  }
  bool has_body(std::int64_t id) {
    return db_.count("SELECT has_body FROM messages WHERE id = " + std::to_string(id)) == 1;
  }

  fixture::SyncDb db_;
  std::int64_t inbox_ = 0;
};

TEST_F(BodyLimit, SettingReadings) {
  struct Case {
    std::optional<std::string> stored;
    // Missing, zero, negative, malformed, empty and overflowing values all give 1 GiB
    // (1073741824); a leading plus sign is accepted.
    std::int64_t want;
  } cases[] = {
      {std::nullopt, 1073741824}, {"104857600", 104857600}, {"+52428800", 52428800}, {"0", 1073741824},
      {"-5", 1073741824},         {"12abc", 1073741824},    {"", 1073741824},        {"99999999999999999999", 1073741824},
  };
  for (const Case& c : cases) {
    db_.exec("DELETE FROM settings WHERE key = 'storage.body_limit'");
    if (c.stored) limit(*c.stored);
    auto g = db_.lock();
    EXPECT_EQ(*body_limit_get(g.conn()), c.want) << c.stored.value_or("missing");
  }
}

TEST_F(BodyLimit, PrunesOldestFirstToNinetyPercentAndSparesWhatCannotBeFetchedAgain) {
  limit("1000");
  const std::int64_t open_ticket = body(1, 10, 200);
  db_.exec("UPDATE messages SET ticket_id = 1 WHERE id = " + std::to_string(open_ticket));
  const std::int64_t local = body(2, 11, 200);
  db_.exec("UPDATE messages SET local_only = 1 WHERE id = " + std::to_string(local));
  const std::int64_t placeholder = body(3, 12, 100);
  // A negative UID is what makes this row a placeholder.
  db_.exec("UPDATE messages SET uid = -id WHERE id = " + std::to_string(placeholder));
  const std::int64_t kept = body(4, 13, 100);
  // The oldest body without protection, since ticket 2 is closed: dropping it takes 1100 to 1000,
  // and dropping the next one reaches 900, so the newest stays although nothing protects it.
  const std::int64_t closed = body(5, 14, 100, "invoice kumquat");
  db_.exec("UPDATE messages SET ticket_id = 2 WHERE id = " + std::to_string(closed));
  db_.exec("INSERT INTO attachment_texts (message_id, name, text) VALUES (" + std::to_string(closed) + ", 'a.txt', 'x')");
  const std::int64_t next = body(6, 15, 100);
  const std::int64_t newest = body(7, 16, 300);  // total 1100 > 1000; target 900

  {
    auto g = db_.lock();
    auto dropped = body_storage_prune(g.conn(), kept);
    ASSERT_TRUE(dropped.ok()) << error_display(dropped.error());
    EXPECT_EQ(*dropped, 2);
  }
  for (std::int64_t id : {open_ticket, local, placeholder, kept, newest}) EXPECT_TRUE(has_body(id)) << id;
  EXPECT_FALSE(has_body(closed));
  EXPECT_FALSE(has_body(next));
  EXPECT_EQ(db_.count("SELECT sum(body_size) FROM messages WHERE has_body = 1"), 900);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM attachment_texts"), 0);
  EXPECT_EQ(db_.text("SELECT subject FROM messages WHERE id = " + std::to_string(closed)), "subject");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM mail_index WHERE mail_index MATCH 'kumquat'"), 0);

  // Within the limit (also exactly at it): nothing happens.
  auto g = db_.lock();
  // No message is named as kept now, but 900 stored is under the limit of 1000.
  EXPECT_EQ(*body_storage_prune(g.conn(), std::nullopt), 0);
}

TEST_F(BodyLimit, EverythingProtectedDropsNothing) {
  limit("100");
  const std::int64_t a = body(1, 1, 300);
  db_.exec("UPDATE messages SET ticket_id = 1 WHERE id = " + std::to_string(a));
  auto g = db_.lock();
  EXPECT_EQ(*body_storage_prune(g.conn(), std::nullopt), 0);
  // The room left is 90 % of the limit minus the stored size, here -210, and is not cut off at
  // zero.
  EXPECT_EQ(body_storage_usage_get(g.conn()).value().remaining, 90 - 300);
}

TEST_F(BodyLimit, UsageBudgetAndAverage) {
  limit("1000000005");
  auto g = db_.lock();
  auto empty = *body_storage_usage_get(g.conn());
  // The limit is divided before it is multiplied: 1000000005 / 10 * 9 gives 900000000, while
  // multiplying first would give 900000004.
  EXPECT_EQ(empty.remaining, 900000000);
  // With no bodies stored there is nothing to average, so a fixed 30 KiB is returned.
  EXPECT_EQ(empty.average_body, 30720);
}

}  // namespace
}  // namespace torvelle::sync
