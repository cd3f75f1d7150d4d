// Schemas of the ticket, note, proposal and outside-task tools.
#include <nlohmann/json.hpp>
#include <string>

#include "mcp/tools/schema.h"
#include "mcp/tools/tool_defs.h"

namespace torvelle::mcp::tools::defs {

namespace {

// Same work as with_description in defs_mail.cpp. The separate name matters if both sources are
// ever joined in one translation unit: their unnamed namespaces would become one, and equal
// signatures would be a redefinition. The same goes for ticket_string_enum.
Json ticket_with_description(Json schema, std::string_view description) {
  schema["description"] = std::string(description);
  return schema;
}

Json ticket_string_enum(std::initializer_list<const char*> values) {
  Json e = Json::array();
  for (const char* v : values) e.push_back(v);
  return Json{{"type", "string"}, {"enum", std::move(e)}};
}

Json ticket_id_only() {
  Json p = Json::object();
  p["ticket_id"] = id_property("Ticket id.");
  return object_schema(std::move(p), {"ticket_id"});
}

// From 1 to 500 ids for one call. An empty list is refused, but repeated ids pass, as uniqueItems
// is not set.
Json id_array() {
  return Json{{"type", "array"}, {"minItems", 1}, {"maxItems", 500}, {"items", Json{{"type", "integer"}, {"minimum", 1}}}};
}

// The ticket and connector pair of the outside-task tools; only the connector's description differs.
Json ticket_and_connector(std::string_view connector_description) {
  // Both ids are needed because a ticket alone does not say which connector is meant;
  // external_links may hold more than one.
  Json p = Json::object();
  p["ticket_id"] = id_property("Ticket id.");
  p["connector_id"] = id_property(connector_description);
  return object_schema(std::move(p), {"ticket_id", "connector_id"});
}

// The two texts tell the agent where to look. Sending, listing and linking take a connector that
// need not be linked to the ticket yet, so they point to list_connectors; starting, refreshing and
// completing work on a task already linked, so they name external_links first.
constexpr std::string_view kConnectorFromList = "Connector id from list_connectors.";
constexpr std::string_view kConnectorFromLinks = "Connector id from external_links / list_connectors.";

}  // namespace

Json list_tickets_schema() {
  Json p = Json::object();
  // scope and status are separate filters. scope also covers views that are no status of a ticket,
  // such as followup, reply and snoozed, which depend on reminders, deadlines and snooze times.
  Json scope = ticket_string_enum({"open", "followup", "reply", "snoozed", "closed", "all"});
  scope["default"] = "open";
  p["scope"] = ticket_with_description(std::move(scope),
                                "open = new, open and waiting tickets that are not snoozed; followup = open tickets "
                                "with an active follow-up reminder (the client has not replied); reply = open tickets "
                                "whose reply deadline is close (under 25% left) or passed; snoozed; closed; all.");
  p["account_id"] = id_property("Only tickets of this account.");
  p["priority"] = priority_property("Only tickets with this priority.");
  p["status"] = ticket_with_description(ticket_string_enum({"new", "open", "waiting", "closed"}), "Only tickets with this status.");
  // Priority 0 is the mark of a ticket not triaged yet, so update_ticket with a priority from 1 to
  // 5 takes a ticket out of this selection.
  p["unassessed_only"] = Json{
      {"type", "boolean"}, {"default", false}, {"description", "Only tickets that still need triage (priority 0)."}};
  p["query"] = Json{{"type", "string"},
                    {"maxLength", 200},
                    {"description", "Full-text search in subjects, senders and message bodies."}};
  p["limit"] = Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"default", 25}};
  // Counts tickets, not pages: with a limit of 25 the second page starts at offset 25 and the
  // third at 50.
  p["offset"] = Json{{"type", "integer"}, {"minimum", 0}, {"default", 0}};
  return object_schema(std::move(p), {});
}

Json get_ticket_schema() { return ticket_id_only(); }
Json get_ticket_summary_schema() { return ticket_id_only(); }
Json list_notes_schema() { return ticket_id_only(); }

Json list_snoozed_messages_schema() {
  Json p = Json::object();
  // On by default, so a caller who wants only messages still asleep has to send false.
  p["reminders"] = Json{{"type", "boolean"},
                        {"default", true},
                        {"description", "Also list reminders (snooze time passed, not seen yet)."}};
  p["limit"] = Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"default", 50}};
  return object_schema(std::move(p), {});
}

Json get_report_schema() {
  Json p = Json::object();
  // from and to belong to custom alone. The schema cannot tie them to that value, so only period
  // is listed as needed and the descriptions carry the rule.
  p["period"] = ticket_string_enum({"this_week", "last_week", "this_month", "last_month", "custom"});
  p["from"] = Json{{"type", "string"}, {"description", "First day for custom, YYYY-MM-DD."}};
  // The last day is included, unlike date_to of client_history: a report on one day has the same
  // day in from and to.
  p["to"] = Json{{"type", "string"}, {"description", "Last day for custom, YYYY-MM-DD (inclusive)."}};
  p["account_id"] = id_property("Only this account (from list_accounts); omit for all accounts.");
  return object_schema(std::move(p), {"period"});
}

