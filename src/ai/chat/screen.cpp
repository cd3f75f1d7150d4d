/*
 * Sorts one model tool call into an outcome by passing it through a chain of checks, where the
 * first one that objects decides. A call must name a known and offered tool, carry an object, and
 * then either runs at once as a read or goes on to the outside-task gate and the per-tool check.
 * What survives becomes a proposal, whose title and detail lines come from the preview builder for
 * that tool's name. The argument readers turn missing or mistyped values into nullopt, so the
 * checks and previews work on raw model input without catching type errors. Nothing is kept
 * between calls.
 */
#include "ai/chat/screen.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/chat/external/gate.h"
#include "ai/chat/preview_knowledge.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/preview_marking.h"
#include "ai/chat/preview_rule_update.h"
#include "ai/chat/preview_rules.h"
#include "ai/chat/preview_templates.h"
#include "ai/chat/preview_tickets.h"
#include "ai/chat/register/register_preview.h"
#include "ai/chat/tools.h"
#include "knowledge/knowledge.h"
#include "mail/mail_categories.h"
#include "knowledge/reply_templates.h"
#include "lib/json.h"
#include "folder_roles/folder_ai.h"
#include "i18n/i18n.h"
#include "mcp/tools/mail_filter.h"
#include "mcp/tools/rule_tools.h"
#include "mcp/tools/ticket_tools.h"
#include "mcp/tools/tool_table.h"
#include "tickets/ticket_patch.h"

namespace torvelle::chat {

namespace {

// The pointer leads into args and is valid only while args lives and stays unchanged. A key
// holding JSON null still gives a non-null pointer, so the readers have to check the type
// themselves.
const Json* arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The detailed message goes to the model so it can correct the call; the user gets only the fixed
// short title.
OutcomeRefused invalid(std::string message) {
  return OutcomeRefused{std::move(message), i18n::tr("Nieprawidłowe argumenty", "Invalid arguments")};
}

// Whether closing this ticket now would delete its mail for good.
Result<bool> close_deletes_permanently(store::Connection& conn, std::int64_t ticket_id,
                                       std::optional<std::string> on_close) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::int64_t>>(
      conn, "SELECT status, account_id FROM tickets WHERE id = ?1", ticket_id)));
  if (!row) return false;
  const auto& [status, account_id] = *row;
  // A ticket that is already closed is not being closed by this call, so it passes whatever
  // on_close says.
  if (status == "closed") return false;
  // chosen only borrows the text of on_close, which is a by-value parameter and so lives until the
  // function returns.
  std::optional<std::string_view> chosen;
  if (on_close) chosen = *on_close;
  const std::string action = TV_TRY(tickets::ticket_close_action(conn, ticket_id, chosen));
  if (action != "delete") return false;
  return mcp::tools::close_is_permanent_delete(conn, account_id);
}

constexpr std::string_view kPermanentDeleteRefusal =
    "Refused by Torvelle: closing this ticket would permanently delete its mail on the server, and permanent "
    "deletion is never done from the assistant chat. Tell the user they can close it themselves in Torvelle, or "
    "call update_ticket again with on_close \"nothing\" or \"move\" if that is what they want.";

// A failed query, a missing message and a message whose ticket_id is NULL all give nullopt. The
// outer optional stands for the row, the inner one for the column.
std::optional<std::int64_t> message_ticket_id(store::Connection& conn, std::int64_t message_id) {
  auto t = store::query_optional<std::optional<std::int64_t>>(conn, "SELECT ticket_id FROM messages WHERE id = ?1",
                                                              message_id);
  if (!t.ok() || !t->has_value()) return std::nullopt;
  return **t;
}

