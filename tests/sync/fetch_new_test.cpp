// fetch_new_messages against Dovecot: batches, the 5 MiB boundary, headers-only previews and the
// incomplete rows that keep unreadable or vanished messages from being skipped.
#include "sync/fetch_new.h"

#include <gtest/gtest.h>

#include "imap/imap_fetch.h"
#include "imap/imap_folders.h"
#include "imap/imap_session.h"
#include "support/dovecot.h"
#include "sync_corpus.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

using torvelle::test::DovecotServer;

// A message of exactly `size` bytes on the wire (CR LF line ends).
std::string message_of_size(std::size_t size, const std::string& subject) {
  // The subject also goes into the Message-ID, so two messages with different subjects get
  // different IDs.
  std::string head = "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
                     "@example.org>\r\nContent-Type: text/plain\r\n\r\n";
  std::string body;
  // The subtraction is unsigned: `size` must be at least the length of `head`, or `want` wraps to
  // a huge number. For "exact" the head takes 117 bytes, which leaves 5242763 for the body.
  const std::size_t want = size - head.size();
  while (body.size() + 78 <= want) body += std::string(76, 'x') + "\r\n";
  // The loop stops with fewer than 78 bytes missing, and this unterminated last line fills exactly
  // that gap. For "exact" that is 67214 full lines of 78 bytes and then 71 y's.
  body += std::string(want - body.size(), 'y');
  return head + body;
}

// The server is shared between tests while the database and the session belong to one test, so
// tests that append mail create a mailbox of their own.
class FetchNew : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_account(1, 120, server().imap_port(), server().user());
    auto s = imap::imap_connect(imap::ImapSettings{"127.0.0.1", server().imap_port(), "none", server().user()},
                                server().password(), 1);
    ASSERT_TRUE(s.ok()) << error_display(s.error());
    session_.emplace(std::move(s).value());
  }
  void TearDown() override {
    // TearDown also runs when the connection failed in SetUp, and `session_` is then still empty.
    if (session_) (void)imap::imap_logout(*session_);
  }
  static DovecotServer& server() { return torvelle::test::shared_dovecot(); }

  // Call this before `fetch`: it adds the folder row and also leaves `mailbox` open on the
  // session. The mailbox must already exist on the server, and only id, path and mode are set in
  // the returned row.
  FolderSyncRow open(const std::string& mailbox, const std::string& mode) {
    FolderSyncRow row;
    row.id = db_.add_folder(1, mailbox, mode);
    row.path = mailbox;
    row.mode = mode;
    EXPECT_TRUE(imap::imap_examine(*session_, mailbox).ok());
    return row;
  }
  Result<std::size_t> fetch(const FolderSyncRow& row, const std::vector<std::uint32_t>& uids) {
    return fetch_new_messages(*session_, *SyncStore::begin(db_.store()), row, uids, window_, false);
  }

  fixture::SyncDb db_;
  std::optional<imap::ImapSession> session_;
  SyncWindow window_{30, 14, false};
};

TEST_F(FetchNew, AnEmptyListSendsNothing) {
  auto row = open("INBOX", "full");
  auto n = fetch(row, {});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
}

TEST_F(FetchNew, UidsTheServerDoesNotReturnBecomeIncompleteRows) {
  ASSERT_TRUE(server().create_mailbox("Gone").ok());
  auto uids = server().append_messages("Gone", {corpus::message(1), corpus::message(2)});
  ASSERT_TRUE(uids.ok());
  auto row = open("Gone", "full");
  // The first UID exists; the second lies 40 above the last one appended, so the server has
  // nothing to return for it.
  auto n = fetch(row, {(*uids)[0], (*uids)[1] + 40});
  ASSERT_TRUE(n.ok()) << error_display(n.error());
  // The count includes the incomplete row, not just the message that arrived.
  EXPECT_EQ(*n, 2u);
  // Each group reads has_body, partial, threaded, rules_done. The fetched message gives 1001, and
  // the absent one gives 0111: no body, partial, and already marked as threaded.
  EXPECT_EQ(db_.text("SELECT group_concat(has_body || partial || threaded || rules_done, ',') FROM "
                     "(SELECT * FROM messages ORDER BY uid)"),
            "1001,0111");  // an old date: backlog, so rules are done

  auto headers = row;
  headers.mode = "headers";
  db_.exec("DELETE FROM messages");
  n = fetch(headers, {(*uids)[1], (*uids)[1] + 41});
  ASSERT_TRUE(n.ok());
  // In headers mode the message that does exist has no body either, so a count of 1 shows that
  // only the absent UID was marked both partial and threaded.
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE has_body = 0 AND partial = 1 AND threaded = 1"), 1);
}

TEST_F(FetchNew, MessagesUpTo5MiBComeWholeAndLargerOnesAsTextParts) {
  ASSERT_TRUE(server().create_mailbox("Big").ok());
  // 5242880 is 5 * 1024 * 1024, so the pair sits on the limit and one byte above it.
  auto uids = server().append_messages("Big", {message_of_size(5242880, "exact"), message_of_size(5242881, "over")});
  ASSERT_TRUE(uids.ok());
  auto row = open("Big", "full");
  auto n = fetch(row, *uids);
  ASSERT_TRUE(n.ok()) << error_display(n.error());
  // Read each entry as subject, has_body, partial, size: "over" has a body and is partial, yet
  // keeps its full size of 5242881.
  EXPECT_EQ(db_.text("SELECT group_concat(subject || has_body || partial || size, ',') FROM "
                     "(SELECT * FROM messages ORDER BY uid)"),
            "exact105242880,over115242881");
  // The body of "over" is 5242766 bytes long, so its text passes this bound even if each CR LF is
  // stored as one character.
  EXPECT_GT(db_.count("SELECT length(body_text) FROM messages WHERE subject = 'over'"), 5000000);
}

TEST_F(FetchNew, HeadersModeStoresPreviewsWithoutBodies) {
  ASSERT_TRUE(server().create_mailbox("Heads").ok());
  std::vector<std::string> mails;
  for (int i = 0; i < 7; ++i) mails.push_back(corpus::message(i));
  // This mail has an image as its only content, so there is no text to build a preview from.
  mails.push_back("From: a@x\r\nSubject: nothing\r\nContent-Type: image/png\r\n\r\niVBOR\r\n");
  auto uids = server().append_messages("Heads", mails);
  ASSERT_TRUE(uids.ok());
  auto row = open("Heads", "headers");
  auto n = fetch(row, *uids);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 8u);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE has_body = 1 OR body_text != '' OR body_html != ''"), 0);
  EXPECT_EQ(db_.text("SELECT preview FROM messages WHERE subject = '" + corpus::subject(1) + "'"),
            "Dzień dobry, proszę o ofertę na 1 sztuk łóżek.");  // from the HTML part
  // The brackets tell an empty preview from a missing row.
  EXPECT_EQ(db_.text("SELECT '[' || preview || ']' FROM messages WHERE subject = 'nothing'"), "[]");
  // Attachment names are stored in headers mode too, although no body is.
  EXPECT_EQ(db_.text("SELECT json_extract(attachments, '$[0].name') FROM messages WHERE subject = '" +
                     corpus::subject(3) + "'"),
            "faktura-3.pdf");
}

}  // namespace
}  // namespace torvelle::sync