Json update_ticket_schema() {
  Json p = Json::object();
  p["ticket_id"] = id_property("Ticket id.");
  p["priority"] = priority_property("0 unassessed, 1 critical, 2 high, 3 normal, 4 low, 5 negligible.");
  p["status"] = ticket_string_enum({"new", "open", "waiting", "closed"});
  // A free string rather than an enum, because each account has its own categories and this schema
  // is the same for all of them. The limit of 60 matches set_account_rules.
  p["category"] = Json{{"type", "string"},
                       {"maxLength", 60},
                       {"description", "Preferably one of the account's categories (get_account_rules)."}};
  // format looks at strings only, so null passes. Many validators treat format as a mere note, so
  // a match here does not prove that the text is a readable time.
  p["due"] = Json{{"type", Json::array({"string", "null"})}, {"format", "date-time"}};
  p["snoozed_until"] = Json{{"type", Json::array({"string", "null"})}, {"format", "date-time"}};
  p["summary"] = Json{
      {"type", "string"}, {"maxLength", 2000}, {"description", "One or two sentences: what the customer wants."}};
  p["why"] = Json{{"type", "string"}, {"maxLength", 2000}, {"description", "Short reason for the priority."}};
  p["next_step"] = Json{{"type", "string"}, {"maxLength", 2000}, {"description", "What the user should do next."}};
  // Matters only when the same call closes the ticket; it is no standing setting for a later
  // close.
  p["on_close"] = ticket_with_description(ticket_string_enum({"nothing", "move", "delete"}),
                                   "What happens to the ticket's mail on the server when this change closes it.");
  return object_schema(std::move(p), {"ticket_id"});
}

Json add_note_schema() {
  Json p = Json::object();
  p["ticket_id"] = id_property("Ticket id.");
  p["text"] = Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 10000}};
  return object_schema(std::move(p), {"ticket_id", "text"});
}

Json ticket_ids_schema() {
  Json p = Json::object();
  p["ticket_ids"] = id_array();
  return object_schema(std::move(p), {"ticket_ids"});
}

Json create_ticket_from_message_schema() {
  Json p = Json::object();
  p["message_id"] = id_property("Message id.");
  return object_schema(std::move(p), {"message_id"});
}

Json list_ai_proposals_schema() {
  Json p = Json::object();
  p["account_id"] = id_property("Only this account.");
  return object_schema(std::move(p), {});
}

Json accept_ai_proposals_schema() {
  Json p = Json::object();
  p["ticket_ids"] = id_array();
  // With the default of false, accepting a proposal that has gone stale takes an explicit true.
  p["accept_stale"] = Json{{"type", "boolean"}, {"default", false}};
  return object_schema(std::move(p), {"ticket_ids"});
}

Json send_ticket_to_connector_schema() { return ticket_and_connector(kConnectorFromList); }
Json list_external_tasks_schema() { return ticket_and_connector(kConnectorFromList); }
Json start_external_task_schema() { return ticket_and_connector(kConnectorFromLinks); }
Json refresh_external_task_schema() { return ticket_and_connector(kConnectorFromLinks); }

Json complete_external_task_schema() {
  Json p = Json::object();
  p["ticket_id"] = id_property("Ticket id.");
  p["connector_id"] = id_property(kConnectorFromLinks);
  // Local time without an offset, so the date-time format, which demands one, would refuse it; the
  // expected shape is given in the description instead. Leaving the key out uses the recorded
  // start, while leaving out finished means now.
  p["started"] = Json{{"type", "string"},
                      {"maxLength", 40},
                      {"description",
                       "Zeltra only: start time, local time YYYY-MM-DD HH:MM[:SS]. Omit to use the start recorded in "
                       "Zeltra."}};
  p["finished"] = Json{{"type", "string"},
                       {"maxLength", 40},
                       {"description", "Zeltra only: finish time, local time YYYY-MM-DD HH:MM[:SS]. Omit for now."}};
  // Kept as a string because two notations are allowed: "90" is read as minutes and so equals
  // "01:30:00".
  p["work_time"] = Json{{"type", "string"},
                        {"maxLength", 20},
                        {"description",
                         "Zeltra only: work time as HH:MM:SS (e.g. \"00:30:00\" for 30 minutes; a plain number is "
                         "minutes). Omit to let Zeltra calculate it from the times."}};
  p["comment"] = Json{{"type", "string"},
                      {"maxLength", 5000},
                      {"description", "Zeltra only: comment on what was done, in the user's words."}};
  return object_schema(std::move(p), {"ticket_id", "connector_id"});
}

Json link_external_task_schema() {
  Json p = Json::object();
  p["ticket_id"] = id_property("Ticket id.");
  p["connector_id"] = id_property(kConnectorFromList);
  // A string even though it is called a number, with at least one character, so an empty reference
  // is refused before anything is linked.
  p["task"] = Json{{"type", "string"},
                   {"minLength", 1},
                   {"maxLength", 40},
                   {"description", "Task number in the external system (task from list_external_tasks)."}};
  return object_schema(std::move(p), {"ticket_id", "connector_id", "task"});
}

}  // namespace torvelle::mcp::tools::defs
