// The tool table against its golden listing, the level counts, the exact-name lookup and the
// schema pieces that several tools share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mail/sender_lookups.h"
#include "lib/json.h"
#include "mcp/tools/schema.h"
#include "mcp/tools/tool_table.h"

namespace torvelle::mcp::tools {
namespace {

std::string golden_path() { return std::string(TORVELLE_TEST_DATA) + "/mcp/tools.json"; }

// One compact row per line, in table order.
std::string listing() {
  // The array brackets and line breaks are written by hand, so the golden file holds one row per
  // line and a changed tool shows up as one changed line.
  std::string out = "[\n";
  bool first = true;
  for (const auto& row : tool_table()) {
    // Keys are assigned in byte order, so the row prints the same whether Json keeps insertion
    // order or sorts.
    Json r = Json::object();
    r["description"] = std::string(row.description);
    r["input_schema"] = row.input_schema();
    r["level"] = std::string(tool_level_name(row.level));
    r["name"] = std::string(row.name);
    r["read_only"] = row.read_only;
    // The separator goes before a row rather than after it, so the last row has no trailing comma
    // and the text stays a valid JSON array.
    if (!first) out += ",\n";
    first = false;
    out += json_compact(r);
  }
  return out + "\n]\n";
}

TEST(ToolTable, MatchesTheGoldenListingByteForByte) {
  const std::string now = listing();
  // Only the presence of the variable counts, so a value of 0 also rewrites the file. The
  // comparison below then reads back what was just written, so it checks the table only when the
  // variable is unset.
  if (std::getenv("TORVELLE_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // opened for reading. Binary mode keeps line endings unchanged on both sides.
    std::ofstream(golden_path(), std::ios::binary) << now;
  }
  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in) << golden_path();
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(now, want.str());
  // Every schema is an object schema written with its keys in byte order.
  for (const auto& row : tool_table()) {
    const Json schema = row.input_schema();
    ASSERT_TRUE(schema.is_object()) << row.name;
    // Compared as text, because the text exposes the order of the keys.
    EXPECT_EQ(json_compact(schema), json_compact(json_sorted_keys(schema))) << row.name;
    EXPECT_EQ(schema.at("type"), "object") << row.name;
    EXPECT_EQ(schema.at("additionalProperties"), false) << row.name;
    // A required key without a property would demand an argument the schema never describes. The
    // list itself must be present even when empty, since at() throws on a missing key.
    for (const auto& key : schema.at("required")) EXPECT_TRUE(schema.at("properties").contains(key)) << row.name;
  }
}

TEST(ToolTable, LevelsCountAndOrderTheRows) {
  // The level counts are cumulative: 25 rows at read, 59 - 25 = 34 more at organize and 60 - 59 =
  // 1 at full. Adding a tool changes the total and the count of its own level and of those above
  // it.
  ASSERT_EQ(tool_table().size(), 60u);
  EXPECT_EQ(tools_at_or_below(ToolLevel::Read).size(), 25u);
  EXPECT_EQ(tools_at_or_below(ToolLevel::Organize).size(), 59u);
  EXPECT_EQ(tools_at_or_below(ToolLevel::Full).size(), 60u);
  std::set<std::string_view> names;
  for (const auto& row : tool_table()) {
    // insert reports false in second when the name is already in the set, so a duplicate fails on
    // its second row.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Read-only exactly at level read.
    EXPECT_EQ(row.read_only, row.level == ToolLevel::Read) << row.name;
  }
  EXPECT_EQ(tool_table().front().name, "list_accounts");
  EXPECT_EQ(tool_table().back().name, "create_draft");
  EXPECT_EQ(tool_table().back().level, ToolLevel::Full);
  const auto organize = tools_at_or_below(ToolLevel::Organize);
  EXPECT_EQ(organize.back()->name, "sync_now");
  // Listing keeps table order.
  const auto read = tools_at_or_below(ToolLevel::Read);
  // The elements are pointers to rows, so this compares addresses, which rise with table position
  // when the rows sit in one array. Starting at 1 keeps i - 1 valid.
  for (std::size_t i = 1; i < read.size(); ++i) EXPECT_LT(read[i - 1], read[i]);
  EXPECT_EQ(tool_level_name(ToolLevel::Read), "read");
  EXPECT_EQ(tool_level_name(ToolLevel::Organize), "organize");
  EXPECT_EQ(tool_level_name(ToolLevel::Full), "full");
}

TEST(ToolTable, LookupIsExact) {
  ASSERT_NE(tool_find("list_tickets"), nullptr);
  EXPECT_EQ(tool_find("list_tickets")->name, "list_tickets");
  // The misses cover case, a space on either side, a shortened name and an empty one.
  for (std::string_view miss : {"List_tickets", "list_tickets ", " list_tickets", "list_ticket", "", "LIST_TICKETS"}) {
    EXPECT_EQ(tool_find(miss), nullptr) << miss;
  }
  // Comparing addresses shows that the lookup returns the table's own row, not a copy or an
  // earlier row of the same name.
  for (const auto& row : tool_table()) EXPECT_EQ(tool_find(row.name), &row);
}

TEST(ToolTable, SharedSchemasAreEqual) {
  EXPECT_EQ(json_compact(empty_object_schema()),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  // The name must be in the table, since the lookup result is dereferenced directly.
  auto schema_of = [](std::string_view name) { return json_compact(tool_find(name)->input_schema()); };
  for (auto name : {"list_accounts", "get_stats", "list_mail_categories", "list_scheduled", "list_connectors", "sync_now"}) {
    EXPECT_EQ(schema_of(name), json_compact(empty_object_schema())) << name;
  }
  EXPECT_EQ(schema_of("get_ticket"), schema_of("get_ticket_summary"));
  EXPECT_EQ(schema_of("get_ticket"), schema_of("list_notes"));
  EXPECT_EQ(schema_of("dismiss_tickets"), schema_of("reject_ai_proposals"));
  EXPECT_EQ(schema_of("remove_rule"), schema_of("apply_rule"));
  EXPECT_EQ(json_compact(id_property("Ticket id.")), R"({"description":"Ticket id.","minimum":1,"type":"integer"})");

  // search_messages has the filter with limit (no description), mark_messages without it.
  const Json search = tool_find("search_messages")->input_schema();
  EXPECT_EQ(json_compact(search.at("properties").at("limit")), R"({"default":20,"maximum":50,"minimum":1,"type":"integer"})");
  const Json mark = tool_find("mark_messages")->input_schema();
  // A copy, so that erasing limit leaves the search schema as it was; what remains must match the
  // filter of mark_messages, key order included.
  Json filter_props = search.at("properties");
  filter_props.erase("limit");
  EXPECT_EQ(json_compact(mark.at("properties").at("filter").at("properties")), json_compact(filter_props));
  EXPECT_FALSE(mark.at("properties").contains("limit"));
}

// The free-mail examples of the descriptions are the first entries of the built-in list.
TEST(ToolTable, FreeMailExamplesAreBuiltInFreeMailDomains) {
  const auto& domains = mail::public_mail_domains();
  ASSERT_GE(domains.size(), 2u);
  // Built from the list itself, so reordering its first two domains fails here until the
  // descriptions follow.
  const std::string pair = "(" + std::string(domains[0]) + ", " + std::string(domains[1]) + ", ...)";
  for (auto name : {"get_company", "create_company"}) {
    EXPECT_NE(tool_find(name)->description.find(pair), std::string_view::npos) << name;
  }
  const std::string one = "such as " + std::string(domains[0]);
  EXPECT_NE(tool_find("update_company")->description.find(one), std::string_view::npos);
  EXPECT_TRUE(mail::is_public_mail_domain(domains[0]));
  EXPECT_FALSE(mail::is_public_mail_domain("baltyk-meble.example"));
}

}  // namespace
}  // namespace torvelle::mcp::tools
