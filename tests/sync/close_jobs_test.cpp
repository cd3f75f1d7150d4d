// Close jobs against a real Dovecot: deletes to the trash and for good, with and without local
// copies, the folders they leave alone, jobs that are not due yet, unreachable accounts, and a
// delete that fails half-way.
#include "sync/close_jobs.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

class CloseJobsDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    trash_ = db_.add_folder(1, "Trash", "full", "trash");
    sent_ = db_.add_folder(1, "Sent", "full", "sent");
    drafts_ = db_.add_folder(1, "Drafts", "full", "drafts");
    db_.exec(
        "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
        "last_message_at) VALUES (1, 1, 's', 's', 'closed', 0, 0, 0)");
  }
  void TearDown() override { i18n::set_ui_language(saved_); }

  // A message on the server and its local row on ticket 1, body not stored yet.
  std::int64_t message(std::int64_t folder, const std::string& box, const std::string& subject) {
    auto uids = server_.append_messages(
        box, {"Subject: " + subject + "\r\nMessage-ID: <" + subject + "@x>\r\n\r\nbody of " + subject + "\r\n"});
    EXPECT_TRUE(uids.ok());
    std::int64_t id = db_.add_message(folder, uids->back(), subject + "@x");
    db_.exec("UPDATE messages SET ticket_id = 1, has_body = 0, subject = '" + subject +
             "' WHERE id = " + std::to_string(id));
    return id;
  }
  void job(std::string action, std::int64_t ago = 20) {
    db_.exec("INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (1, '" + action + "', " +
             std::to_string(runtime::clock().unix_seconds() - ago) + ")");
  }
  PasswordSource passwords() {
    return [this](std::int64_t) -> Result<std::string> { return server_.password(); };
  }
  std::vector<std::string> history() {
    auto g = db_.lock();
    return *store::query_all<std::string>(g.conn(), "SELECT what FROM ticket_events WHERE actor = 'mail' ORDER BY id");
  }

  test::DovecotServer server_;
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, trash_ = 0, sent_ = 0, drafts_ = 0;
  std::uint8_t saved_ = 0;
};

TEST_F(CloseJobsDovecot, DeleteToTrashKeepingLocalCopies) {
  std::int64_t in = message(inbox_, "INBOX", "inbox-one");
  std::int64_t already = message(trash_, "Trash", "in-trash");
  std::int64_t sent = message(sent_, "Sent", "sent-one");
  std::int64_t draft = message(drafts_, "Drafts", "draft-one");
  job("delete");
  job("delete", 5);  // queued 5 s ago: waits for its grace

  auto r = run_close_jobs(db_.store(), passwords(), 10);
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(history(), std::vector<std::string>{"Deleted from the server (to trash), copy kept in Torvelle"});
  EXPECT_TRUE(server_.uids("INBOX")->empty());
  EXPECT_EQ(server_.uids("Trash")->size(), 1u);  // the one already there was expunged, the inbox one moved in
  for (std::int64_t id : {in, already}) {
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE local_only = 1 AND uid = -id AND has_body = 1 AND id = " +
                        std::to_string(id)),
              1)
        << id;
  }
  EXPECT_NE(db_.text("SELECT body_text FROM messages WHERE id = " + std::to_string(in)).value_or("").find("body of"),
            std::string::npos);
  for (std::int64_t id : {sent, draft})
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE local_only = 0 AND id = " + std::to_string(id)), 1);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM close_jobs WHERE done_at IS NULL"), 1);
}

TEST_F(CloseJobsDovecot, DeletePermanentlyWithSentMail) {
  message(inbox_, "INBOX", "a");
  message(sent_, "Sent", "b");
  std::int64_t draft = message(drafts_, "Drafts", "c");
  db_.exec("UPDATE accounts SET delete_mode = 'permanent', keep_local_copy = 0, include_sent = 1");
  job("delete");
  ASSERT_EQ(*run_close_jobs(db_.store(), passwords(), 10), 1);
  EXPECT_EQ(history(), std::vector<std::string>{"Deleted from the server (permanently) and from Torvelle"});
  EXPECT_TRUE(server_.uids("INBOX")->empty());
  EXPECT_TRUE(server_.uids("Sent")->empty());
  EXPECT_TRUE(server_.uids("Trash")->empty());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(draft)), 1);

  // Nothing left but the draft.
  job("delete");
  ASSERT_EQ(*run_close_jobs(db_.store(), passwords(), 10), 1);
  EXPECT_EQ(history().back(), "Nothing to delete");
}

TEST_F(CloseJobsDovecot, FailuresAreRecorded) {
  message(inbox_, "INBOX", "a");
  job("move");
  job("archive");
  ASSERT_EQ(*run_close_jobs(db_.store(), passwords(), 10), 2);
  EXPECT_EQ(history(),
            (std::vector<std::string>{
                "Couldn't tidy up the mail after closing: no folder for closed tickets is set on this account",
                "Couldn't tidy up the mail after closing: unknown action: archive"}));
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM close_jobs WHERE done_at IS NOT NULL AND error IS NOT NULL"), 2);

  // With a folder set, the move goes through the message move.
  db_.exec("UPDATE accounts SET on_close_folder = " + std::to_string(trash_));
  job("move");
  ASSERT_EQ(*run_close_jobs(db_.store(), passwords(), 10), 1);
  EXPECT_EQ(history().back(), "Moved to Trash after closing");
  EXPECT_EQ(server_.uids("Trash")->size(), 1u);

  // An account that cannot be reached keeps its job due, with the reason and no history line.
  job("delete");
  auto r = run_close_jobs(db_.store(), [](std::int64_t) -> Result<std::string> {
    return AppError::msg("no password in the keychain: enter it on the account's Account tab in Settings");
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(db_.text("SELECT error FROM close_jobs WHERE done_at IS NULL"),
            "no password in the keychain: enter it on the account's Account tab in Settings");
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(CloseJobsDovecot, AFolderThatFailsLeavesTheEarlierFoldersSettledLocally) {
  std::int64_t in = message(inbox_, "INBOX", "a");
  // A folder the server no longer has: its group fails after the inbox group was moved.
  std::int64_t gone_folder = db_.add_folder(1, "Zgone");
  std::int64_t gone = db_.add_message(gone_folder, 3);
  db_.exec("UPDATE messages SET ticket_id = 1, has_body = 1 WHERE id = " + std::to_string(gone));
  job("delete");
  ASSERT_EQ(*run_close_jobs(db_.store(), passwords(), 10), 1);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM close_jobs WHERE error LIKE 'mail server: %'"), 1);
  EXPECT_EQ(server_.uids("Trash")->size(), 1u);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE local_only = 1 AND id = " + std::to_string(in)), 1);
  // The failed folder's row is the folder's own again, UID and all, so the next sync still sees it.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE local_only = 0 AND uid = 3 AND id = " +
                      std::to_string(gone)),
            1);
}

}  // namespace
}  // namespace torvelle::sync
