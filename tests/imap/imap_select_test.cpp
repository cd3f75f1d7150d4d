// The commands that change folders, against Dovecot and a scripted server: SELECT with its
// PERMANENTFLAGS, UID STORE, EXPUNGE, DELETE and UNSUBSCRIBE, and how refusals are told apart.
#include "imap/imap_select.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "imap_script.h"
#include "imap_test_util.h"
#include "support/dovecot.h"

namespace torvelle::imap {
namespace {

// An empty subclass that gives these tests their own suite name on top of the shared fixture.
class ImapSelectDovecot : public test::EnglishUi {};

// Walks one session through a folder's life on a real server. The order matters: messages are
// flagged before the expunge, and another folder is selected before the old one is deleted.
TEST_F(ImapSelectDovecot, SelectStoreExpungeDelete) {
  test::DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Old").ok());
  ASSERT_TRUE(server.append_messages("Old", {"Subject: a\r\n\r\nx\r\n", "Subject: b\r\n\r\ny\r\n"}).ok());
  auto s = imap_connect(ImapSettings{"127.0.0.1", server.imap_port(), "none", server.user()}, server.password(), 1);
  ASSERT_TRUE(s.ok());

  auto selected = imap_select(*s, "Old");
  ASSERT_TRUE(selected.ok()) << error_display(selected.error());
  ASSERT_TRUE(selected->permanent_flags.has_value());
  const auto& flags = *selected->permanent_flags;
  // In PERMANENTFLAGS the entry \* is a flag of its own, meaning that clients may create new
  // keywords, so it is looked up literally and not as a pattern.
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\*"), flags.end());
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end());
  EXPECT_EQ(selected->exists, 2u);
  EXPECT_TRUE(selected->uid_validity.has_value());

  // EXPUNGE removes just the messages marked \Deleted, so the flag has to be stored first. The set
  // 1:* covers both messages, and .SILENT asks the server not to echo the new flags.
  ASSERT_TRUE(imap_uid_store(*s, "1:*", "+FLAGS.SILENT (\\Deleted)").ok());
  ASSERT_TRUE(imap_expunge(*s).ok());
  EXPECT_TRUE(server.uids("Old")->empty());

  // A refused SELECT is an answer, not a broken connection: the same session goes on to select
  // INBOX below.
  auto missing = imap_select(*s, "Nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().imap_kind(), ImapErrorKind::No);
  EXPECT_FALSE(imap_refusal_is_passing(missing.error()));

  ASSERT_TRUE(imap_select(*s, "INBOX").ok());
  ASSERT_TRUE(imap_delete_folder(*s, "Old").ok());
  (void)imap_unsubscribe(*s, "Old");
  auto boxes = server.mailboxes();
  EXPECT_EQ(std::count(boxes->begin(), boxes->end(), "Old"), 0);
  (void)imap_logout(*s);
}

// The code is the bracketed word that starts the server's text, raised to upper case:
// "[unavailable] later" gives UNAVAILABLE. Only No and Bad errors are searched here; the Io error
// and the plain message carry the same [THROTTLED] text and still count as having no code, hence
// as not passing.
TEST(ImapRefusals, CodesAndKinds) {
  struct Case {
    AppError error;
    std::string code;
    bool passing;
  } cases[] = {
      {AppError::imap(ImapErrorKind::No, "x", "[THROTTLED] slow"), "THROTTLED", true},
      {AppError::imap(ImapErrorKind::No, "x", "[unavailable] later"), "UNAVAILABLE", true},
      {AppError::imap(ImapErrorKind::Bad, "x", "[INUSE] busy"), "INUSE", true},
      {AppError::imap(ImapErrorKind::No, "x", "[LIMIT] too many"), "LIMIT", true},
      {AppError::imap(ImapErrorKind::No, "x", "[NONEXISTENT] gone"), "NONEXISTENT", false},
      {AppError::imap(ImapErrorKind::No, "x", "no code"), "", false},
      {AppError::imap(ImapErrorKind::Io, "x", "[THROTTLED]"), "", false},
      {AppError::msg("[THROTTLED]"), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imap_error_code(c.error), c.code) << c.error.detail();
    EXPECT_EQ(imap_refusal_is_passing(c.error), c.passing) << c.error.detail();
  }
}

}  // namespace
}  // namespace torvelle::imap
