/*
 * Builds the JSON schemas that describe tool input and checks arguments against them for
 * undeclared keys. The property builders supply pieces for object_schema, which closes the object
 * with additionalProperties set to false; schema_unknown_argument acts only on schemas closed in
 * that way, so both sides depend on that marker. The builders sort their results as a last step,
 * so the order of the assignments inside them carries no meaning. No state is kept between calls.
 */
#include "mcp/tools/schema.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json.h"

namespace torvelle::mcp::tools {

namespace {

// Levenshtein distance over bytes; keys are ASCII.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough. Before pass i, row[j] is the cost of turning the
  // first i-1 bytes of a into the first j bytes of b; the starting row is j insertions into an
  // empty text.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal neighbour of the next column, so it is saved before the
      // overwrite. Swapped neighbours cost two edits: "form" against "from" gives 2.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Only an explicit boolean false closes a schema. A missing key, true or a nested schema leaves it
// open, and then no argument is refused.
bool closed_object(const Json& schema) {
  if (!schema.is_object()) return false;
  auto extra = schema.find("additionalProperties");
  return extra != schema.end() && extra->is_boolean() && !extra->get<bool>();
}

}  // namespace

std::optional<std::string> schema_unknown_argument(const Json& schema, const Json& args) {
  if (!args.is_object() || !closed_object(schema)) return std::nullopt;
  auto found = schema.find("properties");
  // A schema without a properties object counts as declaring nothing, so a closed one refuses
  // whatever key it is given.
  const Json declared = found != schema.end() && found->is_object() ? *found : Json::object();
  // Sorting makes the reported key independent of the order in the request: with "b" and "a" both
  // undeclared, "a" is named.
  std::vector<std::string> keys;
  for (const auto& item : args.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    if (declared.contains(key)) continue;
    std::string message = "unknown argument \"" + key + "\"";
    if (declared.empty()) return message + "; this takes no arguments";
    std::string nearest;
    std::size_t best = 0;
    for (const auto& item : declared.items()) {
      const std::size_t d = edit_distance(key, item.key());
      // An empty nearest marks the first candidate, so best needs no large starting value. Ties go
      // to the smaller name: "cat" is one edit from both "bat" and "car", and "bat" is suggested.
      if (nearest.empty() || d < best || (d == best && item.key() < nearest)) {
        nearest = item.key();
        best = d;
      }
    }
    return message + " (did you mean \"" + nearest + "\"?)";
  }
  return std::nullopt;
}

// The required names keep the caller's order and are not checked against properties, so a misspelt
// one goes into the schema unnoticed.
Json object_schema(Json properties, std::initializer_list<std::string_view> required) {
  Json req = Json::array();
  for (auto key : required) req.push_back(std::string(key));
  Json out = Json::object();
  out["type"] = "object";
  out["properties"] = std::move(properties);
  out["required"] = std::move(req);
  out["additionalProperties"] = false;
  return json_sorted_keys(std::move(out));
}

Json empty_object_schema() { return object_schema(Json::object(), {}); }

Json id_property(std::string_view description) {
  return json_sorted_keys(Json{{"type", "integer"}, {"minimum", 1}, {"description", std::string(description)}});
}

Json priority_property(std::string_view description) {
  return json_sorted_keys(
      Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 5}, {"description", std::string(description)}});
}

Json category_names_property(std::string_view description) {
  return json_sorted_keys(Json{{"type", "array"},
                               {"minItems", 1},
                               {"maxItems", 20},
                               {"items", Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 40}}},
                               {"description", std::string(description)}});
}

Json mail_filter_properties(bool with_limit) {
  Json p = Json::object();
  p["query"] = Json{{"type", "string"},
                    {"minLength", 1},
                    {"maxLength", 200},
                    {"description", "Words to search for (prefix match, all words must match). Optional."}};
  p["account_id"] = id_property("Only messages of this account.");
  p["folder_id"] = id_property("Only messages in this folder (from list_folders).");
  p["folder_role"] =
      Json{{"type", "string"},
           {"enum", Json::array({"inbox", "sent", "drafts", "trash", "junk", "archive"})},
           {"description", "Only messages in folders with this role, in all accounts (or in account_id), e.g. inbox."}};
  p["from"] = Json{{"type", "string"},
                   {"minLength", 1},
                   {"maxLength", 200},
                   {"description", "Text contained in the sender's address or name."}};
  p["unread"] = Json{{"type", "boolean"}, {"description", "true = only unread messages, false = only read ones."}};
  p["flagged"] = Json{{"type", "boolean"},
                      {"description", "true = only flagged messages, false = only messages without a flag."}};
  p["date_from"] =
      Json{{"type", "string"},
           {"description", "Only messages from this time on: RFC 3339 time or a date YYYY-MM-DD (midnight UTC)."}};
  p["date_to"] = Json{{"type", "string"},
                      {"description",
                       "Only messages older than this: RFC 3339 time or a date YYYY-MM-DD (midnight UTC, that day "
                       "excluded)."}};
  Json category = category_names_property(
      "Only messages with any of these mail categories (names from list_mail_categories).");
  p["category"] = std::move(category);
  // Without with_limit the key is absent altogether, so a closed schema made from these properties
  // treats limit as unknown.
  if (with_limit) p["limit"] = Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 50}, {"default", 20}};
  return json_sorted_keys(std::move(p));
}

}  // namespace torvelle::mcp::tools
