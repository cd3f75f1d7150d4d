// UID SEARCH, the quota step and the Message-ID search guard, against a throwaway Dovecot.
#include "sync/imap_extra.h"

#include <gtest/gtest.h>

#include "imap/imap_response.h"
#include "imap/imap_session.h"
#include "support/dovecot.h"
#include "sync/quota.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

using test::DovecotServer;

// A helper that returns a value can't use ASSERT, so a failed login throws instead; the server log
// goes into the exception text because the client's error alone seldom tells why the login failed.
imap::ImapSession login(const DovecotServer& server) {
  auto s = imap::imap_connect(imap::ImapSettings{"127.0.0.1", server.imap_port(), "none", server.user()},
                              server.password(), 1);
  if (!s.ok()) throw std::runtime_error(error_display(s.error()) + server.log());
  return std::move(s).value();
}

std::string mail(int n) {
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: m" + std::to_string(n) +
         "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(n) +
         "@example.org>\r\n\r\nbody\r\n";
}

TEST(MessageIdCriterion, RefusesIdsThatCouldBreakACommand) {
  EXPECT_EQ(message_id_search_criterion("abc.123@example.org"), "HEADER Message-ID \"abc.123@example.org\"");
  // A quote and a backslash are legal inside a quoted string once escaped, so this id is
  // rewritten, not refused: a"b\c@x goes out as a\"b\\c@x.
  EXPECT_EQ(message_id_search_criterion("a\"b\\c@x"), "HEADER Message-ID \"a\\\"b\\\\c@x\"");
  // A line break would end the command and start another one. The NUL case passes its length of 5
  // explicitly, since a view built from the bare literal would stop at the NUL and test just "a".
  for (std::string_view bad :
       {std::string_view("a\r\nA1 DELETE INBOX@x"), std::string_view("a\nb@x"), std::string_view("a\0b@x", 5),
        std::string_view("żółw@x"), std::string_view("a\x7f@x"), std::string_view("a\tb@x"), std::string_view("")}) {
    EXPECT_EQ(message_id_search_criterion(bad), std::nullopt) << bad;
  }
}

TEST(QuotaResponse, LaterResourcesReplaceEarlierOnesAcrossRoots) {
  // Builds the parsed form of a QUOTA line: the word, the root name, then one flat list with three
  // atoms per resource (name, usage, limit).
  auto quota = [](std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> resources) {
    imap::ImapResponse r;
    imap::ImapValue list;
    list.kind = imap::ImapValue::Kind::List;
    for (auto& [name, v] : resources) {
      list.list.push_back({imap::ImapValue::Kind::Atom, name, {}});
      list.list.push_back({imap::ImapValue::Kind::Atom, std::to_string(v.first), {}});
      list.list.push_back({imap::ImapValue::Kind::Atom, std::to_string(v.second), {}});
    }
    r.data = {{imap::ImapValue::Kind::Atom, "QUOTA", {}}, {imap::ImapValue::Kind::Quoted, "root", {}}, list};
    return r;
  };
  // The same figures go through every call below, so the second response shows what is replaced
  // and what is added.
  QuotaFigures f;
  // STORAGE is counted in units of 1024 bytes: 512 becomes 524288 and 1048576 becomes 1073741824.
  // The message figures stay unset because no MESSAGE resource has come yet.
  ASSERT_TRUE(quota_response_apply(quota({{"STORAGE", {512, 1048576}}}), f));
  EXPECT_EQ(f.used_bytes, 524288);
  EXPECT_EQ(f.limit_bytes, 1073741824);
  EXPECT_FALSE(f.messages);
  // The new STORAGE figures overwrite the old ones instead of being summed (1 and 2 units give
  // 1024 and 2048 bytes), MESSAGE is taken unscaled, and the unknown X-OTHER changes nothing.
  ASSERT_TRUE(quota_response_apply(quota({{"MESSAGE", {3, 10}}, {"X-OTHER", {1, 2}}, {"STORAGE", {1, 2}}}), f));
  EXPECT_EQ(f.used_bytes, 1024);
  EXPECT_EQ(f.limit_bytes, 2048);
  EXPECT_EQ(f.messages, 3);
  EXPECT_EQ(f.messages_limit, 10);
  auto broken = quota({{"STORAGE", {1, 2}}});
  // Without its last atom the list ends after the usage, so the STORAGE triple has no limit and
  // the response is rejected.
  broken.data[2].list.pop_back();
  EXPECT_FALSE(quota_response_apply(broken, f));
}

