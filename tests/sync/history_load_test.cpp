// History loading and the background body loader: the window growth as a table, and against a
// real Dovecot a folder whose newest mail is stored: the whole-folder load stores the rest with
// deferred bodies, the body loader downloads them, the pause setting stops it before it
// connects, and a chunk limit of one loads one chunk.
#include "sync/history_load.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "progress/progress.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync/body_loader.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

TEST(HistoryWindow, GrowsFourfoldInSparseRanges) {
  struct Case {
    std::uint64_t window, kept, chunk, want;
  } cases[] = {
      {200, 30, 200, 800},   {800, 10, 200, 3200},       {200, 50, 200, 200},
      {400000, 0, 200, 1000000}, {2000000000, 0, 1000, 1000000}, {50, 0, 50, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(history_next_window(c.window, c.kept, c.chunk), c.want) << c.window;
}

class HistoryDovecot : public ::testing::Test {
 protected:
  static constexpr int kTotal = 300;
  static constexpr int kStored = 50;

  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    std::vector<std::string> raw;
    for (int i = 1; i <= kTotal; ++i)
      raw.push_back("From: c@acme.test\r\nSubject: m" + std::to_string(i) + "\r\nMessage-ID: <m" + std::to_string(i) +
                    "@x>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody of " + std::to_string(i) + "\r\n");
    auto uids = server_.append_messages("INBOX", raw);
    ASSERT_TRUE(uids.ok());
    auto status = server_.status("INBOX");
    db_.exec("BEGIN");
    for (int i = kTotal - kStored + 1; i <= kTotal; ++i) db_.add_message(inbox_, i, "<m" + std::to_string(i) + "@x>");
    db_.exec("COMMIT");
    db_.exec("UPDATE messages SET has_body = 1, rules_done = 1, threaded = 1");
    db_.exec("UPDATE folders SET uidvalidity = " + std::to_string(status->uid_validity) + ", last_uid = " +
             std::to_string(kTotal) + ", oldest_uid = " + std::to_string(kTotal - kStored + 1) +
             ", status_messages = " + std::to_string(kTotal) + " WHERE id = " + std::to_string(inbox_));
  }
  void TearDown() override { i18n::set_ui_language(saved_); }

  test::DovecotServer server_;
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0;
  std::uint8_t saved_ = 0;
};

TEST_F(HistoryDovecot, TheWholeFolderThenEveryBody) {
  auto report = folder_history_load(db_.store(), {inbox_}, server_.password(),
                                    history_load_options(HistoryProfile::LoadAll), 1);
  ASSERT_TRUE(report.ok()) << error_display(report.error());
  EXPECT_EQ(history_load_report_json(*report).dump(),
            R"({"loaded":250,"headersOnly":250,"moved":0,"movedTo":{},"flagged":0,"failedMoves":0,"folders":1,)"
            R"("cancelled":false,"more":false})");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE uid > 0"), kTotal);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE body_pending = 1 AND from_history = 1"), 250);
  EXPECT_EQ(db_.text("SELECT oldest_uid || ' ' || history_done FROM folders WHERE id = " + std::to_string(inbox_)),
            "1 1");

  // Paused: the pass ends before connecting.
  {
    auto g = db_.lock();
    ASSERT_TRUE(store::settings_set(g.conn(), "history.bodies_paused", "1").ok());
  }
  BodyLoadOptions options;
  options.batch_pause = std::chrono::milliseconds(0);
  ASSERT_TRUE(account_bodies_load("wrong password", 1, db_.store(), options).ok());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE body_pending = 1"), 250);

  {
    auto g = db_.lock();
    ASSERT_TRUE(store::settings_set(g.conn(), "history.bodies_paused", "0").ok());
  }
  Status st = account_bodies_load(server_.password(), 1, db_.store(), options);
  ASSERT_TRUE(st.ok()) << error_display(st.error());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE body_pending = 1"), 0);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE has_body = 1"), kTotal);
  EXPECT_NE(db_.text("SELECT message_id || ' ' || body_text FROM messages WHERE subject = 'm1'").value_or("").find("body of 1"),
            std::string::npos);
  // A request's bodies are written in another order than they were fetched: each still lands in
  // its own row.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE from_history = 1 AND "
                      "rtrim(body_text, char(13, 10)) != 'body of ' || substr(subject, 2)"),
            0);
  EXPECT_TRUE(progress::progress_registry().list().empty());
}

TEST_F(HistoryDovecot, OneChunkOfTheOlderMail) {
  auto report = folder_history_load(db_.store(), {inbox_}, server_.password(),
                                    history_load_options(HistoryProfile::LoadOlder), 1);
  ASSERT_TRUE(report.ok()) << error_display(report.error());
  EXPECT_EQ(report->loaded, 200u);
  EXPECT_TRUE(report->more);
  EXPECT_EQ(db_.text("SELECT oldest_uid || ' ' || history_done FROM folders WHERE id = " + std::to_string(inbox_)),
            "51 0");
  // Without deferral the bodies came within the budget.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE has_body = 1"), 250);
}

TEST_F(HistoryDovecot, BodiesOfAChunkCutOffEarlierAreQueuedByTheNextChunk) {
  // As a crash after the last stored batch leaves them: history rows without body, not queued.
  db_.exec("UPDATE messages SET from_history = 1, has_body = 0, body_pending = 0 WHERE uid > 280");
  db_.exec("UPDATE folders SET oldest_uid = 1, history_done = 1");  // nothing older to fetch
  auto report = folder_history_load(db_.store(), {inbox_}, server_.password(),
                                    history_load_options(HistoryProfile::LoadAll), 1);
  ASSERT_TRUE(report.ok()) << error_display(report.error());
  EXPECT_EQ(report->loaded, 0u);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE body_pending = 1"), 20);
}

}  // namespace
}  // namespace torvelle::sync
