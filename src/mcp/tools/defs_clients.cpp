// Schemas of the knowledge, reply template and client register tools.
#include <nlohmann/json.hpp>
#include <string>

#include "mcp/tools/schema.h"
#include "mcp/tools/tool_defs.h"

namespace torvelle::mcp::tools::defs {

namespace {

// Builds a string property. A bound of 0 leaves its keyword out, so text({}, 0, 200) yields only
// the type and maxLength 200 and lets "" through, while text({}, 1, 200) refuses "". JSON Schema
// counts characters here, not bytes.
Json text(std::string_view description = {}, int min_length = 0, int max_length = 0) {
  Json s{{"type", "string"}};
  if (min_length > 0) s["minLength"] = min_length;
  if (max_length > 0) s["maxLength"] = max_length;
  if (!description.empty()) s["description"] = std::string(description);
  return s;
}

// A flat list of needed keys cannot say that account_id goes with one of these values only, so
// that condition is carried by kAccountForScope in the description of account_id.
Json scope() { return Json{{"type", "string"}, {"enum", Json::array({"profile", "account"})}}; }

constexpr std::string_view kAccountForScope = "Required with scope \"account\".";

// Null passes beside 1 to 5 because minimum and maximum test numbers only. 0 is refused, unlike in
// a ticket's priority, where it means unassessed.
Json nullable_priority() { return Json{{"type", Json::array({"integer", "null"})}, {"minimum", 1}, {"maximum", 5}}; }

// The company fields of update_company and create_company, `domains` described by the caller.
void company_fields(Json& p, std::string_view domains_description) {
  p["name"] = text({}, 1, 200);
  // Without minItems an empty list is valid, which create_company relies on for a company that has
  // no e-mail domains.
  Json domains{{"type", "array"}, {"maxItems", 20}, {"items", Json{{"type", "string"}, {"maxLength", 200}}}};
  if (!domains_description.empty()) domains["description"] = std::string(domains_description);
  p["domains"] = std::move(domains);
  p["phone"] = text({}, 0, 100);
  p["address"] = text({}, 0, 500);
  p["tax_id"] = text("Tax id (NIP).", 0, 50);
  p["website"] = text({}, 0, 300);
  p["notes"] = text({}, 0, 10000);
  p["default_priority"] = nullable_priority();
  // JSON keys are strings, so propertyNames lists them quoted. With no properties keyword beside
  // it, additionalProperties checks the value under every key: {"2": 60} passes, {"5": 60} and
  // {"2": 0} do not. Null passes, as both keywords apply to objects only.
  p["sla"] = Json{{"type", Json::array({"object", "null"})},
                  {"propertyNames", Json{{"enum", Json::array({"1", "2", "3", "4"})}}},
                  {"additionalProperties", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 525600}}}};
}

// Adds the fields shared by update_contact and create_contact to the caller's object; each caller
// sets its own keys around the call. A contact's name may be empty, a company's may not.
void contact_fields(Json& p) {
  p["name"] = text({}, 0, 200);
  p["role"] = text({}, 0, 200);
  p["phone"] = text({}, 0, 100);
  p["notes"] = text({}, 0, 10000);
  p["default_priority"] = nullable_priority();
  p["vip"] = Json{{"type", "boolean"}};
}

// One shape for both merges. Both parameters are text views, so a swapped call would still compile
// and tell the agent to put the record to be deleted in keep_id.
Json two_ids(std::string_view keep, std::string_view merge) {
  Json p = Json::object();
  p["keep_id"] = id_property(keep);
  p["merge_id"] = id_property(merge);
  return object_schema(std::move(p), {"keep_id", "merge_id"});
}

}  // namespace

Json list_knowledge_schema() {
  Json p = Json::object();
  p["account_id"] =
      id_property("Account whose entries in force to list (profile entries plus its own); omit for profile entries only.");
  return object_schema(std::move(p), {});
}

Json read_knowledge_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Account whose entries in force to read; omit for profile entries only.");
  // Titles must be exact, so the bounds of 1 to 200 match title and new_title in save_knowledge;
  // narrowing them here alone would put some saved titles out of reach. An empty list is refused,
  // while leaving the key out is allowed.
  p["titles"] = Json{{"type", "array"},
                     {"minItems", 1},
                     {"maxItems", 20},
                     {"items", text({}, 1, 200)},
                     {"description", "Exact entry titles (from list_knowledge)."}};
  p["query"] = text("Words to search for in titles and content.", 1, 200);
  return object_schema(std::move(p), {});
}

// body is not among the needed keys, so an entry can be renamed through new_title without sending
// its content again.
Json save_knowledge_schema() {
  Json p = Json::object();
  p["scope"] = scope();
  p["account_id"] = id_property(kAccountForScope);
  p["title"] = text("Title of the entry, e.g. \"Cennik usług\".", 1, 200);
  p["body"] = text("Full new content (plain text); replaces the current content.", 1, 20000);
  p["new_title"] = text("Rename the existing entry to this title.", 1, 200);
  return object_schema(std::move(p), {"scope", "title"});
}

Json delete_knowledge_schema() {
  Json p = Json::object();
  p["scope"] = scope();
  p["account_id"] = id_property(kAccountForScope);
  p["title"] = text({}, 1, 200);
  return object_schema(std::move(p), {"scope", "title"});
}

Json list_reply_templates_schema() {
  Json p = Json::object();
  p["account_id"] = id_property(
      "Account whose templates in force to list (profile templates plus its own); omit for profile templates only.");
  p["query"] = text("Words to search for in names and content.", 1, 200);
  return object_schema(std::move(p), {});
}

