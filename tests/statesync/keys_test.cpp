// The field winner rule, binding objects to keys, aliases and the small key helpers.
#include <gtest/gtest.h>

#include <regex>

#include "fixture.h"
#include "statesync/keys.h"

namespace torvelle::statesync {
namespace {

// Most tests here follow one pattern: they place keys and fields as another computer would have
// left them, offer a local object through sync_entity_bind, and read back the field rows, the
// queue and the key the object ended up with.
class Keys : public test::SyncDb {
 protected:
  Keys() { sync_account(1, true); }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // Gives "value ts dev last" in one string, or "-" when there is no such row. An upper-case NULL
  // means last was never set, whereas a lower-case null is a stored JSON null.
  std::string row(std::int64_t account, const std::string& kind, const std::string& key, const std::string& name) {
    auto v = store::query_optional<std::string>(
        conn(),
        "SELECT value || ' ' || ts || ' ' || dev || ' ' || coalesce(last, 'NULL') FROM sync_fields WHERE account_id = "
        "?1 AND kind = ?2 AND key = ?3 AND field = ?4",
        account, kind, key, name);
    return v.ok() && *v ? **v : "-";
  }
  // Counts by key alone, across accounts, kinds and fields.
  std::int64_t outbox(const std::string& key) {
    return count("SELECT count(*) FROM sync_outbox WHERE key = '" + key + "'");
  }
};

TEST(FieldWins, StrictOrderOnStampDeviceAndText) {
  // The cases go from stamp to device to value: a newer stamp wins whatever the rest, an equal
  // stamp is settled by the device id, and an equal device by the value's JSON text. A full tie
  // loses, so receiving the same value again changes nothing. Two cases depend on bytes: 5 beats
  // "b" because the digit sorts after the opening quote, and "dev-\xc3\xa9" beats "dev-b" only if
  // bytes compare as unsigned.
  const SyncFieldRow stored{Json("b"), 100, "dev-b", std::nullopt};
  const struct {
    const char* dev;
    std::int64_t ts;
    Json value;
    bool wins;
  } cases[] = {
      {"a", 101, "a", true},       {"z", 99, "z", false},        {"dev-c", 100, "a", true},
      {"dev-a", 100, "z", false},  {"dev-b0", 100, "a", true},   {"dev-", 100, "z", false},
      {"dev-b", 100, "c", true},   {"dev-b", 100, "a", false},   {"dev-b", 100, "b", false},
      {"dev-b", 100, 5, true},     {"dev-\xc3\xa9", 100, "a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_field_wins(c.dev, c.ts, c.value, stored), c.wins) << c.dev << c.ts;
  // With nothing stored, even the lowest possible stamp and a null value win.
  EXPECT_TRUE(sync_field_wins("a", std::numeric_limits<std::int64_t>::min(), nullptr, std::nullopt));
  const SyncFieldRow negative{Json(1), -5, "x", std::nullopt};
  EXPECT_TRUE(sync_field_wins("x", -4, 1, negative));
}

TEST_F(Keys, BindNewAndKnownKeys) {
  auto ctx = context();
  // A new key: values that are not defaults are stored with the base time and queued.
  FieldMap map{{"status", "open"}, {"priority", 0}, {"category", "A"}};
  // The outer result says whether the call worked; the optional inside it holds the key the object
  // is now bound to, which need not be the one offered.
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "k1@x", 7, map, 5000), "k1@x");
  EXPECT_EQ(row(1, "t", "k1@x", "status"), "\"open\" 5000 " + ctx.device + " \"open\"");
  EXPECT_EQ(row(1, "t", "k1@x", "priority"), "-");
  // One queue row each for status and category; priority has its default 0 and is not sent.
  EXPECT_EQ(outbox("k1@x"), 2);

  // A key known from another computer: a losing or default local value only sets last.
  entity(1, "t", "k2@x", std::nullopt);
  field(1, "t", "k2@x", "status", "\"closed\"", 9000, std::nullopt, "zz");
  field(1, "t", "k2@x", "priority", "3", 9000, std::nullopt, "zz");
  field(1, "t", "k2@x", "category", "\"X\"", 10, std::nullopt, "zz");
  FieldMap local{{"status", "open"}, {"priority", 0}, {"category", "B"}};
  // Base time 0 is older than both 9000 and 10, so each incoming value stays. last now holds what
  // the local ticket shows, and its difference from value tells that the incoming one is still to
  // be applied.
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "k2@x", 8, local, 0), "k2@x");
  EXPECT_EQ(row(1, "t", "k2@x", "status"), "\"closed\" 9000 zz \"open\"");
  EXPECT_EQ(row(1, "t", "k2@x", "priority"), "3 9000 zz 0");
  EXPECT_EQ(row(1, "t", "k2@x", "category"), "\"X\" 10 zz \"B\"");
  EXPECT_EQ(outbox("k2@x"), 0);
  EXPECT_EQ(*sync_key_for_local(conn(), 1, "t", 8), "k2@x");
  // The base time wins over an older stamp.
  entity(1, "t", "k3@x", std::nullopt);
  field(1, "t", "k3@x", "category", "\"X\"", 10, std::nullopt, "zz");
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "k3@x", 9, FieldMap{{"category", "B"}}, 20), "k3@x");
  EXPECT_EQ(row(1, "t", "k3@x", "category"), "\"B\" 20 " + ctx.device + " \"B\"");
  // An object built in its members' own order is the stored value, whatever the base time.
  entity(0, "co", "d:sla.example", std::nullopt);
  // Kind "co" lives under account 0 although the context is open for account 1. If the differing
  // member order counted as a change, base time 20 would beat stamp 10 and the row would be
  // rewritten and queued.
  field(0, "co", "d:sla.example", "sla", R"({"a":1,"b":2})", 10, std::nullopt, "zz");
  Json sla = Json::object();
  sla["b"] = 2;
  sla["a"] = 1;
  EXPECT_EQ(*sync_entity_bind(ctx, "co", "d:sla.example", 9, FieldMap{{"sla", sla}}, 20), "d:sla.example");
  EXPECT_EQ(row(0, "co", "d:sla.example", "sla"), R"({"a":1,"b":2} 10 zz {"a":1,"b":2})");
  EXPECT_EQ(outbox("d:sla.example"), 0);

  // The same key again: nothing is compared.
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "k3@x", 9, FieldMap{{"category", "C"}}, 99), "k3@x");
  EXPECT_EQ(row(1, "t", "k3@x", "category"), "\"B\" 20 " + ctx.device + " \"B\"");
  // A key bound to another object is refused, writing nothing.
  EXPECT_FALSE(*sync_entity_bind(ctx, "t", "k3@x", 10, FieldMap{{"category", "C"}}, 99));
  EXPECT_FALSE(*sync_key_for_local(conn(), 1, "t", 10));
}

