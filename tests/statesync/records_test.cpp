// The record store, the device id and the hybrid clock.
#include <gtest/gtest.h>

#include <limits>

#include "fixture.h"
#include "statesync/device.h"
#include "statesync/merge_fields.h"
#include "statesync/records.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"
#include "store/settings.h"

namespace torvelle::statesync {
namespace {

// Checks the storage side of syncing: canonical JSON text, defaults per kind, stamps, the outbox
// and the gathering of entries to send. Plain tests cover the pure functions, while Records runs
// the rest against the fixture's database through a context opened for one account. CollectInSteps
// builds on it: fill() lays out a profile, in_steps() and in_one_hold() collect from it, and
// describe() turns both results into text to compare. The fixture holds the store's connection
// during a test, so code that goes through SyncStore runs between release() and hold().
constexpr std::int64_t kRecordsMax = std::numeric_limits<std::int64_t>::max();

class Records : public test::SyncDb {
 protected:
  SyncContext context(std::int64_t account) {
    auto c = sync_context_open(conn(), account, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // Shows the queue as sorted "account:kind:field" words, for example "1:c:name 2:c:name", and as
  // an empty string when nothing is queued. Key and stamp are left out, so a test that cares about
  // them has to query the table itself.
  std::string outbox() {
    auto rows = store::query_all<std::string>(
        conn(), "SELECT account_id || ':' || kind || ':' || field FROM sync_outbox ORDER BY account_id, kind, field");
    std::string out;
    for (auto& r : *rows) out += (out.empty() ? "" : " ") + r;
    return out;
  }
};

TEST(SyncJson, CanonicalText) {
  // Object keys sort by their bytes at every depth: "Z" comes before "z", and "é" comes last
  // because its UTF-8 form starts above the ASCII range. Arrays keep their order, and 1.0 stays a
  // fraction instead of turning into 1.
  const auto v = Json::parse(R"({"b":1,"a":{"z":[1.5,2,-3],"Z":true},"\u00e9":null,"e":1.0})");
  EXPECT_EQ(sync_json_text(v), R"({"a":{"Z":true,"z":[1.5,2,-3]},"b":1,"e":1.0,"é":null})");
  // Invalid UTF-8 in a string and in a key becomes U+FFFD instead of failing.
  Json bad = Json::object();
  // The byte ff never occurs in UTF-8, and c3 is a lead byte whose second byte is missing; each is
  // replaced by one U+FFFD, which is ef bf bd in the expected text.
  bad["k\xff"] = std::string("x\xc3");
  EXPECT_EQ(sync_json_text(bad), "{\"k\xef\xbf\xbd\":\"x\xef\xbf\xbd\"}");
  EXPECT_EQ(sync_json_text(Json(0.1)), "0.1");
  // Anything but whitespace after the value makes the whole text read as null rather than as the
  // part that parsed.
  EXPECT_EQ(sync_json_read("{\"a\":1} x"), Json(nullptr));
  EXPECT_EQ(sync_json_read(" [1] "), Json::array({1}));
}

// A stored text's canonical form taken without reading it must be the one reading it gives.
TEST(SyncJson, TextOfAStoredTextIsItsValuesText) {
  // Near misses stand beside the plain forms, since a shortcut that only looks at the first
  // characters would copy them through. "007" and "nul" are not JSON, so they read as null and the
  // expected text is "null"; 9999999999999999999 fits only an unsigned 64-bit integer, and
  // 18446744073709551616, which is 2^64, fits neither kind.
  const char* texts[] = {
      "null", "true", "false", "0", "-0", "00", "007", "-", "", "42", "-42", "999999999999999999",
      "9999999999999999999", "18446744073709551616", "1.0", "1e3", " 5", "5 ", "\"\"", "\"plain\"",
      "\"z\u00f3\u0142w\"", "\"\xc5\xbc\xc3\xb3\xc5\x82w\"", "\"a\\nb\"", "\"a\\/b\"", "\"tab\there\"",
      "\"x\xc3\"", "\"unterminated", "\"", "\"a\"b\"", "[1, 2]", "{\"b\":1,\"a\":2}", "nul", "True",
  };
  for (const char* t : texts) EXPECT_EQ(sync_json_text_of(t), sync_json_text(sync_json_read(t))) << t;
}

TEST(SyncKinds, CategoriesAndDefaults) {
  EXPECT_EQ(sync_kind_category("t"), kCatTickets);
  EXPECT_EQ(sync_kind_category("tr"), kCatRules);
  EXPECT_EQ(sync_kind_category("fa"), kCatKnowledge);
  EXPECT_EQ(sync_kind_category("zz"), kCatOther);
  // The whole kind is matched, so "tic" does not pass for "t" by its first letter. Further down,
  // "del" has its default of false even for a kind that is not known.
  EXPECT_EQ(sync_kind_category("tic"), kCatOther);
  EXPECT_EQ(sync_field_default("t", "status"), Json("new"));
  EXPECT_EQ(sync_field_default("t", "client"), Json(nullptr));
  EXPECT_EQ(sync_field_default("qq", "del"), Json(false));
  EXPECT_EQ(sync_field_default("co", "ext"), Json::object());
  EXPECT_EQ(sync_field_default("tr", "on"), Json(true));
  EXPECT_EQ(sync_field_default("r", "sources"), Json::array());
}

TEST(SyncText, EmailKeyAndLists) {
  EXPECT_EQ(sync_email_key("  Łukasz@Firma.EXAMPLE\u00a0"), "łukasz@firma.example");
  // Case is ignored first, so "alfa" precedes "Beta", although plain byte order would put the
  // capital B ahead. Texts that differ only in case still get a fixed order, the capital first, so
  // a sorted list does not depend on the order it arrived in.
  EXPECT_TRUE(text_list_order("alfa", "Beta"));
  EXPECT_TRUE(text_list_order("Alfa", "alfa"));
  EXPECT_FALSE(text_list_order("alfa", "Alfa"));
  EXPECT_TRUE(text_lists_same({"Ćma", "b"}, {"ćma", "B"}));
  EXPECT_FALSE(text_lists_same({"a"}, {"a", "b"}));
}

TEST_F(Records, DeviceIdKeptOrReplaced) {
  // A stored id is kept when it has 1 to 64 ASCII letters, digits or hyphens: 64 characters pass
  // and 65 do not. Otherwise a new id of 16 hex digits is made and written back, so that later
  // calls return the same one.
  const struct {
    std::optional<std::string> stored;
    bool kept;
  } cases[] = {
      {"Ab-09-xY", true},         {std::string(64, 'a'), true}, {"ab_cd", false},
      {"zażółć", false},          {"", false},                  {std::string(65, 'a'), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The row is removed first because the case without a stored value needs the setting to be
    // absent, not left over from the case before.
    exec("DELETE FROM settings WHERE key = 'statesync.device'");
    if (c.stored) {
      ASSERT_TRUE(store::settings_set(conn(), "statesync.device", *c.stored).ok());
    }
    const auto id = *statesync_device_id(conn());
    if (c.kept) {
      EXPECT_EQ(id, *c.stored);
    } else {
      EXPECT_EQ(id.size(), 16u) << id;
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
      EXPECT_EQ(**store::settings_get(conn(), "statesync.device"), id);
    }
  }
  EXPECT_NE(random_hex(16), random_hex(16));
  // The argument counts bytes, not digits: 12 bytes give 24 hex characters.
  EXPECT_EQ(random_hex(12).size(), 24u);
}

TEST_F(Records, ClockSettingParse) {
  // The text must be an optional sign followed by digits and nothing else, spaces included;
  // anything else counts as 0. A number beyond the 64-bit range also gives 0 and is not clamped,
  // while the largest value itself still parses.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"+17", 17},  {"-42", -42}, {"12 ", 0}, {" 12", 0},   {"12345678901234567890", 0},
      {"", 0},      {"+", 0},     {"-", 0},   {"+-5", 0},   {"9223372036854775807", kRecordsMax},
      {"1e3", 0},   {"0x10", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hlc_parse(text), want) << text;
  EXPECT_EQ(*statesync_hlc_get(conn()), 0);
  ASSERT_TRUE(statesync_hlc_set(conn(), -7).ok());
  EXPECT_EQ(*statesync_hlc_get(conn()), -7);
}

TEST_F(Records, DeviceNameFallsBackToComputerName) {
  // Trimming only decides whether the name is blank. A name with visible text is returned with its
  // surrounding spaces as stored.
  ASSERT_TRUE(store::settings_set(conn(), "statesync.name", "   ").ok());
  EXPECT_EQ(statesync_device_name(conn()), computer_name());
  ASSERT_TRUE(store::settings_set(conn(), "statesync.name", "  Biuro  ").ok());
  EXPECT_EQ(statesync_device_name(conn()), "  Biuro  ");
}

// A local change: above the clock and the wall clock, and above the stamp it replaces even when
// that came from a device whose clock runs days ahead, yet never past the latest stamp readers
// take; the clock follows at most one day ahead.
TEST_F(Records, LocalStampRules) {
  sync_account(1, true);
  const std::int64_t day = 86'400'000;
  // With the clock at 1000 and the wall at 500, the stamp is 1001; with the wall at 5000 it is
  // 5000. A stored stamp five days ahead gives that stamp plus one, but the clock stops at one day
  // past the wall, so one fast device cannot drag it along. With the clock at the 64-bit maximum,
  // adding one would overflow: the stamp is held at kSyncMaxTs and the clock is not moved back.
  const struct {
    std::int64_t clock, now;
    std::optional<std::int64_t> stored;
    std::int64_t ts, clock_after;
  } cases[] = {
      {1000, 500, std::nullopt, 1001, 1001},
      {1000, 5000, std::nullopt, 5000, 5000},
      // No stamp passes the latest one readers take.
      {kRecordsMax, 5000, std::nullopt, kSyncMaxTs, kRecordsMax},
      {100, 50, 20, 101, 101},
      {kNowMs, kNowMs, kNowMs + 5 * day, kNowMs + 5 * day + 1, kNowMs + day},
      {kNowMs, kNowMs, kSyncMaxTs - 1, kSyncMaxTs, kNowMs + day},
      {kNowMs, kNowMs, kSyncMaxTs, kSyncMaxTs, kNowMs + day},
      {kNowMs, kNowMs, kRecordsMax, kSyncMaxTs, kNowMs + day},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own key, so the only earlier stamp the field can have is the one the case
    // stores.
    const std::string key = "k" + std::to_string(n++);
    if (c.stored) field(1, "t", key, "status", "\"open\"", *c.stored, "\"open\"");
    auto ctx = context(1);
    ctx.clock = c.clock;
    ctx.now_ms = c.now;
    ASSERT_TRUE(sync_field_record_local(ctx, "t", key, "status", "closed").ok());
    auto row = *sync_field_get(conn(), 1, "t", key, "status");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ts, c.ts) << key;
    EXPECT_EQ(ctx.clock, c.clock_after) << key;
    EXPECT_EQ(row->dev, ctx.device);
    // The change comes from the local object, so the new value is at once the last one applied as
    // well. The queue row carries the same stamp as the field, which is what a later commit
    // compares to tell a sent change from a newer one.
    EXPECT_EQ(row->last, Json("closed"));
    EXPECT_EQ(count("SELECT ts FROM sync_outbox WHERE account_id = 1 AND key = '" + key + "'"), c.ts);
  }
}

TEST_F(Records, ContextLists) {
  // No row: tickets on for this account alone.
  auto bare = context(1);
  EXPECT_EQ(bare.ticket_accounts, std::vector<std::int64_t>{1});
  EXPECT_TRUE(bare.rule_accounts.empty());
  EXPECT_TRUE(bare.knowledge_accounts.empty());
  // The flags after the account number are enabled, tickets, rules, knowledge and vip. Account 1
  // is disabled yet appears in its own lists, because the context is opened for it.
  sync_account(1, false, true, true, true);
  sync_account(2, true, true, true, false, false);
  sync_account(3, true, false, false, true);
  // The lists are filled when a context is opened, so the rows just written need a new one. They
  // are sorted before comparing because only their members matter here, not their order.
  auto c = context(1);
  std::sort(c.ticket_accounts.begin(), c.ticket_accounts.end());
  std::sort(c.rule_accounts.begin(), c.rule_accounts.end());
  std::sort(c.knowledge_accounts.begin(), c.knowledge_accounts.end());
  EXPECT_EQ(c.ticket_accounts, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(c.rule_accounts, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(c.knowledge_accounts, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(c.no_vip_accounts, std::set<std::int64_t>{2});
  EXPECT_TRUE(c.sync_rules && c.sync_knowledge && c.sync_tickets);
}

TEST_F(Records, OutboxTargets) {
  // Account 1 is disabled but syncs everything; 2 is on without vip; 3 is on for knowledge only.
  sync_account(1, false, true, true, true);
  sync_account(2, true, true, true, false, false);
  sync_account(3, true, false, false, true);
  auto ctx = context(1);
  // Kinds shared by the whole profile are queued for each account that syncs their category: a
  // contact's name goes to 1 and 2, its vip only to 1, and a kp title to 1 and 3. Kinds of a
  // single account stay with the context's account, so "ka" goes to 1 alone although 3 syncs
  // knowledge too. skip_self drops the context's own account, which leaves nothing for "t".
  const struct {
    const char* kind;
    const char* field;
    bool skip_self;
    const char* want;
  } cases[] = {
      {"c", "name", false, "1:c:name 2:c:name"},
      {"c", "vip", false, "1:c:vip"},
      {"kp", "title", false, "1:kp:title 3:kp:title"},
      {"tr", "name", true, "2:tr:name"},
      {"t", "status", true, ""},
      {"t", "status", false, "1:t:status"},
      {"ka", "body", false, "1:ka:body"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM sync_outbox");
    ASSERT_TRUE(sync_outbox_add(ctx, c.kind, "k", c.field, 5, c.skip_self).ok());
    EXPECT_EQ(outbox(), c.want) << c.kind << " " << c.field;
  }
  // The last case of the table left this same field queued at stamp 5. Adding it again replaces
  // that row, so a field waits once, with its newest stamp.
  ASSERT_TRUE(sync_outbox_add(ctx, "ka", "k", "body", 9, false).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 1);
  EXPECT_EQ(count("SELECT ts FROM sync_outbox"), 9);
}

TEST_F(Records, ReadsEntitiesAndRemovals) {
  // A stored text that does not parse reads as a null value in a row that exists. That differs
  // from a field never stored, which gives no row, or the kind's default through
  // sync_field_get_or_default.
  field(1, "t", "k", "status", "{broken", 5, std::nullopt);
  auto row = *sync_field_get(conn(), 1, "t", "k", "status");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, Json(nullptr));
  EXPECT_FALSE(row->last);
  EXPECT_FALSE(*sync_field_get(conn(), 1, "t", "k", "priority"));
  EXPECT_EQ(*sync_field_get_or_default(conn(), 1, "t", "k", "priority"), Json(0));

  // An alias resolves to its target's key even before the target has a row, and until then the
  // local id comes from the alias itself. Once "b" has its own row, its id 9 wins, and local id 7
  // no longer leads to any key.
  entity(1, "t", "a", 7, "b");
  auto e = *sync_entity_get(conn(), 1, "t", "a");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->key, "b");
  EXPECT_EQ(e->local_id, 7);
  entity(1, "t", "b", 9);
  EXPECT_EQ((*sync_entity_get(conn(), 1, "t", "a"))->local_id, 9);
  EXPECT_EQ(*sync_key_for_local(conn(), 1, "t", 9), "b");
  EXPECT_FALSE(*sync_key_for_local(conn(), 1, "t", 7));

  exec("INSERT INTO notes (id, ticket_id, at, author, text) VALUES (5, " + std::to_string(add_ticket()) +
       ", 0, 'user', 'x')");
  // Linking writes both sides, the entity's local id and the note's sync_key. Unlinking keeps the
  // entity and only clears its local id, so the record outlives the local object.
  ASSERT_TRUE(sync_entity_link(conn(), 1, "n", "nk", 5).ok());
  EXPECT_EQ(one<std::string>("SELECT sync_key FROM notes WHERE id = 5"), "nk");
  ASSERT_TRUE(sync_entity_unlink(conn(), 1, "n", 5).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE key = 'nk' AND local_id IS NULL"), 1);

  field(0, "c", "jan@klient.example", "name", "\"Jan\"", 5, std::nullopt);
  exec("INSERT INTO sync_refs VALUES (1, 'r', 'b'); INSERT INTO sync_outbox VALUES (1, 't', 'b', 'status', 1);"
       "DELETE FROM tickets; DELETE FROM accounts WHERE id = 1");
  // Deleting the account takes its rows out of all four tables. The one row left is the contact's
  // field, stored under account 0, where the data shared by the profile lives.
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields") + count("SELECT count(*) FROM sync_entities") +
                count("SELECT count(*) FROM sync_refs") + count("SELECT count(*) FROM sync_outbox"),
            1);
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// A committed entry takes its sent fields off the queue in steps, each its own short hold: across
// the steps' bounds every sent field goes exactly once, a field changed again after it was
// collected (a later stamp) stays queued, and the other accounts' queues are left alone.
TEST_F(Records, ACommitInStepsTakesEverySentFieldOffOnce) {
  sync_account(1, true);
  // Two full steps and a short third one, so the step bound is crossed twice and the last step is
  // not full.
  const std::size_t n = 2 * kCommitStepFields + 5;
  // Accounts 1 and 2 get the same rows. Every thousandth row has stamp 20 while the sent list says
  // 10, as if the field had changed after it was collected.
  exec("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < " + std::to_string(n) +
       ") INSERT INTO sync_outbox (account_id, kind, key, field, ts) SELECT a, 't', 'k' || i || '@x', 'status', "
       "CASE WHEN i % 1000 = 999 THEN 20 ELSE 10 END FROM s, (SELECT 1 AS a UNION ALL SELECT 2)");
  std::vector<SentField> sent;
  for (std::size_t i = 0; i < n; ++i) sent.push_back(SentField{"t", "k" + std::to_string(i) + "@x", "status", 10});
  release();
  {
    auto store = sync::SyncStore::begin(*store_);
    ASSERT_TRUE(store.ok());
    auto done = commit_sync_entry(*store, 1, 7, sent, true);
    ASSERT_TRUE(done.ok()) << error_debug(done.error());
  }
  hold();
  // Indexes 999, 1999 and so on stay queued, which makes n / 1000 rounded down: for an n of 2505
  // that would be two rows. The next check makes sure that these are the rows with stamp 20 and
  // not others that were missed.
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1"), static_cast<std::int64_t>(n / 1000));
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1 AND ts = 20"),
            static_cast<std::int64_t>(n / 1000));
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 2"), static_cast<std::int64_t>(n));
  EXPECT_EQ(one<std::string>("SELECT seq || ' ' || initialized FROM sync_accounts WHERE account_id = 1"), "7 1");
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// The collection of an entry in steps, each its own hold, against the collection in one hold and
// against the statements that collected in one hold before the steps.
class CollectInSteps : public Records {
 protected:
  static constexpr std::int64_t kDay = 86'400'000;
  // Both this and t1 are set by fill(), so reference_sent() and the writes of the cases below
  // depend on it having run.
  std::string device;
  std::int64_t t1 = 0;

  // Tickets (one with more fields than a step reads), records waiting for their object (old, new,
  // and old but written here), profile-wide contacts and a company, a rule, another account's
  // ticket, and a queue with a field whose stored field is gone.
  void fill() {
    // fill() runs several times within one test, so it first clears what the previous round left,
    // including changes made between steps.
    exec("DELETE FROM sync_fields; DELETE FROM sync_entities; DELETE FROM sync_outbox; DELETE FROM sync_refs;"
         "DELETE FROM messages; DELETE FROM tickets");
    sync_account(1, true, true, true, false, true);
    sync_account(2, true);
    device = *statesync_device_id(conn());
    t1 = add_ticket();
    add_message(t1, "m1@x", kNow - 100);
    add_message(t1, "m1b@x", kNow - 90);
    const std::int64_t t2 = add_ticket();
    add_message(t2, "m2@x", kNow - 50);
    entity(1, "t", "m1@x", t1);
    entity(1, "t", "m2@x", t2);
    for (const char* f : {"category", "priority", "status"}) field(1, "t", "m1@x", f, "\"v\"", kNowMs - 5, "\"v\"");
    for (const char* f : {"a", "b", "c", "d", "e", "f", "g"}) field(1, "t", "m2@x", f, "1", kNowMs - 4, "1");
    // The newest field decides a waiting record's age: each has a summary 200 days old, yet w-new
    // stays in a snapshot because its status is one day old. w-old is past the bound by both
    // fields, and w-mine is kept only because this device wrote its status.
    for (const auto& [key, ts, dev] : {std::tuple{"w-old", kNowMs - 100 * kDay, "othr"},
                                       std::tuple{"w-new", kNowMs - kDay, "othr"},
                                       std::tuple{"w-mine", kNowMs - 100 * kDay, "self"}}) {
      entity(1, "t", key, std::nullopt);
      field(1, "t", key, "status", "\"open\"", ts, std::nullopt, dev == std::string("self") ? device : dev);
      field(1, "t", key, "summary", "\"s\"", kNowMs - 200 * kDay, std::nullopt);
    }
    field(0, "c", "a@k", "name", "\"A\"", 7, "\"A\"");
    field(0, "c", "a@k", "vip", "true", 8, "true");
    field(0, "c", "b@k", "name", "\"B\"", 9, "\"B\"");
    field(0, "co", "d:k.example", "name", "\"K\"", 10, "\"K\"");
    field(1, "r", "r-1", "pattern", "\"x\"", 11, "\"x\"");
    field(2, "t", "x2", "status", "\"new\"", 12, "\"new\"");
    // The queued stamps are all 1 and differ from those of the stored fields, so a sent list with
    // the right stamps must have taken them from the fields.
    exec("INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (1, 't', 'm1@x', 'status', 1), "
         "(1, 't', 'm2@x', 'c', 1), (1, 'c', 'a@k', 'vip', 1), (1, 'co', 'd:k.example', 'name', 1), "
         "(1, 'r', 'r-1', 'pattern', 1), (1, 't', 'gone', 'status', 1), (2, 't', 'x2', 'status', 1)");
  }

  static std::string describe(const std::optional<CollectedEntry>& c) {
    if (!c) return "none";
    std::string s = c->entry.type + " seq " + std::to_string(c->entry.seq) + "\n";
    for (const auto& r : c->entry.records) {
      s += r.kind + " " + r.key + " refs";
      for (const auto& ref : r.refs) s += " " + ref;
      for (const auto& [name, f] : r.fields) s += " | " + name + "=" + f.v.dump() + "@" + std::to_string(f.ts) + "/" + f.d;
      s += "\n";
    }
    s += "sent";
    for (const auto& f : c->sent) s += " " + f.kind + "/" + f.key + "/" + f.field + "@" + std::to_string(f.ts);
    return s;
  }

  // What the statements of the collection in one hold sent, in their order.
  std::string reference_sent(bool snapshot) {
    // These kinds match the switches fill() sets for account 1, where knowledge is off. Change the
    // two together.
    const std::string kinds = "'t', 'n', 'c', 'co', 'ms', 'r', 'sa', 'tr'";
    std::string sql;
    if (snapshot) {
      // Leaves out a record only if it has no local object, is no alias, has no field from this
      // device and its newest field is older than kWaitingMaxMs.
      sql = "SELECT f.kind || '/' || f.key || '/' || f.field || '@' || f.ts FROM sync_fields f WHERE f.account_id IN "
            "(1, 0) AND f.kind IN (" + kinds + ") AND (f.account_id, f.kind, f.key) NOT IN (SELECT e.account_id, "
            "e.kind, e.key FROM sync_entities e JOIN sync_fields g ON g.account_id = e.account_id AND g.kind = e.kind "
            "AND g.key = e.key WHERE e.account_id IN (1, 0) AND e.local_id IS NULL AND e.alias_of IS NULL GROUP BY "
            "e.account_id, e.kind, e.key HAVING max(g.dev = '" + device + "') = 0 AND max(g.ts) < " +
            std::to_string(kNowMs - kWaitingMaxMs) + ") ORDER BY f.kind, f.key, f.field";
    } else {
      // The queue lists shared kinds under the account that sends them, while their fields are
      // stored under account 0; the CASE maps one to the other. The inner join drops a queued
      // field that has no stored field.
      sql = "SELECT f.kind || '/' || f.key || '/' || f.field || '@' || f.ts FROM sync_fields f JOIN sync_outbox o ON "
            "f.account_id = CASE WHEN o.kind IN ('c', 'co', 'kp', 'rp', 'tr') THEN 0 ELSE o.account_id END AND f.kind "
            "= o.kind AND f.key = o.key AND f.field = o.field WHERE o.account_id = 1 AND o.kind IN (" + kinds +
            ") ORDER BY f.kind, f.key, f.field";
    }
    std::string s = "sent";
    auto rows = store::query_all<std::string>(conn(), sql);
    EXPECT_TRUE(rows.ok()) << error_debug(rows.error());
    if (!rows.ok()) return s;
    for (const auto& r : *rows) s += " " + r;
    return s;
  }

  std::optional<CollectedEntry> in_steps(bool snapshot, const std::function<void(int)>& between = {}) {
    // Counted in a local and copied to steps_taken only at the end, so a collection run inside the
    // callback of another does not spoil the outer count.
    int n = 0;
    // The small budget of three forces many steps out of little data. The callback runs while the
    // store is free, which is what lets a test write between two steps.
    CollectSteps steps{3, std::chrono::milliseconds(0), [&] {
                         ++n;
                         if (between) between(n);
                       }};
    release();
    std::optional<CollectedEntry> out;
    {
      auto store = sync::SyncStore::begin(*store_);
      EXPECT_TRUE(store.ok());
      auto got = collect_sync_entry_in_steps(*store, 1, snapshot, kNowMs, steps);
      EXPECT_TRUE(got.ok()) << error_debug(got.error());
      if (got.ok()) out = std::move(got).value();
    }
    hold();
    steps_taken = n;
    return out;
  }
  std::optional<CollectedEntry> in_one_hold(bool snapshot) {
    auto got = collect_sync_entry(conn(), 1, snapshot, kNowMs);
    EXPECT_TRUE(got.ok()) << error_debug(got.error());
    return got.ok() ? std::move(got).value() : std::nullopt;
  }
  int steps_taken = 0;
};

TEST_F(CollectInSteps, EqualsTheCollectionInOneHold) {
  for (const bool snapshot : {true, false}) {
    SCOPED_TRACE(snapshot ? "snapshot" : "log");
    fill();
    const std::string reference = reference_sent(snapshot);
    const auto stepped = in_steps(snapshot);
    // Guards against a collection that finishes in a few large steps and would make the comparison
    // prove little.
    EXPECT_GT(steps_taken, 3);
    ASSERT_TRUE(stepped);
    EXPECT_EQ(describe(stepped).substr(describe(stepped).rfind("sent")), reference);
    // The queue lost its field without a stored field, and nothing else.
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = 'gone'"), 0);
    // fill() queues seven fields, and only the one without a stored field goes. Collecting does
    // not take the others off; that is the commit's work.
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 6);
    EXPECT_EQ(describe(stepped), describe(in_one_hold(snapshot)));
    // Temporary triggers live as long as the connection, which outlasts the collection, so the
    // ones that watch for writes must be gone when it ends.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_temp_master WHERE type = 'trigger'"), 0);
  }
  // The ticket records carry their reference lists; the waiting records past the bound stay out
  // of a snapshot.
  fill();
  const std::string all = describe(in_steps(true));
  EXPECT_NE(all.find("t m1@x refs m1b@x |"), std::string::npos) << all;
  EXPECT_EQ(all.find("w-old"), std::string::npos) << all;
  EXPECT_NE(all.find("t w-mine"), std::string::npos) << all;
  EXPECT_NE(all.find("t w-new"), std::string::npos) << all;
}

// Whatever is written between two steps, the entry is the one a single hold after the writes
// collects: a record read before the write is read again.
TEST_F(CollectInSteps, WritesBetweenStepsEndInTheEntryAsInOneHoldAfterThem) {
  // at_step is the number of the gap between steps in which the write happens, counted from 1. It
  // is chosen so that the collection has already passed the place the write touches, or a switch
  // it depends on.
  struct Case {
    const char* name;
    bool snapshot;
    int at_step;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"a field of a record read already", true, 1,
       [this] {
         exec("UPDATE sync_fields SET value = '\"closed\"', ts = " + std::to_string(kNowMs) +
                " WHERE key = 'm1@x' AND field = 'status'");
       }},
      {"a new record before the steps' position", true, 2,
       [this] { field(1, "t", "a-new@x", "status", "\"new\"", kNowMs, "\"new\""); }},
      {"a record read already merged away", true, 3,
       [this] { exec("DELETE FROM sync_fields WHERE key = 'm1@x'"); }},
      {"a waiting record bound to a ticket", true, 3,
       [this] { exec("UPDATE sync_entities SET local_id = " + std::to_string(t1) + " WHERE key = 'w-old'"); }},
      {"a message of a ticket read already", true, 2, [this] { add_message(t1, "m9@x", kNow); }},
      {"the contacts' vip switched off", true, 4,
       [this] { exec("UPDATE sync_accounts SET sync_vip = 0 WHERE account_id = 1"); }},
      {"a field queued behind the log's position", false, 3,
       [this] {
         exec("INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (1, 't', 'm1@x', 'priority', 2)");
       }},
      {"a queued field taken off behind the log's position", false, 3,
       [this] { exec("DELETE FROM sync_outbox WHERE key = 'm1@x'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill();
    bool wrote = false;
    const auto stepped = in_steps(c.snapshot, [&](int n) {
      if (n != c.at_step) return;
      // The write needs the store for itself and must give it back, since the next step takes it
      // again.
      hold();
      c.write();
      release();
      wrote = true;
    });
    // Without this, a collection that ended before the chosen gap would pass although nothing was
    // written during it.
    ASSERT_TRUE(wrote);
    // Collected after the stepped run, when the write is already in the database, so both describe
    // the same final state.
    const auto once = in_one_hold(c.snapshot);
    EXPECT_EQ(describe(stepped), describe(once));
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_temp_master WHERE type = 'trigger'"), 0);
  }
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// Another collection of the same account that runs whole between two steps of the first one
// leaves the first one's watch in place: a write after it still ends in the first entry.
TEST_F(CollectInSteps, ACollectionBetweenTheStepsOfAnotherLeavesItsWatchInPlace) {
  fill();
  const auto stepped = in_steps(true, [&](int n) {
    if (n == 1) {
      const auto inner = in_steps(true);
      EXPECT_TRUE(inner);
      // The inner in_steps() ends by holding the connection again, so it is released here before
      // the outer collection can take its next step.
      release();
    } else if (n == 2) {
      hold();
      exec("UPDATE sync_fields SET value = '\"closed\"', ts = " + std::to_string(kNowMs) +
           " WHERE key = 'm1@x' AND field = 'status'");
      release();
    }
  });
  EXPECT_EQ(describe(stepped), describe(in_one_hold(true)));
  // Equality alone would not show that the write took effect, so the new value is looked for in
  // the entry as well.
  EXPECT_NE(describe(stepped).find("status=\"closed\""), std::string::npos);
}

}  // namespace
}  // namespace torvelle::statesync