// Returns a value on every path, a refusal or a draft, so create_draft never falls through to a
// proposal.
std::optional<ToolCallOutcome> create_draft_screen(store::Connection& conn, const ToolCall& call) {
  const Json& a = call.input;
  auto account = call_arg_int(a, "account_id");
  auto subject = call_arg_text(a, "subject");
  auto body = call_arg_text(a, "body_markdown");
  auto to = call_arg_text_list(a, "to").value_or(std::vector<std::string>{});
  // A wrong type counts as missing here, but an empty string does not: a subject of "" passes. The
  // recipients are tested separately so that the model learns which part to fix.
  if (!account || !subject || !body) {
    return OutcomeRefused{"create_draft needs account_id, to, subject and body_markdown.",
                          i18n::tr("Niepełny szkic", "Incomplete draft")};
  }
  if (to.empty()) {
    return OutcomeRefused{"create_draft needs at least one address in to.",
                          i18n::tr("Szkic bez adresata", "Draft without a recipient")};
  }
  ChatDraft d;
  d.id = call.id;
  d.account_id = *account;
  d.to = std::move(to);
  d.cc = call_arg_text_list(a, "cc").value_or(std::vector<std::string>{});
  d.subject = std::move(*subject);
  d.body_markdown = std::move(*body);
  d.in_reply_to_message_id = call_arg_int(a, "in_reply_to_message_id");
  // The ticket comes from the message being answered, not from the model's arguments. If the
  // lookup finds none, the draft is still made, just without a ticket.
  if (d.in_reply_to_message_id) d.ticket_id = message_ticket_id(conn, *d.in_reply_to_message_id);
  return OutcomeDraft{std::move(d)};
}

// The per-tool check; none when it raises no objection.
std::optional<ToolCallOutcome> tool_check(store::Connection& conn, const ToolCall& call) {
  const std::string& n = call.name;
  const Json& a = call.input;
  if (n == "create_draft") return create_draft_screen(conn, call);
  // The parsed value is dropped here and in the similar branches below. Parsing now lets the model
  // hear about bad arguments before the user is asked to approve anything.
  if (n == "update_rule") {
    if (auto r = mcp::tools::rule_update_args_parse(conn, a); !r.ok()) return invalid(error_display(r.error()));
  } else if (n == "mark_messages") {
    auto plan = mcp::tools::mark_plan_build(conn, a);
    if (!plan.ok()) return invalid(error_display(plan.error()));
    // A plan can be valid and still have no targets. Without this test the user would be asked to
    // approve a change that does nothing.
    if (plan->targets.empty()) {
      return OutcomeRefused{
          "Nothing to change: no message matches (with a filter, messages that already have this state are left "
          "out).",
          i18n::tr("Nic do zmiany", "Nothing to change")};
    }
  } else if (n == "update_ticket") {
    auto status = call_arg_text(a, "status");
    auto ticket = call_arg_int(a, "ticket_id");
    // Only a call that sets the status to "closed" and has a readable ticket id needs the deletion
    // test; other ticket edits skip its queries.
    if (status && *status == "closed" && ticket) {
      auto permanent = close_deletes_permanently(conn, *ticket, call_arg_text(a, "on_close"));
      if (permanent.ok() && *permanent) {
        return OutcomeRefused{std::string(kPermanentDeleteRefusal),
                              i18n::tr("Trwałe usuwanie poczty nie jest dostępne z czatu",
                                       "Permanent mail deletion isn't available from the chat")};
      }
    }
  } else if (n == "save_knowledge" || n == "delete_knowledge") {
    // Both tools share one parser; the last argument is true for saving and false for deleting.
    if (auto r = knowledge::knowledge_args_parse(conn, a, n == "save_knowledge"); !r.ok())
      return invalid(error_display(r.error()));
  } else if (n == "save_reply_template") {
    if (auto r = knowledge::reply_template_args_parse(conn, a); !r.ok()) return invalid(error_display(r.error()));
  } else if (n == "update_mail_category" || n == "delete_mail_category") {
    if (auto r = mail_categories::mail_category_args_parse(conn, a); !r.ok()) return invalid(error_display(r.error()));
  } else if (n == "set_folder_ai_instructions") {
    if (auto r = folder_roles::folder_ai_instructions_update(conn, a); !r.ok())
      return invalid(error_display(r.error()));
  }
  // Reached both when a check passed and when the tool has no branch above, so a new write tool
  // goes straight to its proposal until a branch is added.
  return std::nullopt;
}

bool offered(const std::vector<OfferedTool>& tools, std::string_view name) {
  return std::any_of(tools.begin(), tools.end(), [&](const OfferedTool& t) { return t.name == name; });
}