TEST_F(Keys, SecondKeyBecomesAnAlias) {
  auto ctx = context();
  entity(1, "t", "main@x", 7);
  exec("UPDATE sync_entities SET refs = '[\"r1\"]' WHERE key = 'main@x'");
  // The fields cover each way two keys can combine: status is newer on the joining key, category
  // is newer on the surviving one, and summary exists only on the joining key.
  field(1, "t", "main@x", "status", "\"open\"", 100, "\"open\"", "aa");
  entity(1, "t", "other@x", std::nullopt);
  exec("UPDATE sync_entities SET refs = '[\"r2\"]' WHERE key = 'other@x'");
  field(1, "t", "other@x", "status", "\"closed\"", 200, std::nullopt, "bb");
  field(1, "t", "other@x", "summary", "\"S\"", 50, std::nullopt, "bb");
  field(1, "t", "other@x", "category", "\"old\"", 1, std::nullopt, "bb");
  field(1, "t", "main@x", "category", "\"new\"", 2, "\"new\"", "aa");
  // An alias of the key that is about to become an alias itself; it has to be moved on to main@x
  // so that no chain is left.
  entity(1, "t", "older@x", std::nullopt, "other@x");
  exec("INSERT INTO sync_outbox VALUES (1, 't', 'other@x', 'status', 1), (2, 't', 'other@x', 'status', 1)");
  // Ticket 7 already has main@x, so that key survives and is returned in place of the offered one.
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "other@x", 7, FieldMap{{"status", "open"}}, 1), "main@x");
  // The winning value, stamp and device come over from other@x, but last stays "open", since that
  // is still what ticket 7 shows.
  EXPECT_EQ(row(1, "t", "main@x", "status"), "\"closed\" 200 bb \"open\"");
  // main@x had no summary row and the map gives none, so last becomes the empty default.
  EXPECT_EQ(row(1, "t", "main@x", "summary"), "\"S\" 50 bb \"\"");
  EXPECT_EQ(row(1, "t", "main@x", "category"), "\"new\" 2 aa \"new\"");
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields WHERE key = 'other@x'"), 0);
  EXPECT_EQ(outbox("other@x"), 0);
  // The alias also records local object 7, so a lookup by either key leads to the same ticket.
  EXPECT_EQ(one<std::string>("SELECT alias_of || local_id FROM sync_entities WHERE key = 'other@x'"), "main@x7");
  EXPECT_EQ(one<std::string>("SELECT alias_of FROM sync_entities WHERE key = 'older@x'"), "main@x");
  // The joined key comes first, then its own refs, then those the survivor had.
  EXPECT_EQ(one<std::string>("SELECT refs FROM sync_entities WHERE key = 'main@x'"), R"(["other@x","r2","r1"])");
  EXPECT_EQ(count("SELECT count(*) FROM sync_refs WHERE key = 'main@x' AND ref IN ('other@x', 'r2', 'main@x')"), 3);

  // The tombstone of a key merged here into the one it joins does not move over: it would merge
  // the survivor into itself. One naming a third ticket does.
  entity(1, "t", "joined@x", std::nullopt);
  field(1, "t", "joined@x", "merged", "\"main@x\"", 300, std::nullopt, "bb");
  entity(1, "t", "via-other@x", std::nullopt);
  // This one points at main@x indirectly: other@x is by now an alias of it, so the target has to
  // be resolved before it is compared.
  field(1, "t", "via-other@x", "merged", "\"other@x\"", 300, std::nullopt, "bb");
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "joined@x", 7, FieldMap{}, 1), "main@x");
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "via-other@x", 7, FieldMap{}, 1), "main@x");
  EXPECT_EQ(row(1, "t", "main@x", "merged"), "-");
  entity(1, "t", "into-third@x", std::nullopt);
  field(1, "t", "into-third@x", "merged", "\"third@x\"", 300, std::nullopt, "bb");
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "into-third@x", 7, FieldMap{}, 1), "main@x");
  EXPECT_EQ(row(1, "t", "main@x", "merged"), "\"third@x\" 300 bb null");

  // Offering an alias binds its surviving key when that waits.
  entity(1, "t", "wait@x", std::nullopt);
  entity(1, "t", "via@x", std::nullopt, "wait@x");
  EXPECT_EQ(*sync_entity_bind(ctx, "t", "via@x", 12, FieldMap{}, 1), "wait@x");
  EXPECT_EQ(*sync_key_for_local(conn(), 1, "t", 12), "wait@x");
  // Aliases made by hand into a circle stop the bind.
  entity(1, "t", "c1@x", std::nullopt, "c2@x");
  entity(1, "t", "c2@x", std::nullopt, "c1@x");
  EXPECT_FALSE(*sync_entity_bind(ctx, "t", "c1@x", 13, FieldMap{}, 1));
  EXPECT_FALSE(*sync_key_for_local(conn(), 1, "t", 13));
}

