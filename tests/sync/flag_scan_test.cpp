// Flags and keyword categories: the keyword codec and name checks as tables, and flag_scan and
// the trash checks against a real Dovecot (flags and labels copied in, keyword categories
// adopted, pending jobs respected, vanished mail deleted with a trash check, tickets closed when
// their removed mail is in the server's trash).
#include "sync/flag_scan.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "imap/imap_session.h"
#include "imap/imap_settings.h"
#include "lib/comma_list.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync/account_session.h"
#include "sync/trash.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

// An underscore makes the next letter upper case, a dot introduces a Polish letter, a hyphen is a
// space, and `.u<hex>.` is a code point. So `_.z-x` reads as upper case, ż, space, x. Surrogates
// such as d800, values above 10ffff, unknown escapes, an underscore without a letter after it and
// a raw space give no name at all.
TEST(KeywordCodec, DecodesTheKeywordAlphabet) {
  struct Case {
    const char* encoded;
    std::optional<std::string> name;
  } cases[] = {
      {"oferta", "oferta"},
      {"_oferta", "Oferta"},
      {".e", "ę"},
      {"_.z-x", "Ż x"},
      {"za.z.o.l.c", "zażółć"},
      {".u1f600.", "😀"},
      {".u61.", "a"},  // decodes, but does not encode back (checked by the adopter)
      {".ud800.", std::nullopt},
      {".u110000.", std::nullopt},
      {".u.", std::nullopt},
      {".u1234567.", std::nullopt},
      {".q", std::nullopt},
      {"_1", std::nullopt},
      {"a b", std::nullopt},
      {"_", std::nullopt},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(category_keyword_decode(c.encoded), c.name) << c.encoded;
}

TEST(KeywordCodec, NameChecks) {
  EXPECT_TRUE(category_name_valid("Oferta"));
  // The limit is 40 characters. The next name has 40 characters in 41 bytes and passes, while 41
  // plain letters, also 41 bytes, fail.
  EXPECT_TRUE(category_name_valid(std::string(40, 'a')));
  EXPECT_TRUE(category_name_valid("ż" + std::string(39, 'a')));  // characters, not bytes
  EXPECT_FALSE(category_name_valid(std::string(41, 'a')));
  EXPECT_FALSE(category_name_valid(""));
  EXPECT_FALSE(category_name_valid(" a"));
  // Leading or trailing white space is refused, and the test for it has to know Unicode spaces,
  // not just the ASCII one.
  EXPECT_FALSE(category_name_valid("a\u00a0"));  // no-break space is white space
  // Control characters are refused inside a name as well: tab, U+0085 and DEL.
  EXPECT_FALSE(category_name_valid("a\tb"));
  EXPECT_FALSE(category_name_valid("a\u0085b"));
  EXPECT_FALSE(category_name_valid("a\x7f"));
}

TEST(KeywordCodec, CategoryListPairs) {
  using P = std::vector<std::pair<std::int64_t, bool>>;
  // The bool tells whether the number carried an L suffix, so `7L` becomes {7, true}.
  EXPECT_EQ(split_comma_list("12,7L,3"), (P{{12, false}, {7, true}, {3, false}}));
  // Items that are not numbers and empty items are dropped without failing the list; a repeated L
  // counts as one, and negative numbers are kept.
  EXPECT_EQ(split_comma_list("5LL,x,,-2"), (P{{5, true}, {-2, false}}));
  EXPECT_EQ(split_comma_list(""), P{});
}

// Each test gets its own server and database. A test appends mail on the server, adds a matching
// row under the returned UID, runs a scan, and reads the row back as text. The two sides meet only
// through the UID, so a row added with another UID stands for a different message.
class FlagScanDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The UI language is global to the process, so it is saved here and put back in TearDown to
    // keep later tests unaffected.
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    // The trash folder has mode "off" and no message rows are added for it, so a trash check can
    // find mail there only by asking the server.
    trash_ = db_.add_folder(1, "Trash", "off", "trash");
    sent_ = db_.add_folder(1, "Sent", "full", "sent");
    db_.exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
             "last_message_at) VALUES (1, 1, 's', 's', 'open', 0, 0, 0)");
  }
  void TearDown() override { i18n::set_ui_language(saved_); }

  // The Message-ID becomes `<id@x>`. Rows that stand for this mail must be added with the same
  // key, because trash checks look mail up by it.
  std::uint32_t append(const std::string& box, const std::string& id) {
    auto uids = server_.append_messages(box, {"Subject: " + id + "\r\nMessage-ID: <" + id + "@x>\r\n\r\nbody\r\n"});
    EXPECT_TRUE(uids.ok());
    return uids->back();
  }
  // Connection details come from the account row, so `add_account` must have run first. Each call
  // logs in anew, and the caller has to log out.
  imap::ImapSession session() {
    auto store = *SyncStore::begin(db_.store());
    auto s = imap_open_account(store, 1, server_.password());
    EXPECT_TRUE(s.ok()) << error_display(s.error());
    return std::move(s).value();
  }
  Status scan(std::int64_t folder, const std::string& box, FlagScanMode mode, std::int64_t modseq = 0) {
    auto s = session();
    auto status = server_.status(box);
    // The highest UID given out so far, even if that message is gone. With UIDs 1 and 2 assigned
    // and 2 expunged, uid_next is 3 and `last` is 2, so the row for UID 2 is still within the
    // scanned range.
    const std::uint32_t last = status->uid_next - 1;
    // Folder sync has the folder open when it scans.
    EXPECT_TRUE(imap::imap_examine(s, box).ok());
    Status st = flag_scan(*SyncStore::begin(db_.store()), s, folder, last, status->messages, mode, modseq);
    (void)imap::imap_logout(s);
    EXPECT_TRUE(st.ok()) << error_display(st.error());
    return st;
  }
  // The fields are seen, label, label_local, read_elsewhere and flagged, in that order; a deleted
  // row reads as "gone".
  std::string row(std::int64_t id) {
    return db_.text("SELECT seen || ',' || label || ',' || label_local || ',' || read_elsewhere || ',' || flagged "
                    "FROM messages WHERE id = " + std::to_string(id))
        .value_or("gone");
  }

  test::DovecotServer server_;
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, trash_ = 0, sent_ = 0;
  std::uint8_t saved_ = 0;
};

