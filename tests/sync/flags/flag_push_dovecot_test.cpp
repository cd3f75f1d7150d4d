// The flag push against a real Dovecot: many messages marked locally reach the server in a few
// commands, labels and categories included, and the queue ends empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "../sync_fixture.h"
#include "flag_marks.h"
#include "imap/imap_session.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync/flags/flag_jobs.h"
#include "sync/flags/flag_push.h"

namespace torvelle::sync {
namespace {

// doveadm search prints one line per message found, so the number of line ends is the number of
// hits.
std::size_t lines(const std::string& out) { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')); }

TEST(FlagPushDovecot, ManyMarksReachTheServer) {
  test::DovecotServer server;
  std::vector<std::string> raw;
  // With 2001 messages the seen change no longer fits into two STORE commands, which the command
  // count below relies on.
  for (int i = 0; i < 2001; ++i) raw.push_back("Subject: m" + std::to_string(i) + "\r\n\r\nx\r\n");
  auto uids = server.append_messages("INBOX", raw);
  ASSERT_TRUE(uids.ok());
  ASSERT_EQ(uids->size(), 2001u);

  fixture::SyncDb db;
  db.add_account(1, 120, server.imap_port(), server.user());
  std::int64_t inbox = db.add_folder(1, "INBOX", "full", "inbox");
  db.exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Oferta', 'oferta', '$kzr.oferta')");
  std::vector<std::int64_t> ids;
  {
    // The lock is held for this block only and is released before the push opens its own store on
    // the same database.
    auto g = db.lock();
    auto tx = store::begin_transaction(g.conn());
    for (std::uint32_t uid : *uids) {
      ASSERT_TRUE(store::execute(g.conn(),
                                 "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                                 "preview, body_text, body_html) VALUES (?1, ?2, '', '', '', '', 0, '', '', '')",
                                 inbox, uid)
                      .ok());
      // Must be read right after its own insert. It keeps `ids` in the same order as the UIDs, so
      // the slices below mean the first ten and the last five mails.
      ids.push_back(g.conn().last_insert_rowid());
    }
    ASSERT_TRUE(tx->commit().ok());
    ASSERT_TRUE(message_flags_set(g.conn(), ids, fixture::Marks{.seen = true}).ok());
    ASSERT_TRUE(message_flags_set(g.conn(), {ids.begin(), ids.begin() + 10}, fixture::Marks{.label = 3}).ok());
    ASSERT_TRUE(message_categories_set(g.conn(), {ids.end() - 5, ids.end()}, {1}, {}).ok());
  }

  auto session = imap::imap_connect({"127.0.0.1", server.imap_port(), "none", server.user()}, server.password(), 1);
  ASSERT_TRUE(session.ok());
  auto store = SyncStore::begin(db.store());
  FlagPushStats stats;
  auto pushed = push_flag_jobs(1, *store, *session, &stats);
  (void)imap::imap_logout(*session);
  ASSERT_TRUE(pushed.ok()) << error_display(pushed.error());
  // Counts jobs, not messages: the fifteen mails with a label or a category have a second job
  // each, which makes 2016.
  EXPECT_EQ(*pushed, 2001 + 10 + 5);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM flag_jobs"), 0);
  // All jobs belong to one folder, so it is selected once for the three kinds of change.
  EXPECT_EQ(stats.selects, 1u);
  EXPECT_EQ(stats.store_commands, 3u + 2u + 1u);  // seen in three chunks, the label's two items, the category

  // From here the server itself is asked, because an empty queue alone does not show that the
  // marks arrived.
  auto unseen = server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "UNSEEN"});
  ASSERT_TRUE(unseen.ok());
  EXPECT_EQ(lines(*unseen), 0u);
  auto labelled = server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "KEYWORD", "$label3"});
  EXPECT_EQ(lines(*labelled), 10u);
  auto offer = server.doveadm({"search", "-u", server.user(), "mailbox", "INBOX", "KEYWORD", "$kzr.oferta"});
  EXPECT_EQ(lines(*offer), 5u);
  // The pushed labels still count as kept by the server; none has fallen back to local.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM messages WHERE label_local = 1"), 0);
}

}  // namespace
}  // namespace torvelle::sync