TEST(ImapExtraDovecot, UidSearchAndQuotaStep) {
  DovecotServer& server = test::shared_dovecot();
  ASSERT_TRUE(server.create_mailbox("SearchBox").ok());
  auto uids = server.append_messages("SearchBox", {mail(1), mail(2), mail(3)});
  ASSERT_TRUE(uids.ok()) << error_display(uids.error());
  auto session = login(server);
  // A search needs a selected mailbox; EXAMINE opens it read-only.
  ASSERT_TRUE(imap::imap_command(session, "EXAMINE \"SearchBox\"").ok());
  auto all = imap_uid_search(session, "ALL");
  ASSERT_TRUE(all.ok()) << error_display(all.error());
  EXPECT_EQ(all->size(), 3u);
  auto one = imap_uid_search(session, *message_id_search_criterion("m2@example.org"));
  ASSERT_TRUE(one.ok());
  // The UIDs come in the order of the appended messages, so index 1 belongs to mail(2).
  EXPECT_EQ(*one, (std::set<std::uint32_t>{(*uids)[1]}));
  // A search without matches is a success with an empty set, not an error.
  auto none = imap_uid_search(session, "SINCE 01-Jan-2100");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  fixture::SyncDb db;
  db.add_account(1);
  auto store = SyncStore::begin(db.store());
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(quota_step(*store, session, 1, true).ok());
  // The server is shared with other tests, so usage is checked by lower bounds: some bytes used
  // and at least the three messages appended here. The limits are compared exactly.
  EXPECT_EQ(db.text("SELECT (quota_limit = 1024 * 1024 * 1024) || ' ' || (quota_used > 0) || ' ' || "
                    "quota_messages_limit || ' ' || (quota_messages >= 3) FROM accounts"),
            "1 1 100000 1");
  // With false as the last argument the step empties the columns that the call before filled. The
  // coalesce yields 'null' only when all four are NULL.
  ASSERT_TRUE(quota_step(*store, session, 1, false).ok());
  EXPECT_EQ(db.text("SELECT coalesce(quota_used, quota_limit, quota_messages, quota_messages_limit, 'null') "
                    "FROM accounts"),
            "null");
  (void)imap::imap_logout(session);
}

TEST(ImapExtraDovecot, ARefusedQuotaQueryKeepsTheColumns) {
  // This needs a server of its own, because the shared one answers quota queries.
  test::DovecotOptions options;
  options.quota = false;
  DovecotServer server(options);
  auto session = login(server);
  fixture::SyncDb db;
  db.add_account(1);
  // Recognisable old figures: if the refusal were stored as zero or NULL, the comparison below
  // would show it.
  db.exec("UPDATE accounts SET quota_used = 5, quota_limit = 6");
  auto store = SyncStore::begin(db.store());
  ASSERT_TRUE(quota_step(*store, session, 1, true).ok());
  EXPECT_EQ(db.text("SELECT quota_used || ' ' || quota_limit FROM accounts"), "5 6");
  // With false the step has to write to the store, so the locked profile must surface as an error
  // instead of being swallowed like the server's refusal.
  db.lock_profile();
  EXPECT_FALSE(quota_step(*store, session, 1, false).ok());
  db.unlock_profile();
  (void)imap::imap_logout(session);
}

}  // namespace
}  // namespace torvelle::sync
