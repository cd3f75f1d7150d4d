// Incoming records merged into the record store, with hand-built entries.
#include <gtest/gtest.h>

#include <limits>

#include "fixture.h"
#include "statesync/merge_fields.h"

namespace torvelle::statesync {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

SyncRecord rec(std::string kind, std::string key, std::map<std::string, WireField> fields,
               std::vector<std::string> refs = {}) {
  return SyncRecord{std::move(kind), std::move(key), std::move(refs), std::move(fields)};
}
SyncEntry entry(std::vector<SyncRecord> records) {
  SyncEntry e;
  e.type = "log";
  e.device = "dev-b";
  e.records = std::move(records);
  return e;
}

class MergeFields : public test::SyncDb {
 protected:
  MergeFields() {
    sync_account(1, true);
    sync_account(2, true);
  }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  std::vector<std::string> merge(SyncContext& ctx, std::vector<SyncEntry> entries) {
    std::vector<std::string> refs_keys;
    auto st = merge_incoming_records(ctx, entries, refs_keys);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : error_debug(st.error()));
    return refs_keys;
  }
  std::string stored(std::int64_t account, const std::string& kind, const std::string& key, const std::string& name) {
    auto v = store::query_optional<std::string>(
        conn(),
        "SELECT value || ' ' || ts || ' ' || dev || ' ' || coalesce(last, 'NULL') FROM sync_fields WHERE account_id = "
        "?1 AND kind = ?2 AND key = ?3 AND field = ?4",
        account, kind, key, name);
    return v.ok() && *v ? **v : "-";
  }
};

TEST_F(MergeFields, WinnersAreStoredAndRelayed) {
  const struct {
    const char* dev;
    std::int64_t ts;
    Json v;
    bool wins;
  } cases[] = {
      {"dev-b", 100, "a", false},   // a full tie: neither rewritten nor relayed
      {"dev-b", 99, "z", false},    {"dev-a", 100, "z", false}, {"dev-", 100, "z", false},
      {"dev-b", 100, "c", true},    {"dev-b0", 100, "a", true}, {"dev-a", 101, "a", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "k" + std::to_string(n++) + "@x";
    field(0, "c", key, "name", "\"a\"", 100, "\"a\"", "dev-b");
    auto ctx = context();
    merge(ctx, {entry({rec("c", key, {{"name", WireField{c.v, c.ts, c.dev}}})})});
    // A winner keeps the value its field last held here: not applied yet, and the next capture
    // still tells an edit of the local object from it.
    const std::string want = c.wins ? sync_json_text(c.v) + " " + std::to_string(c.ts) + " " + c.dev + " \"a\""
                                    : "\"a\" 100 dev-b \"a\"";
    EXPECT_EQ(stored(0, "c", key, "name"), want) << key;
    // A profile-wide winner goes to the other accounts that sync its category, not back to this one.
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = '" + key + "' AND account_id = 2"), c.wins ? 1 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = '" + key + "' AND account_id = 1"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE account_id = 0 AND kind = 'c' AND key = '" + key + "'"),
              1);
  }
  // An account-bound winner is queued nowhere.
  auto ctx = context();
  merge(ctx, {entry({rec("n", "n1", {{"text", WireField{"x", 5, "dev-b"}}})})});
  EXPECT_EQ(stored(1, "n", "n1", "text"), "\"x\" 5 dev-b NULL");
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = 'n1'"), 0);
}