TEST_F(FlagScanDovecot, ServerFlagsLabelsAndKeywordCategoriesReachTheRows) {
  const std::uint32_t a = append("INBOX", "a"), b = append("INBOX", "b"), c = append("INBOX", "c");
  const std::int64_t ra = db_.add_message(inbox_, a, "<a@x>");
  const std::int64_t rb = db_.add_message(inbox_, b, "<b@x>");
  const std::int64_t rc = db_.add_message(inbox_, c, "<c@x>");
  // Two labels at once, and a category keyword in mixed case, which IMAP treats as equal to its
  // lower-case form.
  ASSERT_TRUE(server_.add_flags("INBOX", a, "\\Seen $label3 $label5 $KZR.Oferta $MDNSent").ok());
  // The part after `$kzr.` decodes to "ua", but that name would be encoded without the escape. The
  // keyword does not survive the round trip, so no category is made from it.
  ASSERT_TRUE(server_.add_flags("INBOX", b, "\\Seen \\Flagged $kzr.u.u61.").ok());
  ASSERT_TRUE(server_.add_flags("INBOX", c, "\\Seen").ok());
  // The local label 2 has to give way to the server's label. `mdn_to` is set so that `$MDNSent`
  // has a receipt request to settle.
  db_.exec("UPDATE messages SET label = 2, label_local = 1, mdn_to = 'r@x' WHERE id = " + std::to_string(ra));
  db_.exec("UPDATE messages SET outgoing = 1, label = 2, label_local = 0 WHERE id = " + std::to_string(rb));
  // A pending local change protects the row entirely.
  db_.exec("INSERT INTO flag_jobs (message_id, flag, value, queued_at) VALUES (" + std::to_string(rc) + ", 'seen', 0, 0)");

  ASSERT_TRUE(scan(inbox_, "INBOX", FlagScanMode::Full).ok());
  // Seen on the server, label 3 chosen from labels 3 and 5, no longer local, and read elsewhere
  // because the local row was still unseen.
  EXPECT_EQ(row(ra), "1,3,0,1,0");
  EXPECT_EQ(row(rb), "1,0,0,0,1");  // outgoing: never read elsewhere; a server-less label goes
  // The server says \Seen, but the queued job holds a newer local choice, so the scan must not
  // overwrite it.
  EXPECT_EQ(row(rc), "0,0,0,0,0");
  EXPECT_EQ(db_.text("SELECT mdn_state FROM messages WHERE id = " + std::to_string(ra)), "remote");
  // The name comes out in lower case although the keyword had a capital O: a capital counts only
  // when written with an underscore, as in `_oferta`.
  EXPECT_EQ(db_.text("SELECT c.name FROM message_categories mc JOIN mail_categories c ON c.id = mc.category_id "
                     "WHERE mc.message_id = " + std::to_string(ra)),
            "oferta");
  // Only "oferta" was adopted; the keyword on message b left no category behind.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM mail_categories"), 1);

  // The keyword goes on the server: the category leaves the message; a local-only one stays.
  db_.exec("INSERT INTO mail_categories (name, name_key, keyword, created_at) VALUES ('Local', 'local', '$kzr._local', 0)");
  db_.exec("INSERT INTO message_categories (message_id, category_id, local) SELECT " + std::to_string(ra) +
           ", id, 1 FROM mail_categories WHERE name = 'Local'");
  ASSERT_TRUE(server_.remove_flags("INBOX", a, "$KZR.Oferta").ok());
  ASSERT_TRUE(scan(inbox_, "INBOX", FlagScanMode::Full).ok());
  EXPECT_EQ(db_.text("SELECT group_concat(c.name) FROM message_categories mc JOIN mail_categories c "
                     "ON c.id = mc.category_id WHERE mc.message_id = " + std::to_string(ra)),
            "Local");
  // The server reports a category this computer had only locally: it becomes a server one.
  ASSERT_TRUE(server_.add_flags("INBOX", a, "$kzr._local").ok());
  ASSERT_TRUE(scan(inbox_, "INBOX", FlagScanMode::Full).ok());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories WHERE local = 0 AND message_id = " + std::to_string(ra)), 1);
}

