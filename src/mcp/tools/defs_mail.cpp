// Schemas of the mail, rule, mail category and folder-instruction tools.
#include <nlohmann/json.hpp>
#include <string>

#include "mcp/tools/schema.h"
#include "mcp/tools/tool_defs.h"

namespace torvelle::mcp::tools::defs {

namespace {

// Takes the schema by value, so a shared building block such as category_name() can get a text of
// its own for one property. A description already present is replaced.
Json with_description(Json schema, std::string_view description) {
  schema["description"] = std::string(description);
  return schema;
}

// Starts from Json::array() rather than a default Json, so that the enum is an array even for an
// empty list; a default Json would be null until the first push_back.
Json string_enum(std::initializer_list<const char*> values) {
  Json e = Json::array();
  for (const char* v : values) e.push_back(v);
  return Json{{"type", "string"}, {"enum", std::move(e)}};
}

// Shared by add_rule and update_rule, so a field that can be given to a new rule can also be set
// on an existing one.
Json rule_fields() { return string_enum({"from", "domain", "subject", "to", "name", "list"}); }

// Returns a fresh array on each call. update_mail_category appends null to its copy, and
// create_mail_category must not see that.
Json category_colours() {
  return Json::array({"red", "orange", "yellow", "green", "teal", "blue", "purple", "pink", "gray"});
}

// Sets no minItems, because an empty list has a meaning in update_rule: the rule goes back to
// watching the inbox.
Json folder_ids(std::string_view description) {
  return Json{{"type", "array"},
              {"maxItems", 50},
              {"items", Json{{"type", "integer"}, {"minimum", 1}}},
              {"description", std::string(description)}};
}

Json rule_id_only() {
  Json p = Json::object();
  p["rule_id"] = id_property("Rule id.");
  return object_schema(std::move(p), {"rule_id"});
}

// The 1 to 40 bound for a mail category's name, shared by the create, update and delete schemas
// and by set_categories of update_rule. The account's triage categories in set_account_rules are a
// separate list with a limit of 60.
Json category_name() { return Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 40}}; }

}  // namespace

Json list_folders_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account id from list_accounts.");
  p["folder_id"] = id_property("Only this folder of the account, with the full text of its AI instructions.");
  return object_schema(std::move(p), {"account_id"});
}

Json get_message_schema() {
  Json p = Json::object();
  p["message_id"] = id_property("Message id (from get_ticket or search_messages).");
  // The default is added after string_enum has built the type and enum, and it has to be one of
  // the listed values.
  Json format = string_enum({"text", "html"});
  format["default"] = "text";
  p["format"] = std::move(format);
  return object_schema(std::move(p), {"message_id"});
}

Json search_messages_schema() { return object_schema(mail_filter_properties(true), {}); }

Json create_folder_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account id.");
  p["path"] = Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}};
  return object_schema(std::move(p), {"account_id", "path"});
}

// Messages are chosen either by message_ids or by filter, and the flat list of needed keys cannot
// express that choice, so it stays empty and the filter's description tells the agent.
Json mark_messages_schema() {
  Json p = Json::object();
  p["message_ids"] = Json{
      {"type", "array"}, {"minItems", 1}, {"maxItems", 500}, {"items", Json{{"type", "integer"}, {"minimum", 1}}}};
  // The nested object closes itself with additionalProperties false. Without it a misspelt filter
  // key would pass validation unnoticed, and the change could reach more messages than the caller
  // meant.
  p["filter"] = Json{{"type", "object"},
                     {"properties", mail_filter_properties(false)},
                     {"additionalProperties", false},
                     {"description", "Which messages to change instead of message_ids."}};
  // A missing key is a third state beside true and false. A default of false would be wrong for
  // this and for flagged, since false asks for a change: mark as unread, or clear the flag.
  p["read"] = Json{{"type", "boolean"}, {"description", "true = mark as read, false = mark as unread."}};
  p["flagged"] = Json{{"type", "boolean"}, {"description", "true = set the flag, false = clear it."}};
  p["add_categories"] = category_names_property("Mail categories (names) to assign; missing ones are created.");
  p["remove_categories"] = category_names_property("Mail categories (names) to remove.");
  return object_schema(std::move(p), {});
}

Json list_senders_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Only mail of this account.");
  p["folder_id"] = id_property("Only mail in this folder (from list_folders), e.g. the INBOX.");
  p["since_days"] =
      Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 3650}, {"description", "Only mail from the last N days."}};
  // Counts sender domains, not messages: 40 means up to 40 domains, however much mail each of them
  // sent.
  p["limit"] = Json{{"type", "integer"},
                    {"minimum", 1},
                    {"maximum", 100},
                    {"default", 40},
                    {"description", "Maximum number of domains."}};
  return object_schema(std::move(p), {});
}

Json create_draft_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account to send from.");
  // At least one recipient is demanded here, while cc may be an empty list. subject and
  // body_markdown have to be present too, but either can be "" because they set no minLength.
  p["to"] = Json{{"type", "array"},
                 {"minItems", 1},
                 {"maxItems", 50},
                 {"items", Json{{"type", "string"}, {"maxLength", 320}}},
                 {"description", "Recipient addresses."}};
  p["cc"] = Json{{"type", "array"}, {"maxItems", 50}, {"items", Json{{"type", "string"}, {"maxLength", 320}}}};
  p["subject"] = Json{{"type", "string"}, {"maxLength", 500}};
  p["body_markdown"] = Json{{"type", "string"}, {"maxLength", 100000}};
  p["in_reply_to_message_id"] = id_property("Torvelle message id this draft replies to.");
  return object_schema(std::move(p), {"account_id", "to", "subject", "body_markdown"});
}

