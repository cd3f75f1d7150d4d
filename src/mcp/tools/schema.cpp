#include "mcp/tools/schema.h"

#include <nlohmann/json.hpp>
#include <string>

#include "lib/json.h"

namespace torvelle::mcp::tools {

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
  if (with_limit) p["limit"] = Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 50}, {"default", 20}};
  return json_sorted_keys(std::move(p));
}

}  // namespace torvelle::mcp::tools
