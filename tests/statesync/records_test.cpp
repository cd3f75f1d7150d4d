// The record store, the device id and the hybrid clock.
#include <gtest/gtest.h>

#include <limits>

#include "fixture.h"
#include "statesync/device.h"
#include "statesync/records.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"
#include "store/settings.h"

namespace torvelle::statesync {
namespace {

constexpr std::int64_t kRecordsMax = std::numeric_limits<std::int64_t>::max();

class Records : public test::SyncDb {
 protected:
  SyncContext context(std::int64_t account) {
    auto c = sync_context_open(conn(), account, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  std::string outbox() {
    auto rows = store::query_all<std::string>(
        conn(), "SELECT account_id || ':' || kind || ':' || field FROM sync_outbox ORDER BY account_id, kind, field");
    std::string out;
    for (auto& r : *rows) out += (out.empty() ? "" : " ") + r;
    return out;
  }
};

TEST(SyncJson, CanonicalText) {
  const auto v = Json::parse(R"({"b":1,"a":{"z":[1.5,2,-3],"Z":true},"\u00e9":null,"e":1.0})");
  EXPECT_EQ(sync_json_text(v), R"({"a":{"Z":true,"z":[1.5,2,-3]},"b":1,"e":1.0,"é":null})");
  // Invalid UTF-8 in a string and in a key becomes U+FFFD instead of failing.
  Json bad = Json::object();
  bad["k\xff"] = std::string("x\xc3");
  EXPECT_EQ(sync_json_text(bad), "{\"k\xef\xbf\xbd\":\"x\xef\xbf\xbd\"}");
  EXPECT_EQ(sync_json_text(Json(0.1)), "0.1");
  EXPECT_EQ(sync_json_read("{\"a\":1} x"), Json(nullptr));
  EXPECT_EQ(sync_json_read(" [1] "), Json::array({1}));
}

TEST(SyncKinds, CategoriesAndDefaults) {
  EXPECT_EQ(sync_kind_category("t"), kCatTickets);
  EXPECT_EQ(sync_kind_category("tr"), kCatRules);
  EXPECT_EQ(sync_kind_category("fa"), kCatKnowledge);
  EXPECT_EQ(sync_kind_category("zz"), kCatOther);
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
  EXPECT_TRUE(text_list_order("alfa", "Beta"));
  EXPECT_TRUE(text_list_order("Alfa", "alfa"));
  EXPECT_FALSE(text_list_order("alfa", "Alfa"));
  EXPECT_TRUE(text_lists_same({"Ćma", "b"}, {"ćma", "B"}));
  EXPECT_FALSE(text_lists_same({"a"}, {"a", "b"}));
}

TEST_F(Records, DeviceIdKeptOrReplaced) {
  const struct {
    std::optional<std::string> stored;
    bool kept;
  } cases[] = {
      {"Ab-09-xY", true},         {std::string(64, 'a'), true}, {"ab_cd", false},
      {"zażółć", false},          {"", false},                  {std::string(65, 'a'), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(random_hex(12).size(), 24u);
}

TEST_F(Records, ClockSettingParse) {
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
  sync_account(1, false, true, true, true);
  sync_account(2, true, true, true, false, false);
  sync_account(3, true, false, false, true);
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
  ASSERT_TRUE(sync_outbox_add(ctx, "ka", "k", "body", 9, false).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 1);
  EXPECT_EQ(count("SELECT ts FROM sync_outbox"), 9);
}

TEST_F(Records, ReadsEntitiesAndRemovals) {
  field(1, "t", "k", "status", "{broken", 5, std::nullopt);
  auto row = *sync_field_get(conn(), 1, "t", "k", "status");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value, Json(nullptr));
  EXPECT_FALSE(row->last);
  EXPECT_FALSE(*sync_field_get(conn(), 1, "t", "k", "priority"));
  EXPECT_EQ(*sync_field_get_or_default(conn(), 1, "t", "k", "priority"), Json(0));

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
  ASSERT_TRUE(sync_entity_link(conn(), 1, "n", "nk", 5).ok());
  EXPECT_EQ(one<std::string>("SELECT sync_key FROM notes WHERE id = 5"), "nk");
  ASSERT_TRUE(sync_entity_unlink(conn(), 1, "n", 5).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE key = 'nk' AND local_id IS NULL"), 1);

  field(0, "c", "jan@klient.example", "name", "\"Jan\"", 5, std::nullopt);
  exec("INSERT INTO sync_refs VALUES (1, 'r', 'b'); INSERT INTO sync_outbox VALUES (1, 't', 'b', 'status', 1);"
       "DELETE FROM tickets; DELETE FROM accounts WHERE id = 1");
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
  const std::size_t n = 2 * kCommitStepFields + 5;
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
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1"), static_cast<std::int64_t>(n / 1000));
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1 AND ts = 20"),
            static_cast<std::int64_t>(n / 1000));
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 2"), static_cast<std::int64_t>(n));
  EXPECT_EQ(one<std::string>("SELECT seq || ' ' || initialized FROM sync_accounts WHERE account_id = 1"), "7 1");
}

}  // namespace
}  // namespace torvelle::statesync