// A key twice in one merge (in two entries, as a snapshot and a later log bring it): the second
// record is set against what the first one left, not against what was stored before the merge.
TEST_F(MergeFields, AKeyTwiceIsComparedWithItsFirstWinner) {
  const struct {
    WireField first, second;
    std::string want;
  } cases[] = {
      {{"new", 20, "dev-b"}, {"old", 10, "dev-b"}, "\"new\" 20 dev-b \"stored\""},
      {{"old", 10, "dev-b"}, {"new", 20, "dev-b"}, "\"new\" 20 dev-b \"stored\""},
      {{"a", 20, "dev-b"}, {"b", 20, "dev-c"}, "\"b\" 20 dev-c \"stored\""},
      {{"b", 20, "dev-c"}, {"a", 20, "dev-b"}, "\"b\" 20 dev-c \"stored\""},
      {{"a", 20, "dev-b"}, {"a", 20, "dev-b"}, "\"a\" 20 dev-b \"stored\""},
  };
  std::vector<SyncRecord> firsts, seconds;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i) + "@x";
    field(0, "c", key, "name", "\"stored\"", 5, "\"stored\"", "dev-b");
    firsts.push_back(rec("c", key, {{"name", cases[i].first}}));
    seconds.push_back(rec("c", key, {{"name", cases[i].second}}));
  }
  // A ticket no row names yet, with references from both records.
  firsts.push_back(rec("t", "fresh@x", {{"status", WireField{"open", 30, "dev-b"}}}, {"r1"}));
  seconds.push_back(rec("t", "fresh@x", {{"status", WireField{"closed", 25, "dev-b"}}}, {"r2"}));
  auto ctx = context();
  const auto keys = merge(ctx, {entry(firsts), entry(seconds)});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i) + "@x";
    EXPECT_EQ(stored(0, "c", key, "name"), cases[i].want) << key;
    // The queue row carries the winner's stamp.
    EXPECT_EQ(one<std::int64_t>("SELECT ts FROM sync_outbox WHERE account_id = 2 AND key = '" + key + "'"), 20) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"fresh@x"}));
  EXPECT_EQ(stored(1, "t", "fresh@x", "status"), "\"open\" 30 dev-b NULL");
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE key = 'fresh@x'"), 1);
  EXPECT_EQ(one<std::string>("SELECT refs FROM sync_entities WHERE key = 'fresh@x'"), R"(["r2","r1"])");
  EXPECT_EQ(count("SELECT count(*) FROM sync_refs WHERE key = 'fresh@x'"), 3);
}

TEST_F(MergeFields, ClockFollowsAtMostOneDayAhead) {
  auto ctx = context();
  ctx.clock = 10;
  const std::int64_t ahead = kNowMs + 30 * std::int64_t{86'400'000};
  merge(ctx, {entry({rec("t", "a@x", {{"status", WireField{"open", ahead, "dev-b"}}})})});
  EXPECT_EQ(ctx.clock, kNowMs + 86'400'000);
  EXPECT_EQ(stored(1, "t", "a@x", "status"), "\"open\" " + std::to_string(ahead) + " dev-b NULL");
  // A stamp further ahead than that is refused with its field, and moves nothing.
  ctx.clock = 10;
  merge(ctx, {entry({rec("t", "c@x", {{"status", WireField{"open", ahead + 1, "dev-b"}}}),
                     rec("t", "d@x", {{"status", WireField{"open", kMax, "dev-b"}}})})});
  EXPECT_EQ(ctx.clock, 10);
  EXPECT_EQ(stored(1, "t", "c@x", "status"), "-");
  EXPECT_EQ(stored(1, "t", "d@x", "status"), "-");
  // The cap saturates instead of wrapping round.
  ctx.now_ms = kMax - 5;
  ctx.clock = 0;
  merge(ctx, {entry({rec("t", "b@x", {{"status", WireField{"open", kMax - 1, "dev-b"}}})})});
  EXPECT_EQ(ctx.clock, kMax - 1);
  // A losing field advances the clock too.
  ctx = context();
  merge(ctx, {entry({rec("t", "a@x", {{"status", WireField{"closed", kNowMs + 5, "dev-b"}}})})});
  EXPECT_EQ(ctx.clock, kNowMs + 5);
}

