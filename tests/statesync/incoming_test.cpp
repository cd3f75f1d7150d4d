// Local objects made for keys that arrived, and keys for local templates and knowledge entries.
#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/name_key.h"
#include "statesync/incoming.h"

namespace torvelle::statesync {
namespace {

// The tests write sync rows by hand, open a SyncContext on the same connection and call the create
// and link functions directly, with no merge around them. What they compare is therefore the state
// those calls leave on their own.
class Incoming : public test::SyncDb {
 protected:
  Incoming() { sync_account(1, true, true, false, true); }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // Stores an incoming value with stamp 5 and an empty last, so nothing here has taken it up yet.
  // The value is JSON text: a string carries its own quotes inside, which is how "\"t@x\"" differs
  // from the number "5".
  void w(std::int64_t account, const std::string& kind, const std::string& key, const std::string& name,
         const std::string& value) {
    field(account, kind, key, name, value, 5, std::nullopt);
  }
  // A key without a local object reads as the text NULL, so several results can be joined and
  // compared at once.
  std::string local(std::int64_t account, const std::string& kind, const std::string& key) {
    return one<std::string>("SELECT coalesce(CAST(local_id AS TEXT), 'NULL') FROM sync_entities WHERE account_id = " +
                            std::to_string(account) + " AND kind = '" + kind + "' AND key = '" + key + "'");
  }
  void add_template(std::int64_t id, const std::string& name, const std::string& shortcut, const std::string& body = "x") {
    exec("INSERT INTO reply_templates (id, name, name_key, body, shortcut, created_at, updated_at) VALUES (" +
         std::to_string(id) + ", '" + name + "', '" + unicode::name_key(name) + "', '" + body + "', '" + shortcut +
         "', 0, 0)");
  }
};

TEST_F(Incoming, NotesAndSnoozes) {
  const auto t = add_ticket();
  entity(1, "t", "t@x", t);
  const struct {
    const char* key;
    const char* ticket;
    const char* at;
    bool del;
  } notes[] = {{"n1", "\"t@x\"", "7", false},   {"n2", "\"nie-ma@x\"", "7", false}, {"n3", "\"t@x\"", "1.5", false},
               {"n4", "\"t@x\"", "7", true},    {"n5", "5", "7", false}};
  // Only n1 and n3 can become notes: n2 names a ticket that has no key here, n4 is marked deleted,
  // and the ticket of n5 is a number, not a key.
  for (const auto& n : notes) {
    entity(1, "n", n.key, std::nullopt);
    w(1, "n", n.key, "ticket", n.ticket);
    w(1, "n", n.key, "at", n.at);
    w(1, "n", n.key, "text", "\" Treść \"");
    if (n.del) w(1, "n", n.key, "del", "true");
  }
  // An author of the wrong type becomes "user", while n1, which has no author field, gets an empty
  // one.
  w(1, "n", "n3", "author", "5");
  entity(1, "ms", "a@x", std::nullopt);
  w(1, "ms", "a@x", "until", "99");
  entity(1, "ms", "b@x", std::nullopt);
  w(1, "ms", "b@x", "until", "null");
  entity(1, "ms", "c@x", std::nullopt);
  w(1, "ms", "c@x", "until", "99");
  // The message of c@x already has a snooze row, so its key must join row 40 instead of making a
  // second one.
  exec("INSERT INTO mail_snoozes (id, account_id, msgid, until, updated_at) VALUES (40, 1, 'c@x', NULL, 1)");
  auto ctx = context();
  ASSERT_TRUE(create_incoming_notes(ctx).ok());
  ASSERT_TRUE(create_incoming_mail_snoozes(ctx).ok());
  // The 1.5 of n3 is not a whole number, so the current time stands in for it. The spaces around
  // the text are kept.
  EXPECT_EQ(one<std::string>("SELECT group_concat(sync_key || ':' || at || ':' || author || ':' || text, '|') FROM "
                             "(SELECT * FROM notes ORDER BY sync_key)"),
            "n1:7::" " Treść |n3:" + std::to_string(kNow) + ":user: Treść ");
  EXPECT_EQ(local(1, "n", "n2") + local(1, "n", "n4") + local(1, "n", "n5"), "NULLNULLNULL");
  // The new row does not take the incoming 99: it starts with no time set and the current time as
  // its change time.
  EXPECT_EQ(one<std::string>("SELECT coalesce(CAST(until AS TEXT), 'NULL') || updated_at FROM mail_snoozes WHERE msgid = "
                             "'a@x'"),
            "NULL" + std::to_string(kNow));
  EXPECT_EQ(local(1, "ms", "b@x"), "NULL");
  EXPECT_EQ(local(1, "ms", "c@x"), "40");
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes"), 2);
}

TEST_F(Incoming, TemplatesOfOneNameBecomeOne) {
  // Two spaces and a capital letter set this name apart from the one remote-1 brings; both give
  // the same name key, so the two become one template.
  add_template(1, "Podziękowanie  za zgłoszenie", "");
  add_template(2, "Zajęte", "potw");
  add_template(3, "Własny", "");
  exec("UPDATE reply_templates SET sync_key = 'own-key' WHERE id = 3");
  entity(0, "rp", "remote-1", std::nullopt);
  w(0, "rp", "remote-1", "name", "\"podziękowanie za zgłoszenie\"");
  entity(0, "rp", "remote-2", std::nullopt);
  w(0, "rp", "remote-2", "name", "\"Nowy\"");
  w(0, "rp", "remote-2", "body", "\"Treść\"");
  // Template 2 already holds this shortcut, so the new template is made with an empty one. The
  // negative position below ends as 0 in the same way.
  w(0, "rp", "remote-2", "shortcut", "\"potw\"");
  w(0, "rp", "remote-2", "pos", "-3");
  entity(0, "rp", "remote-3", std::nullopt);
  w(0, "rp", "remote-3", "name", "\"\"");
  w(0, "rp", "remote-3", "body", "\"x\"");
  auto ctx = context();
  ASSERT_TRUE(link_unkeyed_entries(ctx).ok());
  ASSERT_TRUE(create_incoming_entries(ctx).ok());
  EXPECT_EQ(local(0, "rp", "remote-1"), "1");
  EXPECT_EQ(local(0, "rp", "own-key"), "3");
  EXPECT_EQ(one<std::string>("SELECT shortcut || '|' || position || '|' || sync_key FROM reply_templates WHERE name = "
                             "'Nowy'"),
            "|0|remote-2");
  EXPECT_EQ(local(0, "rp", "remote-3"), "NULL");
  // The three local templates and "Nowy": remote-1 added no row, and remote-3 was not made because
  // its name is empty.
  EXPECT_EQ(count("SELECT count(*) FROM reply_templates"), 4);
  // A local template that matched nothing incoming gets a fresh key of its own, 36 characters
  // long.
  EXPECT_EQ(one<std::string>("SELECT sync_key FROM reply_templates WHERE id = 2").size(), 36u);
}

// A constraint that one incoming entry breaks undoes that key alone; the others are made.
TEST_F(Incoming, ABrokenConstraintStopsOneKey) {
  // The index makes the body of k1 clash with template 1, though their names differ.
  exec("CREATE UNIQUE INDEX test_template_body ON reply_templates (body)");
  add_template(1, "Stary", "", "Ta sama treść");
  exec("UPDATE reply_templates SET sync_key = 'k0' WHERE id = 1");
  entity(0, "rp", "k0", 1);
  entity(0, "rp", "k1", std::nullopt);
  w(0, "rp", "k1", "name", "\"Kopia\"");
  w(0, "rp", "k1", "body", "\"Ta sama treść\"");
  entity(0, "rp", "k2", std::nullopt);
  w(0, "rp", "k2", "name", "\"Inny\"");
  w(0, "rp", "k2", "body", "\"Inna treść\"");
  auto ctx = context();
  // The call still succeeds; the key that failed is reported in ctx.failures, with the incoming
  // name as its subject.
  ASSERT_TRUE(create_incoming_entries(ctx).ok());
  EXPECT_EQ(local(0, "rp", "k1"), "NULL");
  EXPECT_NE(local(0, "rp", "k2"), "NULL");
  ASSERT_EQ(ctx.failures.size(), 1u);
  EXPECT_EQ(ctx.failures[0].key, "k1");
  EXPECT_EQ(ctx.failures[0].subject, "Kopia");
  EXPECT_EQ(count("SELECT count(*) FROM reply_templates"), 2);
}

}  // namespace
}  // namespace torvelle::statesync