TEST_F(Keys, DeletedRecordRevived) {
  auto ctx = context();
  entity(0, "co", "d:firma.pl", std::nullopt);
  // last equals value, so this deletion has already been carried out here. For d:nowa.pl below
  // last is empty: the deletion has arrived but not yet been applied.
  field(0, "co", "d:firma.pl", "del", "true", 5, "true");
  field(0, "co", "d:firma.pl", "merged", "\"d:inna.pl\"", 5, "\"d:inna.pl\"");
  entity(0, "co", "d:nowa.pl", std::nullopt);
  field(0, "co", "d:nowa.pl", "del", "true", 5, std::nullopt);
  exec("INSERT INTO companies (id, name, created_at, updated_at) VALUES (1, 'F', 0, 0), (2, 'N', 0, 0)");
  // The clock is behind the context's time, so the first stamp written is kNowMs itself and the
  // next one kNowMs + 1; two writes in one context do not share a stamp.
  ctx.clock = 1000;
  EXPECT_EQ(*sync_entity_bind(ctx, "co", "d:firma.pl", 1, FieldMap{}, 1), "d:firma.pl");
  // A local company that exists again under a key deleted here overrides the deletion, and its
  // merge target is cleared with it.
  EXPECT_EQ(row(0, "co", "d:firma.pl", "del"), "false " + std::to_string(kNowMs) + " " + ctx.device + " false");
  EXPECT_EQ(row(0, "co", "d:firma.pl", "merged"), "null " + std::to_string(kNowMs + 1) + " " + ctx.device + " null");
  EXPECT_EQ(one<std::string>("SELECT sync_key FROM companies WHERE id = 1"), "d:firma.pl");
  EXPECT_EQ(*sync_entity_bind(ctx, "co", "d:nowa.pl", 2, FieldMap{}, 1), "d:nowa.pl");
  // Binding leaves a deletion that still waits untouched; reviving the key here would cancel what
  // the other computer asked for.
  EXPECT_EQ(row(0, "co", "d:nowa.pl", "del"), "true 5 othr NULL");
  EXPECT_EQ(*sync_entities_unbound(conn(), 0, "co"), std::vector<std::string>{});
  entity(0, "co", "b", std::nullopt);
  entity(0, "co", "a", std::nullopt);
  entity(0, "co", "al", std::nullopt, "a");
  // The keys come back sorted, not in the order they were added, and the alias is left out.
  EXPECT_EQ(*sync_entities_unbound(conn(), 0, "co"), (std::vector<std::string>{"a", "b"}));
}

TEST(KeyHelpers, RecordKeysAndPaths) {
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(new_record_key(), form));
  EXPECT_NE(new_record_key(), new_record_key());
  mail::RuleMissing missing;
  EXPECT_TRUE(rule_missing_paths(missing).empty());
  missing.move = "A";
  missing.sources = {"B", "B"};
  // The move target comes first, then the sources in their order, with duplicates kept.
  EXPECT_EQ(rule_missing_paths(missing), (std::vector<std::string>{"A", "B", "B"}));
  // Folder names arrive in IMAP's modified UTF-7, where "&...-" encloses the non-ASCII letters; a
  // plain name passes through unchanged.
  EXPECT_EQ(decode_folder_paths({"INBOX/Za&AXwA8wFCAQc-", "x"}), (std::vector<std::string>{"INBOX/Zażółć", "x"}));
}

}  // namespace
}  // namespace torvelle::statesync
