// Opening the active profile's database into Store: AI jobs left running by the last session go
// back to the queue, and a database on which that cannot be done leaves the profile locked.
#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "platform/system_auth.h"
#include "profiles/active_store.h"
#include "profiles/profiles.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

using test::must_exec;

class ActiveStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = profiles::profiles_open(dir_.path(), platform::make_system_auth());
    ASSERT_TRUE(opened.ok()) << error_debug(opened.error());
    profiles_ = std::move(opened).value();
  }
  // The profile id is process-wide; the other tests expect it unset.
  void TearDown() override { current_profile_id_set(""); }

  // The default profile's database, prepared before the profile is opened.
  Connection default_db() {
    auto c = open_store(store_path(dir_.path(), "default"));
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : error_debug(c.error()));
    return c.ok() ? std::move(c).value() : Connection();
  }

  torvelle::test::TempDir dir_;
  std::unique_ptr<profiles::Profiles> profiles_;
};

TEST_F(ActiveStore, JobsThatWereRunningAreQueuedAgainAndTheOthersKeepTheirState) {
  {
    Connection conn = default_db();
    must_exec(conn,
              "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
              "smtp_port, smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
              "INSERT INTO tickets (id, account_id, subject, norm_subject, created_at, updated_at, last_message_at) "
              "VALUES (1, 1, 's', 's', 1, 1, 1), (2, 1, 's', 's', 1, 1, 1), (3, 1, 's', 's', 1, 1, 1), "
              "(4, 1, 's', 's', 1, 1, 1), (5, 1, 's', 's', 1, 1, 1);"
              "INSERT INTO ai_queue (ticket_id, queued_at, state, error, finished_at) VALUES "
              "(1, 10, 'queued', NULL, NULL), (2, 20, 'running', NULL, NULL), (3, 30, 'done', NULL, 35), "
              "(4, 40, 'failed', 'timeout', 45), (5, 50, 'running', NULL, NULL);");
  }
  Store store;
  Status opened = profiles::open_active_profile_store(*profiles_, store, "default");
  ASSERT_TRUE(opened.ok()) << error_debug(opened.error());
  EXPECT_EQ(current_profile_id(), "default");

  auto g = store_lock(store);
  ASSERT_TRUE(g.ok());
  auto rows = query_one<std::string>(
      **g,
      "SELECT group_concat(ticket_id || ' ' || state || ' ' || queued_at || ' ' || coalesce(error, '-') || ' ' || "
      "coalesce(finished_at, '-'), '; ') FROM (SELECT * FROM ai_queue ORDER BY ticket_id)");
  ASSERT_TRUE(rows.ok()) << error_debug(rows.error());
  EXPECT_EQ(*rows, "1 queued 10 - -; 2 queued 20 - -; 3 done 30 - 35; 4 failed 40 timeout 45; 5 queued 50 - -");
}

TEST_F(ActiveStore, ADatabaseWhereJobsCannotBeRequeuedLeavesTheProfileLocked) {
  {
    // A newer program's database without the queue table: opened unmigrated, then the requeue fails.
    Connection conn = default_db();
    must_exec(conn, "DROP TABLE ai_queue; PRAGMA user_version = 60;");
  }
  Store store;
  Status opened = profiles::open_active_profile_store(*profiles_, store, "default");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind(), ErrorKind::Db);
  EXPECT_NE(opened.error().text().find("ai_queue"), std::string::npos) << opened.error().text();
  EXPECT_TRUE(profiles_->locked.load());

  i18n::set_ui_language(i18n::kEnglish);
  auto g = store_lock(store);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(error_display(g.error()), "profile is locked");
  i18n::set_ui_language(i18n::kPolish);
}

}  // namespace
}  // namespace torvelle::store