// Being listed here only sets the preview's destructive flag; it does not refuse the call. The
// names must match the tool names exactly.
constexpr std::array<std::string_view, 5> kDestructive{"merge_contacts", "merge_companies", "dismiss_tickets",
                                                      "delete_knowledge", "delete_mail_category"};

// The account the preview's note compares with the window's.
std::optional<std::int64_t> preview_account(store::Connection& conn, const ToolCall& call) {
  // call_account knows only the rule tools, so the others that can be tied to an account are
  // resolved below.
  if (auto a = call_account(conn, call.name, call.input)) return a;
  const Json& args = call.input;
  if (call.name == "save_reply_template" || call.name == "save_knowledge" || call.name == "delete_knowledge") {
    auto scope = call_arg_text(args, "scope");
    // With any scope other than "account" the result is none, even if the arguments also carry an
    // account_id, so no note about a different account appears.
    if (scope && *scope == "account") return call_arg_int(args, "account_id");
    return std::nullopt;
  }
  if (call.name == "set_folder_ai_instructions") {
    auto folder = call_arg_int(args, "folder_id");
    if (!folder) return std::nullopt;
    auto acc = store::query_optional<std::int64_t>(conn, "SELECT account_id FROM folders WHERE id = ?1", *folder);
    if (acc.ok() && acc->has_value()) return **acc;
  }
  return std::nullopt;
}

// What a contact or company change will touch: the record by name in the title, the changed
// fields as argument lines.
std::string register_change_preview(store::Connection& conn, std::string_view name, const Json& args,
                                    std::vector<std::string>& details) {
  const bool company = name == "update_company";
  const std::string id_key = company ? "company_id" : "contact_id";
  // Works on a copy without the id, since the title already identifies the record and the lines
  // should show only the changed fields. The erase needs a JSON object, which the caller has
  // checked.
  Json rest = args;
  rest.erase(id_key);
  // Replaces the contents of details instead of appending, so anything put there earlier would be
  // lost.
  details = tool_args_lines(rest);
  const auto id = call_arg_int(args, id_key);
  if (company) {
    std::optional<std::string> found;
    if (id) found = company_name_by_id(conn, *id);
    // A company that is not found is shown by number, for example "#7"; a missing or unreadable id
    // shows as "#0".
    const std::string shown = found ? quote_text(*found) : "#" + std::to_string(id.value_or(0));
    return i18n::trf("Zmienić dane firmy {}", "Change the details of company {}", {i18n::FmtArg(shown)});
  }
  std::optional<std::pair<std::string, std::string>> contact;
  if (id) contact = contact_name_email_by_id(conn, *id);
  if (contact) {
    return pair_text("Zmienić dane osoby {} <{}>", "Change the details of contact {} <{email}>",
                     {{"", contact->first}, {"email", contact->second}});
  }
  return i18n::trf("Zmienić dane osoby #{}", "Change the details of contact #{}",
                   {i18n::FmtArg(static_cast<long long>(id.value_or(0)))});
}

}  // namespace

std::optional<std::int64_t> call_arg_int(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  return json_int64(*v);
}

