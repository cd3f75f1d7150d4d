// Removing the sync data: every entry of the folder goes, whoever wrote it; the folder goes when
// nothing else was in it; and only then is the account's sync row reset.
#include <gtest/gtest.h>

#include "fixture.h"
#include "imap/imap_settings.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/folder.h"
#include "statesync/transport/remove.h"
#include "support/dovecot.h"

namespace torvelle::statesync {
namespace {

// Runs the removal over IMAP against a Dovecot server, then the reset of the sync row against the
// database alone. The server tests put messages in the folder, call the removal and read back its
// count, the folder list and what is left. Each removal logs in on a new session, so only the
// server's own state carries over from one call to the next.
imap::ImapSession remove_connect(const torvelle::test::DovecotServer& server) {
  imap::ImapSettings settings{"127.0.0.1", server.imap_port(), "none", server.user()};
  auto s = imap::imap_connect(settings, server.password(), 1);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : error_display(s.error()));
  return std::move(s).value();
}

// The last argument is a fixed base plus seq, so seq 2 gives 1700000000002 and no clock is read.
// Entries of two devices with the same seq differ by device alone.
std::string remove_entry_message(const std::string& device, std::int64_t seq) {
  SyncEntry e;
  e.type = "log";
  e.device = device;
  e.seq = seq;
  return write_sync_entry_at(e, "pc", 1700000000000 + seq);
}

// Carries no entry of any device. It is later compared with the server's copy as a whole string,
// so the CRLF line ends matter.
const std::string kPlain = "From: x@example.com\r\nSubject: hello\r\n\r\nno entry\r\n";

// gtest builds a new fixture object for each test, so each one gets its own server and a folder
// made in one test is not seen by another.
struct RemoveTest : ::testing::Test {
  torvelle::test::DovecotServer server;

  // An empty list makes the folder and appends nothing. ASSERT needs a void function, and a
  // failure returns from fill only, not from the test that called it.
  void fill(const std::vector<std::string>& messages) {
    ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
    // Over one IMAP session: a doveadm call per message took most of the test's time.
    if (!messages.empty()) ASSERT_TRUE(server.append_messages("Torvelle", messages).ok());
  }
  bool folder_exists() {
    const auto boxes = server.mailboxes().value();
    return std::find(boxes.begin(), boxes.end(), "Torvelle") != boxes.end();
  }
  // nullopt stands for an account with no folder path stored. The capabilities are asked for on
  // the same session that then does the removal.
  Result<std::int64_t> remove(const std::optional<std::string>& stored) {
    auto session = remove_connect(server);
    auto caps = imap::imap_capabilities(session).value();
    return sync_remove_entries(session, stored, caps);
  }
};

TEST_F(RemoveTest, EntriesOfEveryComputerGoOtherMailStays) {
  fill({remove_entry_message("dev-a", 1), remove_entry_message("dev-a", 2), kPlain, remove_entry_message("dev-b", 1),
        remove_entry_message("dev-a", 3), remove_entry_message("dev-b", 2)});
  // Three entries of dev-a and two of dev-b make 5, found although no path was passed in.
  EXPECT_EQ(remove(std::nullopt).value(), 5);
  ASSERT_TRUE(folder_exists());
  const auto left = server.uids("Torvelle").value();
  // Must stop the test on a wrong size, since left[0] is read next.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(server.message("Torvelle", left[0]).value(), kPlain);
}

TEST_F(RemoveTest, AFolderOfEntriesOnlyGoesWithThem) {
  // More than one header batch, in order.
  std::vector<std::string> many;
  for (int i = 1; i <= 450; ++i) many.push_back(remove_entry_message("dev-a", i));
  fill(many);
  EXPECT_EQ(remove(std::string("Torvelle")).value(), 450);
  EXPECT_FALSE(folder_exists());
}

// The order matters: the first two calls need a server without the folder, and fill creates it
// only after them.
TEST_F(RemoveTest, EmptyMissingAndGoneFolders) {
  // No folder and no stored path: nothing to do.
  EXPECT_EQ(remove(std::nullopt).value(), 0);
  // A stored path whose folder is gone: no entries.
  EXPECT_EQ(remove(std::string("Torvelle")).value(), 0);
  // An empty sync folder is deleted.
  fill({});
  EXPECT_EQ(remove(std::nullopt).value(), 0);
  EXPECT_FALSE(folder_exists());
}

class RemoveResetTest : public test::SyncDb {};

TEST_F(RemoveResetTest, SyncOffProgressForgottenOutboxEmptiedRecordsKept) {
  sync_account(1, true);
  // The columns get values unlike the ones expected after the reset, so a column the reset skipped
  // would show. limit_bytes and seq are set to be found again unchanged.
  exec("UPDATE sync_accounts SET folder_path = 'Torvelle', uidvalidity = 7, last_uid = 40, bad_uids = '[3]', "
       "uid_kinds = '{\"4\":1}', initialized = 1, entries = 9, size = 900, warning = 'w', last_error = 'e', "
       "limit_bytes = 1234, seq = 17 WHERE account_id = 1");
  sync_account(2, true);
  // The same record waits in the outbox for both accounts, so a delete not limited to account 1
  // would show in the count for account 2.
  exec("INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (1, 't', 'm@x', 'status', 5), "
       "(2, 't', 'm@x', 'status', 5)");
  exec("INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev) VALUES "
       "(1, 't', 'm@x', 'status', '\"open\"', 5, 'd')");
  release();
  ASSERT_TRUE(sync_remove_reset(*store_, 1).ok());
  hold();
  // The conditions are joined by AND, so a single wrong column turns the count from 1 to 0.
  EXPECT_EQ(count("SELECT count(*) FROM sync_accounts WHERE account_id = 1 AND enabled = 0 AND folder_path IS NULL "
                  "AND uidvalidity IS NULL AND last_uid = 0 AND bad_uids = '[]' AND uid_kinds = '{}' AND "
                  "initialized = 0 AND entries IS NULL AND size IS NULL AND warning IS NULL AND last_error IS NULL "
                  "AND limit_bytes = 1234 AND seq = 17"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 2"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_accounts WHERE account_id = 2 AND enabled = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields WHERE account_id = 1"), 1);
}

}  // namespace
}  // namespace torvelle::statesync