TEST_F(FlagScanDovecot, VanishedMailIsDeletedAndQueuesATrashCheck) {
  const std::uint32_t keep = append("INBOX", "keep"), gone = append("INBOX", "gone");
  const std::uint32_t sent_gone = append("Sent", "sent-gone");
  // This mail keeps Sent non-empty on the server, so the later deletion there rests on a missing
  // UID and not on an empty folder.
  append("Sent", "sent-keep");
  db_.add_message(inbox_, keep, "<keep@x>");
  const std::int64_t rg = db_.add_message(inbox_, gone, "<gone@x>");
  const std::int64_t rs = db_.add_message(sent_, sent_gone, "<sent-gone@x>");
  db_.exec("UPDATE messages SET ticket_id = 1 WHERE id IN (" + std::to_string(rg) + "," + std::to_string(rs) + ")");
  ASSERT_TRUE(server_.expunge("INBOX", gone).ok());
  ASSERT_TRUE(server_.expunge("Sent", sent_gone).ok());

  // A changed-since scan never deletes.
  ASSERT_TRUE(scan(inbox_, "INBOX", FlagScanMode::ChangedSince, 1).ok());
  // An answer limited to changes leaves out unchanged mail too, so a UID absent from it proves
  // nothing and the row stays.
  EXPECT_EQ(row(rg), "0,0,0,0,0");

  ASSERT_TRUE(scan(inbox_, "INBOX", FlagScanMode::Full).ok());
  ASSERT_TRUE(scan(sent_, "Sent", FlagScanMode::Full).ok());
  EXPECT_EQ(row(rg), "gone");
  EXPECT_EQ(row(rs), "gone");
  // The check records the ticket and the Message-ID, because the message row itself no longer
  // exists when the trash is searched.
  EXPECT_EQ(db_.text("SELECT ticket_id || ' ' || message_key FROM trash_checks"), "1 <gone@x>");
}

TEST_F(FlagScanDovecot, AnEmptyAnswerDeletesOnlyFromAnEmptyFolder) {
  const std::uint32_t u = append("INBOX", "only");
  const std::int64_t r = db_.add_message(inbox_, u + 10, "<other@x>");  // above every server UID
  auto s = session();
  ASSERT_TRUE(imap::imap_examine(s, "INBOX").ok());
  const SyncStore store = *SyncStore::begin(db_.store());
  // The count of 5 says that the folder holds mail, so an answer without messages is no proof that
  // the row's mail was removed.
  ASSERT_TRUE(flag_scan(store, s, inbox_, u + 10, 5, FlagScanMode::Full, 0).ok());
  EXPECT_EQ(row(r), "0,0,0,0,0");
  // The same call with a count of 0: the empty answer now agrees with the folder, and the row
  // goes.
  ASSERT_TRUE(flag_scan(store, s, inbox_, u + 10, 0, FlagScanMode::Full, 0).ok());
  EXPECT_EQ(row(r), "gone");
  (void)imap::imap_logout(s);
}

TEST_F(FlagScanDovecot, TrashChecksCloseTicketsWhoseRemovedMailIsInTheTrash) {
  db_.exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
           "last_message_at) VALUES (2, 1, 't', 't', 'waiting', 0, 0, 0), (3, 1, 'u', 'u', 'open', 0, 0, 0)");
  append("Trash", "trashed");
  // Ticket 1: its removed message lies in the trash; ticket 2: one of two keys is missing there;
  // ticket 3: a key that can never be sent safely counts as not found and does not stop the step.
  db_.exec("INSERT INTO trash_checks (ticket_id, message_key) VALUES (1, '<trashed@x>'), (2, '<trashed@x>'), "
           "(2, '<nowhere@x>'), (3, '<bad\r\nA1 LOGOUT@x>')");
  auto s = session();
  Status st = trash_checks_run(1, *SyncStore::begin(db_.store()), s);
  ASSERT_TRUE(st.ok()) << error_display(st.error());
  (void)imap::imap_logout(s);
  // Each entry is id, status, trashed_status. Ticket 1 is closed and remembers that it was open;
  // ticket 2 stays waiting because every one of its keys must be found.
  EXPECT_EQ(db_.text("SELECT group_concat(id || status || coalesce(trashed_status, '-'), ' ') FROM "
                     "(SELECT * FROM tickets ORDER BY id)"),
            "1closedopen 2waiting- 3open-");
  // Checks are used up whatever their result, so the ones that found nothing are not repeated.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM trash_checks"), 0);
  // The event text is Polish although SetUp chose English, so it does not follow the UI language.
  EXPECT_EQ(db_.text("SELECT what FROM ticket_events WHERE ticket_id = 1"),
            "Wiadomość usunięta w innym programie (jest w koszu) — zgłoszenie zamknięte");
}

}  // namespace
}  // namespace torvelle::sync
