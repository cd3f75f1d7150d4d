// The settings table through settings_get and settings_set, and the registry of known keys.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/settings.h"
#include "store/store.h"
#include "store_fixture.h"

namespace torvelle::store {
namespace {

// Every call opens a separate in-memory database, so no test sees another's rows. The expectation
// records a failed open with its error text but does not stop the function.
Connection new_db() {
  auto c = open_store(":memory:");
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : error_debug(c.error()));
  return std::move(c).value();
}

// Each case replays its writes in order on a database of its own, then reads one key, so the cases
// can be reordered or extended without affecting each other.
TEST(Settings, EdgeCases) {
  struct Write {
    const char* key;
    // A std::string rather than a C string, because one case carries a NUL in the middle: built
    // with an explicit length of 3, it keeps the byte after the NUL.
    std::string value;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    const char* read;
    // std::nullopt stands for a key with no row, which differs from an engaged optional holding an
    // empty text.
    std::optional<std::string> expected;
  } cases[] = {
      {"a key never written is none", {}, "mcp.port", std::nullopt},
      {"the second write wins", {{"mcp.port", "7000"}, {"mcp.port", "7001"}}, "mcp.port", "7001"},
      {"an empty value is an empty text, not none", {{"notify.level", ""}}, "notify.level", ""},
      {"JSON and line breaks come back byte for byte",
       {{"ai.models", "[{\"id\":\"a\",\"name\":\"Zażółć\"}]\r\n\tkoniec\n"}},
       "ai.models",
       "[{\"id\":\"a\",\"name\":\"Zażółć\"}]\r\n\tkoniec\n"},
      {"keys differ by letter case", {{"mcp.port", "1"}}, "MCP.port", std::nullopt},
      {"a value may hold a NUL byte", {{"ui.sidebar.x", std::string("a\0b", 3)}}, "ui.sidebar.x",
       std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = new_db();
    for (const Write& w : c.writes) ASSERT_TRUE(settings_set(conn, w.key, w.value).ok());
    auto v = settings_get(conn, c.read);
    ASSERT_TRUE(v.ok()) << error_debug(v.error());
    EXPECT_EQ(*v, c.expected);
    // Counting rows checks the table itself. Two writes to mcp.port must leave 1 row, so the
    // second replaces the first, and reading an absent key must leave 0, so a read never inserts.
    EXPECT_EQ(query_one<int>(conn, "SELECT count(*) FROM settings WHERE key = ?1", c.read).value(),
              c.expected ? 1 : 0);
  }
}

TEST(Settings, JoinTheCallersTransactionAndReportDatabaseFailures) {
  Connection conn = new_db();
  {
    auto tx = begin_transaction(conn);
    ASSERT_TRUE(tx.ok());
    // The write is visible to a read on the same connection before any commit. The guard then
    // leaves the block uncommitted and rolls back, so the read after the block finds nothing.
    ASSERT_TRUE(settings_set(conn, "digest.last", "2024-05-01").ok());
    EXPECT_EQ(settings_get(conn, "digest.last").value(), "2024-05-01");
  }
  EXPECT_FALSE(settings_get(conn, "digest.last").value().has_value());

  // With the table gone both functions must return a database error. A get that answered none here
  // would hide the failure as an unset key.
  test::must_exec(conn, "DROP TABLE settings");
  auto get = settings_get(conn, "digest.last");
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().kind(), ErrorKind::Db);
  EXPECT_EQ(settings_set(conn, "digest.last", "x").error().kind(), ErrorKind::Db);
}

// An entry either matches a key exactly or, as a prefix family, matches keys that continue past
// its final dot. So ai.usage.2024-05-01 has an owner, while the bare ai.usage. has none, and
// mcp.port does not claim mcp.port.extra.
TEST(SettingKeys, ExactKeysAndPrefixFamiliesFindTheirOwner) {
  struct Case {
    const char* key;
    const char* owner;  // nullptr: unknown
  } cases[] = {
      {"mcp.port", "MCP server"},
      {"search.backfill", "search and attachments"},
      {"ai.usage.2024-05-01", "AI providers and configuration"},
      {"ai.usage.", nullptr},
      {"statesync.diag.12", "state sync"},
      {"statesync.rules_rejected.3", "state sync"},
      {"statesync.merging.1", "state sync"},
      {"tickets.status_hint", "AI text services"},
      {"tickets.resolved_hint", "ticket intake, rules and SLA"},
      {"ui.sidebar.collapsed", "search and navigation"},
      {"MCP.PORT", nullptr},
      {"mcp.port.extra", nullptr},
  };
  for (const Case& c : cases) {
    const SettingKey* k = setting_key_find(c.key);
    if (c.owner == nullptr) {
      EXPECT_EQ(k, nullptr) << c.key;
    } else {
      ASSERT_NE(k, nullptr) << c.key;
      EXPECT_EQ(k->owner, c.owner) << c.key;
    }
  }
  std::set<std::string_view> seen;
  for (const SettingKey& k : known_setting_keys()) {
    // insert() returns false in second when the key is already in the set, which exposes a key
    // registered twice.
    EXPECT_TRUE(seen.insert(k.key).second) << "duplicate " << k.key;
    // The flag and the trailing dot must agree in both directions: a family ends in a dot, and an
    // exact key does not.
    EXPECT_EQ(k.prefix, k.key.ends_with('.')) << k.key;
    EXPECT_FALSE(k.owner.empty()) << k.key;
  }
}

}  // namespace
}  // namespace torvelle::store