std::optional<std::string> call_arg_text(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Elements that are not strings are skipped without rejecting the list: ["a", 5, "b"] gives "a"
// and "b". An empty array gives an empty list, not nullopt.
std::optional<std::vector<std::string>> call_arg_text_list(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Adding or setting rules names the account in the arguments. The tools for an existing rule carry
// only rule_id, so the account is read from the rule's row, and an unknown rule gives nullopt.
std::optional<std::int64_t> call_account(store::Connection& conn, std::string_view name, const Json& args) {
  if (!args.is_object()) return std::nullopt;
  if (name == "add_rule" || name == "set_account_rules") return call_arg_int(args, "account_id");
  if (name == "apply_rule" || name == "update_rule" || name == "remove_rule") {
    auto rule = call_arg_int(args, "rule_id");
    if (!rule) return std::nullopt;
    auto acc = store::query_optional<std::int64_t>(conn, "SELECT account_id FROM rules WHERE id = ?1", *rule);
    if (acc.ok() && acc->has_value()) return **acc;
  }
  return std::nullopt;
}

// Each builder fills p.details and returns the title. The object test is repeated in every branch
// because a non-object input must end in the generic fallback, which lists the arguments under the
// tool's label.
ActionPreview action_preview_build(store::Connection& conn, const ToolCall& call,
                                   std::optional<std::int64_t> window_account) {
  ActionPreview p;
  p.id = call.id;
  p.name = call.name;
  p.label = tool_label(call.name);
  if (call.input.is_object() && ticket_preview_handles(call.name)) {
    p.title = ticket_preview(conn, call.name, call.input, p.details);
  } else if (call.input.is_object() && rules_preview_handles(call.name)) {
    p.title = rules_preview(conn, call.name, call.input, p.details);
  } else if (call.input.is_object() && register_preview_handles(call.name)) {
    p.title = register_preview(conn, call.name, call.input, p.details);
  } else if (call.input.is_object() && knowledge_preview_handles(call.name)) {
    p.title = knowledge_preview(conn, call.name, call.input, p.details);
  } else if (call.input.is_object() && call.name == "update_rule") {
    p.title = rule_update_preview(conn, call.input, p.details);
  } else if (call.input.is_object() && call.name == "mark_messages") {
    p.title = mark_messages_preview(conn, call.input, p.details);
  } else if (call.input.is_object() && call.name == "save_reply_template") {
    p.title = reply_template_preview(conn, call.input, p.details);
  } else if (call.input.is_object() && (call.name == "update_company" || call.name == "update_contact")) {
    p.title = register_change_preview(conn, call.name, call.input, p.details);
  } else {
    p.details = tool_args_lines(call.input);
    p.title = i18n::trf("Wykonać: {}", "Run: {}", {i18n::FmtArg(p.label)});
  }
  p.destructive = std::find(kDestructive.begin(), kDestructive.end(), call.name) != kDestructive.end();
  // The note needs both accounts: with window account 5 and a call on account 3 it is added, while
  // an unknown account on either side adds nothing. It goes in after the builders have run,
  // because register_change_preview overwrites details, and at the front so that it is read first.
  if (window_account) {
    auto account = preview_account(conn, call);
    if (account && *account != *window_account) {
      p.details.insert(p.details.begin(),
                       i18n::trf("Uwaga: to inne konto ({}) niż otwarte teraz w oknie ({})",
                                 "Note: this is a different account ({}) than the one open in the window ({})",
                                 {i18n::FmtArg(account_label(conn, account)),
                                  i18n::FmtArg(account_label(conn, window_account))}));
      p.warning = true;
    }
  }
  return p;
}

Screened screen_tool_call(store::Connection& conn, const ToolCall& call, const std::vector<OfferedTool>& tools,
                          std::optional<std::int64_t> window_account) {
  // The account is worked out before any check, so refusals carry it too. The outcome starts as
  // run-now, which is what the early return for read tools relies on.
  Screened s{OutcomeRunNow{}, call_account(conn, call.name, call.input)};
  const mcp::tools::ToolDef* row = mcp::tools::tool_find(call.name);
  // Being in the tool table is not enough: the tool must also be among those offered for this
  // call. Both cases get the same answer.
  if (row == nullptr || !offered(tools, call.name)) {
    s.outcome = OutcomeRefused{"Unknown tool: " + call.name, i18n::tr("Nieznane narzędzie", "Unknown tool")};
    return s;
  }
  if (!call.input.is_object()) {
    s.outcome = invalid("The tool arguments must be a JSON object.");
    return s;
  }
  // refresh_external_task runs at once by name, whatever its row says about reading. Calls leaving
  // here skip the gate and the per-tool check.
  if (row->read_only || call.name == "refresh_external_task") return s;
  // Comes before tool_check so that create_draft passes the gate as well. The model and the user
  // get the same text.
  if (auto refusal = outside_task_gate(conn, call.name, call.input)) {
    s.outcome = OutcomeRefused{*refusal, *refusal};
    return s;
  }
  if (auto checked = tool_check(conn, call)) {
    s.outcome = std::move(*checked);
    return s;
  }
  s.outcome = OutcomeProposal{action_preview_build(conn, call, window_account)};
  return s;
}

}  // namespace torvelle::chat