Json save_reply_template_schema() {
  Json p = Json::object();
  p["scope"] = scope();
  p["account_id"] = id_property(kAccountForScope);
  p["name"] = text("Name of the template, e.g. \"Potwierdzenie przyjęcia zgłoszenia\".", 1, 120);
  p["body"] = text("Full content as plain text; replaces the current content.", 1, 20000);
  // The minimum has to stay 0: the empty string is how a shortcut is removed, and a minimum of 1
  // would refuse it.
  p["shortcut"] = text("Shortcut without spaces, e.g. \"potw\" (typed as /potw); empty string removes it.", 0, 31);
  return object_schema(std::move(p), {"scope", "name", "body"});
}

Json list_companies_schema() {
  Json p = Json::object();
  p["query"] = text("Text contained in the name or a domain.", 0, 200);
  return object_schema(std::move(p), {});
}

Json get_company_schema() {
  Json p = Json::object();
  p["company_id"] = id_property("Company id from list_companies.");
  return object_schema(std::move(p), {"company_id"});
}

Json find_client_schema() {
  Json p = Json::object();
  p["query"] = text(
      "A company or person name, a domain (e.g. baltyk-meble.example) or an e-mail address, or a part of one of "
      "them.",
      2, 200);
  return object_schema(std::move(p), {"query"});
}

// company_id, contact_id and address are alternatives. The flat list cannot demand exactly one of
// them, so it stays empty and client_history_args_read makes that check.
Json client_history_schema() {
  Json p = Json::object();
  p["company_id"] = id_property("Company id from find_client or list_companies.");
  p["contact_id"] = id_property("Contact id from find_client.");
  p["address"] = text(
      "An e-mail address (also of a sender without a card) or a company domain such as baltyk-meble.example; not a "
      "free-mail domain such as wp.pl.",
      3, 320);
  p["query"] = text(
      "Words to look for, e.g. \"cena rabat\" (prefix match, all words must match). Optional: without it the latest "
      "correspondence is returned.",
      1, 200);
  p["account_id"] = id_property("Only mail of this account (in the assistant: the current account from app_context).");
  p["all_accounts"] = Json{{"type", "boolean"},
                           {"description",
                            "true = search all accounts of the profile. Use it when the user asks for that, or after "
                            "the current account found nothing."}};
  // There is no format keyword because a full time and a bare date are both accepted. The range is
  // half open: to get a single day, give that day here and the following one in date_to.
  p["date_from"] = text("Only messages from this time on: RFC 3339 time or a date YYYY-MM-DD.");
  p["date_to"] = text("Only messages older than this: RFC 3339 time or a date YYYY-MM-DD (that day excluded).");
  p["limit"] = Json{{"type", "integer"},
                    {"minimum", 1},
                    {"maximum", 30},
                    {"default", 12},
                    {"description", "Maximum number of messages."}};
  p["fetch_missing"] = Json{{"type", "boolean"},
                            {"default", true},
                            {"description",
                             "Fetch bodies that are not stored locally from the mail server (at most 3 messages, "
                             "takes a few seconds)."}};
  return object_schema(std::move(p), {});
}

// The empty description leaves domains without one. The key names matter beyond the schema:
// tool_args_to_patch turns them into patch keys, tax_id into taxId, so a rename here changes the
// patch as well.
Json update_company_schema() {
  Json p = Json::object();
  p["company_id"] = id_property("Company id.");
  company_fields(p, {});
  return object_schema(std::move(p), {"company_id"});
}

Json update_contact_schema() {
  Json p = Json::object();
  p["contact_id"] = id_property("Contact id (client id from get_ticket or get_company).");
  contact_fields(p);
  p["company_id"] = Json{{"type", Json::array({"integer", "null"})}, {"minimum", 1}};
  return object_schema(std::move(p), {"contact_id"});
}

// domains is needed although it may be empty, so the caller has to state that there are none;
// company_conflict_find looks for duplicates by name and by domain.
Json create_company_schema() {
  Json p = Json::object();
  company_fields(p, "The company's e-mail domains, e.g. [\"baltyk-meble.example\"]; the list may be empty.");
  p["ignored"] = Json{{"type", "boolean"}};
  return object_schema(std::move(p), {"name", "domains"});
}

Json create_contact_schema() {
  Json p = Json::object();
  p["email"] = text({}, 3, 320);
  contact_fields(p);
  p["ignored"] = Json{{"type", "boolean"}};
  p["company_id"] = id_property("Company to attach the contact to.");
  return object_schema(std::move(p), {"email"});
}

// company_id is needed even though it can be null: detaching has to be asked for outright and
// cannot follow from a forgotten key.
Json set_contact_company_schema() {
  Json p = Json::object();
  p["contact_id"] = id_property("Contact id.");
  p["company_id"] = Json{
      {"type", Json::array({"integer", "null"})}, {"minimum", 1}, {"description", "Company id, or null to detach."}};
  return object_schema(std::move(p), {"contact_id", "company_id"});
}

Json company_from_contact_domain_schema() {
  Json p = Json::object();
  p["contact_id"] = id_property("Contact id.");
  return object_schema(std::move(p), {"contact_id"});
}

Json merge_companies_schema() { return two_ids("Company that stays.", "Company that is merged in and deleted."); }
Json merge_contacts_schema() { return two_ids("Contact that stays.", "Contact that is merged in and deleted."); }

}  // namespace torvelle::mcp::tools::defs
