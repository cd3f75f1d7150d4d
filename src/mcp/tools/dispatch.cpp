/*
 * Connects tool names to the functions that carry them out and runs single calls through them. A
 * call passes its gates in order: a table row for the name, a body in that row, argument keys the
 * schema knows. Then the body runs under the agent caller scope, its JSON is put in sorted key
 * order, and the wake-up and change notice follow. A failure at one step returns at once, so later
 * steps can rely on the earlier ones having passed. The table is constant; what a call can change
 * is reached through the host and its Store.
 */
#include "mcp/tools/dispatch.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "mail/server_jobs_wake.h"
#include "mcp/tools/accounts.h"
#include "mcp/tools/clients_tools.h"
#include "mcp/tools/mail_tools.h"
#include "mcp/tools/rule_tools.h"
#include "mcp/tools/schema.h"
#include "mcp/tools/settings_tools.h"
#include "mcp/tools/stats.h"
#include "mcp/tools/task_tools.h"
#include "mcp/tools/ticket_detail.h"
#include "mcp/tools/ticket_lists.h"
#include "mcp/tools/ticket_tools.h"
#include "runtime/caller.h"

namespace torvelle::mcp::tools {

namespace {

using Body = Result<Json> (*)(ToolHost& host, store::Store& store, const Json& args);

// The names are views of string literals, so they stay valid for the whole run. The table's size
// is written out: one row too many fails to compile, while one too few leaves a last row with an
// empty name and a null body.
struct BodyRow {
  std::string_view name;
  Body body;
};

// Every tool of the table; a null body is a tool whose body this build does not have yet.
constexpr std::array<BodyRow, 60> kBodies = {{
    {"list_accounts", &list_accounts_tool},
    {"list_folders", &list_folders_tool},
    {"list_tickets", &list_tickets_tool},
    {"get_ticket", &get_ticket_tool},
    {"get_ticket_summary", &get_ticket_summary_tool},
    {"get_message", &get_message_tool},
    {"search_messages", &search_messages_tool},
    {"list_snoozed_messages", &list_snoozed_messages_tool},
    {"get_stats", &get_stats_tool},
    {"get_report", &get_report_tool},
    {"get_account_rules", &get_account_rules_tool},
    {"update_ticket", &update_ticket_tool},
    {"list_notes", &list_notes_tool},
    {"add_note", &add_note_tool},
    {"set_account_rules", &set_account_rules_tool},
    {"add_rule", &add_rule_tool},
    {"update_rule", &update_rule_tool},
    {"remove_rule", &remove_rule_tool},
    {"apply_rule", &apply_rule_tool},
    {"create_folder", &create_folder_tool},
    {"dismiss_tickets", &dismiss_tickets_tool},
    {"mark_messages", &mark_messages_tool},
    {"list_mail_categories", &list_mail_categories_tool},
    {"create_mail_category", &create_mail_category_tool},
    {"update_mail_category", &update_mail_category_tool},
    {"delete_mail_category", &delete_mail_category_tool},
    {"list_knowledge", &list_knowledge_tool},
    {"read_knowledge", &read_knowledge_tool},
    {"save_knowledge", &save_knowledge_tool},
    {"set_folder_ai_instructions", &set_folder_ai_instructions_tool},
    {"delete_knowledge", &delete_knowledge_tool},
    {"list_reply_templates", &list_reply_templates_tool},
    {"list_scheduled", &list_scheduled_tool},
    {"save_reply_template", &save_reply_template_tool},
    {"create_ticket_from_message", &create_ticket_from_message_tool},
    {"list_companies", &list_companies_tool},
    {"get_company", &get_company_tool},
    {"find_client", &find_client_tool},
    {"client_history", &client_history_tool},
    {"update_company", &update_company_tool},
    {"update_contact", &update_contact_tool},
    {"list_senders", &list_senders_tool},
    {"create_company", &create_company_tool},
    {"create_contact", &create_contact_tool},
    {"set_contact_company", &set_contact_company_tool},
    {"company_from_contact_domain", &company_from_contact_domain_tool},
    {"merge_companies", &merge_companies_tool},
    {"merge_contacts", &merge_contacts_tool},
    {"list_ai_proposals", &list_ai_proposals_tool},
    {"accept_ai_proposals", &accept_ai_proposals_tool},
    {"reject_ai_proposals", &reject_ai_proposals_tool},
    {"list_connectors", &list_connectors_tool},
    {"send_ticket_to_connector", &send_ticket_to_connector_tool},
    {"list_external_tasks", &list_external_tasks_tool},
    {"start_external_task", &start_external_task_tool},
    {"complete_external_task", &complete_external_task_tool},
    {"refresh_external_task", &refresh_external_task_tool},
    {"link_external_task", &link_external_task_tool},
    {"sync_now", &sync_now_tool},
    {"create_draft", &create_draft_tool},
}};

// Scans from the top, so the first of two rows with the same name would win. Case counts. The
// pointer leads into the constant table and is never owned by the caller; null means no such row,
// which differs from a row whose body is null.
const BodyRow* body_find(std::string_view name) {
  for (const auto& row : kBodies)
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

// The tools after which queued flag and keyword jobs go to the server at once.
bool wakes_server_jobs(std::string_view name) {
  return name == "mark_messages" || name == "update_mail_category" || name == "delete_mail_category";
}

ToolError failed(std::string message) { return ToolError{ToolError::Kind::Failed, std::move(message)}; }

}  // namespace

// The alternative is chosen by position because ok() tests for index 0: a value must stay first in
// the variant and an error second.
ToolResult::ToolResult(Json value) : v_(std::in_place_index<0>, std::move(value)) {}
ToolResult::ToolResult(ToolError error) : v_(std::in_place_index<1>, std::move(error)) {}

Result<store::StoreGuard> ToolHost::store_lock() { return store::store_lock(store()); }

// The lambda keeps a reference to the host, so the source must not outlive it. The secret is asked
// for on each call of the source, not when it is made.
sync::PasswordSource tool_host_passwords(ToolHost& host) {
  return [&host](std::int64_t account_id) { return host.secret(account_id); };
}

bool tool_available(std::string_view name) {
  const BodyRow* row = body_find(name);
  return row != nullptr && row->body != nullptr;
}

ToolResult tool_dispatch(ToolHost& host, const ToolDef& row, const Json& args) {
  store::Store& store = host.store();
  const BodyRow* body = body_find(row.name);
  // The one Refused result of this function; the failures after it are Failed.
  if (body == nullptr) return ToolError{ToolError::Kind::Refused, "Unknown tool: " + std::string(row.name)};
  if (body->body == nullptr) return failed("tool " + std::string(row.name) + " is not available in this build");
  // A misspelt key would otherwise be ignored: the call would answer success and change nothing,
  // or a search would come back unfiltered.
  if (auto unknown = schema_unknown_argument(row.input_schema(), args)) return failed(std::move(*unknown));

  // Declared outside the try block so that the announcements come after it: by then the agent
  // scope has ended, and an exception they throw is not reported as a tool crash.
  Json value;
  try {
    // Every Store lock the body takes goes through the agents' way in (store/store.h).
    runtime::CallerScope agent(runtime::Caller::Agent);
    auto result = body->body(host, store, args);
    // Returning here skips both announcements below, so a body that changes something and then
    // fails leaves it unannounced.
    if (!result.ok()) return failed(error_display(result.error()));
    value = json_sorted_keys(std::move(result).value());
  } catch (const std::exception& e) {
    // A library throw inside a body (a JSON access on an unexpected shape) fails the call only.
    return failed(std::string("tool crashed: ") + e.what());
  }

  if (wakes_server_jobs(row.name)) mail::server_jobs_wake();
  // Decided by the row's flag, not by what the body did: a successful call of a writing tool that
  // changed nothing still announces.
  if (!row.read_only) host.mail_changed();
  return value;
}

}  // namespace torvelle::mcp::tools