Json get_account_rules_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account id from list_accounts.");
  return object_schema(std::move(p), {"account_id"});
}

Json set_account_rules_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account id.");
  p["instructions"] =
      Json{{"type", "string"}, {"maxLength", 20000}, {"description", "Free-text triage instructions."}};
  // The limit of 60 equals that of category in update_ticket, so each name stored here also fits a
  // ticket. Raising it in one place only would break that.
  p["categories"] = Json{
      {"type", "array"}, {"maxItems", 30}, {"items", Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 60}}}};
  // Accepts the keys "0" to "5", wider than a company's sla, which stops at "1" to "4", and does
  // not accept null. {"0": 30} is valid here and refused there.
  p["sla"] = Json{{"type", "object"},
                  {"propertyNames", Json{{"enum", Json::array({"0", "1", "2", "3", "4", "5"})}}},
                  {"additionalProperties", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 525600}}}};
  return object_schema(std::move(p), {"account_id"});
}

// Only account_id and field are listed as needed. A rule may set a priority, move mail, create
// tickets or assign categories, in any mix, so none of these can be demanded on its own.
Json add_rule_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account id.");
  p["field"] = rule_fields();
  p["pattern"] = Json{{"type", "string"}, {"maxLength", 200}};
  p["priority"] = priority_property("Priority given to matching tickets (optional when the rule moves mail).");
  p["move_to_folder_id"] = id_property("Folder (from list_folders) to move matching mail to.");
  p["source_folder_ids"] = folder_ids("Folders the rule watches; default the inbox.");
  p["create_ticket"] = Json{{"type", "boolean"}, {"description", "Matching mail always becomes a ticket."}};
  p["set_categories"] =
      category_names_property("Mail categories (names) assigned to matching mail; missing ones are created.");
  return object_schema(std::move(p), {"account_id", "field"});
}

// Apart from rule_id each key is optional, so a caller sends just what should change. That makes a
// missing key different from null or an empty list, which ask for a setting to be dropped.
Json update_rule_schema() {
  Json p = Json::object();
  p["rule_id"] = id_property("Rule id.");
  p["field"] = rule_fields();
  p["pattern"] = Json{{"type", "string"}, {"maxLength", 200}};
  // 0 and null are different requests: 0 is a priority the rule can give, null makes the rule stop
  // giving one.
  p["priority"] = Json{{"type", Json::array({"integer", "null"})},
                       {"minimum", 0},
                       {"maximum", 5},
                       {"description", "Priority for matching tickets, or null to stop setting one."}};
  p["move_to_folder_id"] = Json{{"type", Json::array({"integer", "null"})},
                                {"minimum", 1},
                                {"description", "Folder to move matching mail to, or null to stop moving."}};
  p["source_folder_ids"] = folder_ids("Folders the rule watches; empty = the inbox.");
  p["create_ticket"] = Json{{"type", "boolean"}};
  // Replaces the whole list, so [] is valid and leaves the rule with no categories; add_categories
  // and remove_categories change the present list instead. With "A" and "B" assigned,
  // set_categories ["C"] leaves only "C", while add_categories ["C"] leaves all three.
  p["set_categories"] = Json{{"type", "array"},
                             {"maxItems", 50},
                             {"items", category_name()},
                             {"description", "New full list of mail categories (names) the rule assigns; empty = none."}};
  p["add_categories"] = category_names_property("Mail categories (names) to add to the rule; missing ones are created.");
  p["remove_categories"] = category_names_property("Mail categories (names) the rule should stop assigning.");
  return object_schema(std::move(p), {"rule_id"});
}

Json remove_rule_schema() { return rule_id_only(); }
Json apply_rule_schema() { return rule_id_only(); }

Json create_mail_category_schema() {
  Json p = Json::object();
  p["name"] = category_name();
  p["color"] = with_description(Json{{"type", "string"}, {"enum", category_colours()}}, "Color; omit for the default.");
  return object_schema(std::move(p), {"name"});
}

Json update_mail_category_schema() {
  Json p = Json::object();
  p["name"] = with_description(category_name(), "Current name.");
  p["new_name"] = category_name();
  Json colours = category_colours();
  // Null has to be in the enum as well as in the type: a value must satisfy both keywords, so with
  // the type alone null would still be refused and the default colour could not be restored.
  colours.push_back(nullptr);
  p["color"] = Json{{"type", Json::array({"string", "null"})},
                    {"enum", std::move(colours)},
                    {"description", "New color, or null for the default."}};
  return object_schema(std::move(p), {"name"});
}

Json delete_mail_category_schema() {
  Json p = Json::object();
  p["name"] = category_name();
  return object_schema(std::move(p), {"name"});
}

// instructions must be sent even to remove them. The empty string does that, so a forgotten key
// cannot wipe a folder's text.
Json set_folder_ai_instructions_schema() {
  Json p = Json::object();
  p["folder_id"] = id_property("Folder id from list_folders.");
  p["instructions"] = Json{{"type", "string"},
                           {"maxLength", 8000},
                           {"description", "Full new text; empty string removes the folder's own instructions."}};
  return object_schema(std::move(p), {"folder_id", "instructions"});
}

}  // namespace torvelle::mcp::tools::defs
