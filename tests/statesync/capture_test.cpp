// Recording local changes and the ticket pieces of the capture.
#include <gtest/gtest.h>

#include "fixture.h"
#include "statesync/capture.h"

namespace torvelle::statesync {
namespace {

// Checks against a test database how local edits become sync records: which fields get a new
// value, stamp and outbox row, how a ticket's key, last activity and folder list are derived, and
// what a merged or deleted object leaves behind. The recording tests open a context at kNowMs,
// seed field and entity rows by hand, call the capture functions with that context and read the
// rows back as text. The calls in the last test build on each other: tickets are captured before
// notes, whose outcome depends on which ticket keys are still bound.
class Capture : public test::SyncDb {
 protected:
  Capture() { sync_account(1, true); }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    // A fatal ASSERT needs a function returning void, so a helper that returns a value has to use
    // EXPECT.
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // Joins value, stamp and device into one string, so a single comparison shows whether a row was
  // rewritten and by whom. A missing row and a failed query both read as "-".
  std::string row(const std::string& key, const std::string& name) {
    auto v = store::query_optional<std::string>(
        conn(),
        "SELECT value || ' ' || ts || ' ' || dev FROM sync_fields WHERE account_id = 1 AND kind = 't' AND key = ?1 AND "
        "field = ?2",
        key, name);
    return v.ok() && *v ? **v : "-";
  }
};

TEST_F(Capture, OnlyChangesMadeHereAreRecorded) {
  auto ctx = context();
  field(1, "t", "k@x", "status", "\"open\"", 5, "\"open\"");         // unchanged since applied
  // With no applied value, the local "Y" cannot be told from a stale one, so the waiting "X" must
  // survive the capture.
  field(1, "t", "k@x", "category", "\"X\"", 5, std::nullopt);        // not applied here yet
  field(1, "t", "k@x", "priority", "3", 5, "2");                     // changed here since
  // An object read back in another member order is the same value.
  field(1, "t", "k@x", "ext", "{\"a\":1,\"b\":[2]}", 5, "{\"a\":1,\"b\":[2]}");
  Json ext = Json::object();
  ext["b"] = Json::array({2});
  ext["a"] = 1;
  FieldMap map{{"status", "open"}, {"category", "Y"}, {"priority", 4}, {"summary", ""}, {"tpl", "T"}, {"ext", ext}};
  ASSERT_TRUE(capture_object_fields(ctx, "t", "k@x", map).ok());
  EXPECT_EQ(row("k@x", "status"), "\"open\" 5 othr");
  EXPECT_EQ(row("k@x", "category"), "\"X\" 5 othr");
  EXPECT_EQ(row("k@x", "priority"), "4 " + std::to_string(kNowMs) + " " + ctx.device);
  // An empty value for a field that has no row yet records nothing.
  EXPECT_EQ(row("k@x", "summary"), "-");
  EXPECT_EQ(row("k@x", "ext"), "{\"a\":1,\"b\":[2]} 5 othr");
  // Stamps rise within one capture: priority took kNowMs, so tpl, the second field recorded, gets
  // kNowMs + 1.
  EXPECT_EQ(row("k@x", "tpl"), "\"T\" " + std::to_string(kNowMs + 1) + " " + ctx.device);
  // One row for priority and one for tpl; the other four fields queue nothing.
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 2);
}

TEST_F(Capture, TicketKeyCandidateAndActivity) {
  const auto t = add_ticket();
  add_message(t, std::string(601, 'a'), 1);
  add_message(t, "later@x", 2);
  // The unusable 601-character id of the first message rules the ticket out; the usable later one
  // is not taken in its place.
  EXPECT_FALSE(*ticket_key_candidate(conn(), t));
  const auto u = add_ticket();
  // The extra argument 99 takes this earlier message out of the choice, so the key comes from
  // own@x although it is dated later.
  add_message(u, "merged@x", 1, 99);
  add_message(u, "own@x", 5);
  EXPECT_EQ(*ticket_key_candidate(conn(), u), "own@x");
  const auto v = add_ticket();
  // A control character in the id makes it unusable as a key.
  add_message(v, "tab\t@x", 1);
  EXPECT_FALSE(*ticket_key_candidate(conn(), v));
  EXPECT_FALSE(*ticket_key_candidate(conn(), 999));

  exec("INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (" + std::to_string(u) + ", 7, 'mail', 'x'), (" +
       std::to_string(u) + ", 8, 'trule', 'x')");
  // The mail and trule events at 7 and 8 do not count as activity, so the result is still the
  // ticket's own time, converted from seconds to milliseconds.
  EXPECT_EQ(*ticket_last_activity_ms(conn(), u), kNow * 1000);
  exec("INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (" + std::to_string(u) + ", 6, 'user', 'x')");
  // The user event at 6 counts and gives 6000, even though the ignored events are later.
  EXPECT_EQ(*ticket_last_activity_ms(conn(), u), 6000);
  EXPECT_EQ(*ticket_last_activity_ms(conn(), 999), 0);
}

TEST_F(Capture, FoldersOfTheThread) {
  auto ctx = context();
  const auto t = add_ticket();
  for (int i = 0; i < 25; ++i) {
    // The zero padding makes path order match message order; unpadded, F10 would sort before F2.
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (" + std::to_string(100 + i) + ", 1, 'F" +
         std::string(i < 10 ? "0" : "") + std::to_string(i) + "', 'x')");
    add_message(t, "m" + std::to_string(i) + "@x", i, std::nullopt, 100 + i);
  }
  ASSERT_TRUE(capture_ticket_folders(ctx, "k@x", t).ok());
  auto v = sync_json_read(*value_of(1, "t", "k@x", "folders"));
  // 25 folders are cut to the first 20, F00 to F19.
  ASSERT_EQ(v.size(), 20u);
  EXPECT_EQ(v[0], "F00");
  EXPECT_EQ(v[19], "F19");
  // Another computer's list stays; this computer's own is brought up to date.
  const auto u = add_ticket();
  add_message(u, "u@x", 1);
  field(1, "t", "u@x", "folders", "[\"Elsewhere\"]", 5, "[\"Elsewhere\"]");
  ASSERT_TRUE(capture_ticket_folders(ctx, "u@x", u).ok());
  EXPECT_EQ(*value_of(1, "t", "u@x", "folders"), "[\"Elsewhere\"]");
  // Changing the row's device to this computer is the sole difference from the call before, so
  // ownership alone decides whether the list is rewritten.
  exec("UPDATE sync_fields SET dev = '" + ctx.device + "' WHERE key = 'u@x'");
  ASSERT_TRUE(capture_ticket_folders(ctx, "u@x", u).ok());
  EXPECT_EQ(*value_of(1, "t", "u@x", "folders"), "[\"INBOX\"]");
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

class Vanished : public test::SyncDb {
 protected:
  Vanished() { sync_account(1, true); }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // The inner ORDER BY puts del before merged, which keeps the joined text stable. Contacts are
  // looked up under account 0, tickets under their own account.
  std::string tomb(std::int64_t account, const std::string& kind, const std::string& key) {
    auto v = store::query_optional<std::string>(
        conn(),
        "SELECT group_concat(field || '=' || value, ' ') FROM (SELECT * FROM sync_fields WHERE account_id = ?1 AND kind "
        "= ?2 AND key = ?3 AND field IN ('del', 'merged') ORDER BY field)",
        account, kind, key);
    return v.ok() && *v ? **v : "-";
  }
  // An unbound key keeps its row with a null local_id, read here as the text NULL.
  std::string local(std::int64_t account, const std::string& kind, const std::string& key) {
    return one<std::string>("SELECT coalesce(CAST(local_id AS TEXT), 'NULL') FROM sync_entities WHERE account_id = " +
                            std::to_string(account) + " AND kind = '" + kind + "' AND key = '" + key + "'");
  }
};

TEST_F(Vanished, TombstonesPerKind) {
  auto ctx = context();
  // Contacts: one whose tickets all went to one other contact, one whose tickets went to two.
  exec("INSERT INTO clients (id, email, name, domain) VALUES (2, 'Ola@B.example', 'Ola', 'b.example'), "
       "(3, 'ewa@b.example', 'Ewa', 'b.example')");
  const auto t1 = add_ticket(1, 2), t2 = add_ticket(1, 2), t3 = add_ticket(1, 3), t4 = add_ticket(1, 2);
  // The client each ticket had on record, against its client row now: zoe's t1 and t2 both went to
  // client 2, while ala's t3 went to 3 and t4 to 2.
  const std::pair<std::int64_t, const char*> named[] = {
      {t1, "zoe@b.example"}, {t2, "zoe@b.example"}, {t3, "ala@b.example"}, {t4, "ala@b.example"}};
  for (const auto& [t, who] : named) {
    const std::string key = "t" + std::to_string(t) + "@x";
    entity(1, "t", key, t);
    field(1, "t", key, "client", std::string("\"") + who + "\"", 1, std::nullopt);
  }
  entity(0, "c", "zoe@b.example", 40);
  entity(0, "c", "ala@b.example", 41);
  // The list holds the ids still present, so the keys bound to 40 and 41 count as vanished.
  ASSERT_TRUE(capture_vanished_objects(ctx, "c", {2, 3}).ok());
  // The merge target is the address of client 2 in lower case, not as stored.
  EXPECT_EQ(tomb(0, "c", "zoe@b.example"), "del=true merged=\"ola@b.example\"");
  EXPECT_EQ(tomb(0, "c", "ala@b.example"), "del=true merged=null");
  EXPECT_EQ(local(0, "c", "zoe@b.example"), "NULL");

  // A ticket merged into one with a key, one merged into a ticket without, one deleted.
  const auto keep = add_ticket(), keyless = add_ticket();
  entity(1, "t", "keep@x", keep);
  entity(1, "t", "gone@x", 90);
  entity(1, "t", "gone2@x", 91);
  entity(1, "t", "deleted@x", 92);
  // Aliases lead from the old ids 90 and 91 to the surviving tickets; 92 has none, which marks it
  // as deleted rather than merged.
  exec("INSERT INTO ticket_aliases (old_id, ticket_id, account_id, merged_at) VALUES (90, " + std::to_string(keep) +
       ", 1, 0), (91, " + std::to_string(keyless) + ", 1, 0)");
  ASSERT_TRUE(capture_vanished_objects(ctx, "t", {t1, t2, t3, t4, keep, keyless}).ok());
  EXPECT_EQ(tomb(1, "t", "gone@x"), "merged=\"keep@x\"");
  // Without a key for the surviving ticket there is nothing to name as target, so this one is
  // merely unbound, like the deleted one.
  EXPECT_EQ(tomb(1, "t", "gone2@x"), "-");
  EXPECT_EQ(tomb(1, "t", "deleted@x"), "-");
  EXPECT_EQ(local(1, "t", "gone2@x") + local(1, "t", "deleted@x") + local(1, "t", "keep@x"),
            "NULLNULL" + std::to_string(keep));

  // Notes: deleted from a ticket still here, and gone with their ticket.
  entity(1, "n", "n1", 70);
  field(1, "n", "n1", "ticket", "\"keep@x\"", 1, "\"keep@x\"");
  entity(1, "n", "n2", 71);
  // The ticket capture above has already unbound deleted@x, while keep@x is still bound; that
  // separates n2 from n1.
  field(1, "n", "n2", "ticket", "\"deleted@x\"", 1, "\"deleted@x\"");
  // Other kinds: a rule gets del; folder instructions are only unbound.
  entity(1, "r", "r1", 5);
  entity(1, "fa", "INBOX", 1);
  // An empty list means that no object of the kind is left, so every bound key of that kind has
  // vanished.
  ASSERT_TRUE(capture_vanished_objects(ctx, "n", {}).ok());
  ASSERT_TRUE(capture_vanished_objects(ctx, "r", {}).ok());
  ASSERT_TRUE(capture_vanished_objects(ctx, "fa", {}).ok());
  EXPECT_EQ(tomb(1, "n", "n1"), "del=true");
  EXPECT_EQ(tomb(1, "n", "n2"), "-");
  EXPECT_EQ(tomb(1, "r", "r1"), "del=true");
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields WHERE kind = 'fa'"), 0);
  EXPECT_EQ(local(1, "fa", "INBOX"), "NULL");
  const auto queued = count("SELECT count(*) FROM sync_outbox");
  // A second call finds nothing bound to a vanished id.
  ASSERT_TRUE(capture_vanished_objects(ctx, "n", {}).ok());
  ASSERT_TRUE(capture_vanished_objects(ctx, "c", {2, 3}).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), queued);
  // A key bound to a present id is left alone.
  ASSERT_TRUE(capture_vanished_objects(ctx, "t", {t1, t2, t3, t4, keep}).ok());
  EXPECT_EQ(local(1, "t", "keep@x"), std::to_string(keep));
}

}  // namespace
}  // namespace torvelle::statesync