TEST_F(MergeFields, SkippedFieldsAndCategories) {
  sync_account(1, true, true, false, false, false);
  auto ctx = context();
  ctx.clock = 0;
  merge(ctx, {entry({rec("c", "jan@klient.example",
                         {{"vip", WireField{true, 50, "dev-b"}}, {"name", WireField{"Jan", 40, "dev-b"}}}),
                     rec("r", "rule-1", {{"pattern", WireField{"x", 70, "dev-b"}}}),
                     rec("kp", "k-1", {{"title", WireField{"T", 80, "dev-b"}}}),
                     rec("zz", "other", {{"x", WireField{1, 30, "dev-b"}}})})});
  EXPECT_EQ(stored(0, "c", "jan@klient.example", "vip"), "-");
  EXPECT_EQ(stored(0, "c", "jan@klient.example", "name"), "\"Jan\" 40 dev-b NULL");
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE kind IN ('r', 'kp')"), 0);
  EXPECT_EQ(stored(1, "zz", "other", "x"), "1 30 dev-b NULL");  // "other" kinds ride with tickets
  EXPECT_EQ(ctx.clock, 40);
}

TEST_F(MergeFields, AliasKeysRedirectAndJoinReferences) {
  entity(1, "t", "new@x", 7);
  exec("UPDATE sync_entities SET refs = '[\"r0\"]' WHERE key = 'new@x'");
  entity(1, "t", "old@x", 7, "new@x");
  auto ctx = context();
  auto keys = merge(ctx, {entry({rec("t", "old@x", {{"status", WireField{"waiting", 9, "dev-b"}}}, {"r1"}),
                                 rec("t", "fresh@x", {}, {"r2"}), rec("t", "new@x", {}, {})})});
  EXPECT_EQ(keys, (std::vector<std::string>{"new@x", "fresh@x"}));
  // A field of a bound ticket with no row held its default when the capture compared it.
  EXPECT_EQ(stored(1, "t", "new@x", "status"), "\"waiting\" 9 dev-b \"new\"");
  EXPECT_EQ(stored(1, "t", "old@x", "status"), "-");
  EXPECT_EQ(one<std::string>("SELECT refs FROM sync_entities WHERE key = 'new@x'"), R"(["r1","old@x","r0"])");
  EXPECT_EQ(count("SELECT count(*) FROM sync_refs WHERE ref = 'old@x' AND key = 'new@x'"), 1);
  EXPECT_EQ(one<std::string>("SELECT refs FROM sync_entities WHERE key = 'fresh@x'"), R"(["r2"])");

  // A ticket merged here into the one whose thread it joined keeps reporting that merge from the
  // other computers; under the survivor's key it would say the ticket was merged into itself.
  entity(1, "t", "gone@x", 7, "new@x");
  auto again = context();
  merge(again, {entry({rec("t", "old@x", {{"merged", WireField{"new@x", 20, "dev-b"}}}),
                       rec("t", "gone@x", {{"merged", WireField{"old@x", 21, "dev-b"}}}),
                       rec("t", "new@x", {{"merged", WireField{"gone@x", 22, "dev-b"}}})})});
  EXPECT_EQ(stored(1, "t", "new@x", "merged"), "-");
  // Merged into a ticket this computer has not joined to it, the survivor is itself absorbed.
  merge(again, {entry({rec("t", "old@x", {{"merged", WireField{"third@x", 23, "dev-b"}}})})});
  EXPECT_EQ(stored(1, "t", "new@x", "merged"), "\"third@x\" 23 dev-b null");

  ASSERT_TRUE(sync_folder_state_save(conn(), FolderSyncState{1, "INBOX/Torvelle", 4000000000u, 12, "[3]", "{\"12\":1}"})
                  .ok());
  EXPECT_EQ(one<std::string>("SELECT folder_path || ' ' || uidvalidity || ' ' || last_uid || ' ' || bad_uids || ' ' || "
                             "uid_kinds FROM sync_accounts WHERE account_id = 1"),
            "INBOX/Torvelle 4000000000 12 [3] {\"12\":1}");
}

}  // namespace
}  // namespace torvelle::statesync
