/*
 * Connects the model's tool calls to the shared tool table: it selects the tools to offer, runs a
 * call and shapes results and arguments as text. assistant_run_tool wraps run_tool_blocking, which
 * finds the table row and dispatches it on a blocking thread with AssistantHost as its
 * environment. The outcome then goes two ways, as a short clip on the conversation's entry and as
 * a longer text in the results meant for the model. Failures inside a tool come back as result
 * text with the failed flag set, so the conversation can go on.
 */
#include "ai/chat/tools.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/json.h"
#include "lib/mail_changed.h"
#include "lib/unicode.h"
#include "mcp/tools/tool_table.h"
#include "runtime/task.h"
#include "store/sqlite.h"
#include "sync/sync_state.h"

namespace torvelle::chat {

namespace tools = mcp::tools;

store::Store& AssistantHost::store() { return *app_.store; }

// Locks at the generation captured when the host was built, not at the store's current one.
// store() hands out the Store without a lock or this check.
Result<store::StoreGuard> AssistantHost::store_lock() { return store::store_relock(*app_.store, generation_); }

void AssistantHost::mail_changed() { emit_mail_changed(app_); }

// The app may have no sync object; then this does nothing and syncing() reports false.
void AssistantHost::start_sync() {
  if (app_.sync) sync::sync_now_signal(*app_.sync);
}

bool AssistantHost::syncing() { return app_.sync && sync::sync_is_running(*app_.sync); }

Result<std::string> AssistantHost::secret(std::int64_t account_id) { return imap::keychain_password_get(account_id); }

namespace {

// assistant_tools_offered puts this in place of the table's own description. The model reads it,
// so the wording is part of how the tool behaves, including who a reply is addressed to.
constexpr std::string_view kDraftDescription =
    "Prepare an e-mail draft for the user. Nothing is sent and nothing is saved: in this chat the draft is shown in "
    "the panel, where the user can open it in the Torvelle editor, change it and decide whether to send it. Write "
    "the body in Markdown. When replying, pass in_reply_to_message_id. By default a reply goes to everyone: the "
    "sender in to, the other To/Cc recipients of that message (without the account's own address) in cc; reply to "
    "the sender only when the user asks for it.";

// English stands before Polish here, while i18n::tr takes Polish first; tool_label swaps them.
// Keep the order in mind when adding a row, since both fields have the same type and the compiler
// will not notice a mix-up.
struct Label {
  std::string_view name;
  std::string_view en;
  std::string_view pl;
};

// Names must equal those in the tool table exactly. A tool without a row here still works but is
// shown under the generic label.
constexpr std::array kLabels{
    Label{"list_accounts", "Accounts", "Lista kont"},
    Label{"list_folders", "Account folders", "Foldery konta"},
    Label{"list_tickets", "Tickets", "Lista zgłoszeń"},
    Label{"get_ticket", "Read ticket", "Odczyt zgłoszenia"},
    Label{"get_ticket_summary", "Thread summary", "Podsumowanie wątku"},
    Label{"get_message", "Read message", "Odczyt wiadomości"},
    Label{"search_messages", "Search mail", "Wyszukiwanie poczty"},
    Label{"list_snoozed_messages", "Snoozed messages", "Odłożone wiadomości"},
    Label{"get_stats", "Summary", "Podsumowanie"},
    Label{"get_report", "Periodic report", "Raport okresowy"},
    Label{"get_account_rules", "Account assessment settings", "Ustawienia oceny konta"},
    Label{"update_ticket", "Change ticket", "Zmiana zgłoszenia"},
    Label{"list_notes", "Ticket notes", "Notatki zgłoszenia"},
    Label{"add_note", "Note", "Notatka"},
    Label{"set_account_rules", "Change assessment settings", "Zmiana ustawień oceny"},
    Label{"add_rule", "New rule", "Nowa reguła"},
    Label{"update_rule", "Change rule", "Zmiana reguły"},
    Label{"remove_rule", "Delete rule", "Usunięcie reguły"},
    Label{"apply_rule", "Apply rule", "Zastosowanie reguły"},
    Label{"create_folder", "New folder", "Nowy folder"},
    Label{"dismiss_tickets", "Not a ticket", "To nie zgłoszenie"},
    Label{"mark_messages", "Mark mail", "Oznaczenie poczty"},
    Label{"list_mail_categories", "Mail categories", "Kategorie poczty"},
    Label{"create_mail_category", "New mail category", "Nowa kategoria poczty"},
    Label{"update_mail_category", "Change mail category", "Zmiana kategorii poczty"},
    Label{"delete_mail_category", "Delete mail category", "Usunięcie kategorii poczty"},
    Label{"list_knowledge", "Knowledge base", "Baza wiedzy"},
    Label{"read_knowledge", "Read knowledge base", "Odczyt bazy wiedzy"},
    Label{"save_knowledge", "Save to knowledge base", "Zapis w bazie wiedzy"},
    Label{"set_folder_ai_instructions", "Folder AI instructions", "Wskazówki AI folderu"},
    Label{"delete_knowledge", "Delete knowledge base entry", "Usunięcie wpisu bazy wiedzy"},
    Label{"list_reply_templates", "Reply templates", "Gotowe odpowiedzi"},
    Label{"list_scheduled", "Scheduled messages", "Zaplanowane wysyłki"},
    Label{"save_reply_template", "Save reply template", "Zapis gotowej odpowiedzi"},
    Label{"create_ticket_from_message", "Ticket from message", "Zgłoszenie z wiadomości"},
    Label{"list_companies", "Companies", "Lista firm"},
    Label{"get_company", "Read company", "Odczyt firmy"},
    Label{"find_client", "Search contacts", "Szukanie w kartotece"},
    Label{"client_history", "Customer history", "Historia klienta"},
    Label{"update_company", "Change company", "Zmiana firmy"},
    Label{"update_contact", "Change contact", "Zmiana osoby"},
    Label{"list_senders", "Senders by domain", "Nadawcy według domen"},
    Label{"create_company", "New company", "Nowa firma"},
    Label{"create_contact", "New contact", "Nowa osoba"},
    Label{"set_contact_company", "Assign contact to company", "Przypisanie osoby do firmy"},
    Label{"company_from_contact_domain", "Company from contact's domain", "Firma z domeny osoby"},
    Label{"merge_companies", "Merge companies", "Łączenie firm"},
    Label{"merge_contacts", "Merge contacts", "Łączenie osób"},
    Label{"list_ai_proposals", "AI proposals", "Propozycje AI"},
    Label{"accept_ai_proposals", "Accept AI proposals", "Zatwierdzenie propozycji AI"},
    Label{"reject_ai_proposals", "Reject AI proposals", "Odrzucenie propozycji AI"},
    Label{"list_connectors", "Ticket systems", "Systemy zgłoszeń"},
    Label{"send_ticket_to_connector", "Send to ticket system", "Wysłanie do systemu zgłoszeń"},
    Label{"list_external_tasks", "Tasks in ticket system", "Zadania w systemie zgłoszeń"},
    Label{"start_external_task", "Start task", "Rozpoczęcie zadania"},
    Label{"complete_external_task", "Finish task", "Zakończenie zadania"},
    Label{"refresh_external_task", "Task state", "Stan zadania"},
    Label{"link_external_task", "Link to task", "Połączenie z zadaniem"},
    Label{"sync_now", "Sync", "Synchronizacja"},
    Label{"create_draft", "Message draft", "Szkic wiadomości"},
};

// Both limits are passed to helpers that shorten text: the larger one bounds what the model gets,
// the smaller one what the conversation entry shows.
constexpr std::size_t kResultLimit = 16000;
constexpr std::size_t kViewResultLimit = 400;

}  // namespace

// Keeps the order of the tool table, so repeated calls give the model the tools in the same
// sequence.
std::vector<OfferedTool> assistant_tools_offered() {
  std::vector<OfferedTool> out;
  for (const auto& row : tools::tool_table()) {
    if (row.level == tools::ToolLevel::Full && row.name != "create_draft") continue;
    OfferedTool tool;
    tool.name = std::string(row.name);
    // The level alone is enough to choose the text, because the filter above leaves create_draft
    // as the only Full row. Letting another Full tool through would give it the draft description
    // as well.
    tool.description = std::string(row.level == tools::ToolLevel::Full ? kDraftDescription : row.description);
    tool.input_schema = row.input_schema();
    out.push_back(std::move(tool));
  }
  return out;
}

std::string tool_label(std::string_view name) {
  for (const auto& l : kLabels) {
    if (l.name == name) return i18n::tr(l.pl, l.en);
  }
  return i18n::tr("Narzędzie", "Tool");
}

// Counts characters, not bytes, and converts the limit to a byte offset, so the cut does not split
// a multi-byte character. A text of 20000 characters keeps its first 16000 and gains a note saying
// 16000 of 20000. The note comes on top of the limit, so cutting an already cut text would cut it
// again.
std::string tool_result_cut(std::string_view text) {
  const std::size_t n = unicode::char_count(text);
  if (n <= kResultLimit) return std::string(text);
  std::string out(text.substr(0, unicode::byte_offset_of_char(text, kResultLimit)));
  out += "\n[result truncated by Torvelle: " + std::to_string(kResultLimit) + " of " + std::to_string(n) +
         " characters shown; ask for less, e.g. a smaller limit]";
  return out;
}

ToolRunOutcome run_tool_blocking(AssistantHost& host, const std::string& name, const Json& args) {
  struct Slot {
    // This starting value is what the caller sees if the task ends without running its body;
    // otherwise each path through the body overwrites it.
    ToolRunOutcome outcome{"tool crashed: the task was cancelled", true};
  };
  // Shared ownership keeps the slot alive for the closure and the caller alike, whichever lets go
  // last.
  auto slot = std::make_shared<Slot>();
  const tools::ToolDef* row = tools::tool_find(name);
  if (row == nullptr) return ToolRunOutcome{tool_result_cut("Unknown tool: " + name), true};
  // A call may carry null or another non-object as arguments, for example when the model's text
  // did not parse. Dispatch then gets an empty object.
  Json input = args.is_object() ? args : Json::object();
  // The turn waits for the task, so the host and the row outlive it.
  auto task = runtime::spawn_blocking([slot, &host, row, input = std::move(input)] {
    // Exceptions are turned into an outcome on the worker itself, so a failing tool reads like an
    // ordinary failed result to the code after the join.
    try {
      tools::ToolResult r = tools::tool_dispatch(host, *row, input);
      if (r.ok()) {
        slot->outcome = ToolRunOutcome{json_compact(r.value()), false};
      } else {
        slot->outcome = ToolRunOutcome{r.error().message, true};
      }
    } catch (const std::exception& e) {
      slot->outcome = ToolRunOutcome{std::string("tool crashed: ") + e.what(), true};
    } catch (...) {
      slot->outcome = ToolRunOutcome{"tool crashed: unknown failure", true};
    }
  });
  // The slot needs no lock: the worker writes it before join returns, and the caller reads it only
  // afterwards. The cut below therefore applies to success and error texts alike.
  task.join();
  slot->outcome.text = tool_result_cut(slot->outcome.text);
  return std::move(slot->outcome);
}

void assistant_run_tool(ChatConversation& c, AssistantHost& host, const ToolCall& call) {
  chat_set_tool_status(c.entries, call.id, "running", std::nullopt);
  ToolRunOutcome out = run_tool_blocking(host, call.name, call.input);
  // The clip for the entry must be taken before the next statement moves the text into the result.
  chat_set_tool_status(c.entries, call.id, out.failed ? "error" : "done",
                       agent_tools::tool_text_clip(out.text, kViewResultLimit));
  c.results.push_back(ToolResult{call.id, std::move(out.text), out.failed});
}

// Strings are quoted and other values are compact JSON, so the text "5" and the number 5 look
// different. For {"b":2,"a":"x"} the lines are a: „x” and then b: 2. Arguments that are not an
// object give no lines.
std::vector<std::string> tool_args_lines(const Json& args) {
  std::vector<std::string> lines;
  if (!args.is_object()) return lines;
  for (const auto& key : agent_tools::tool_args_keys_sorted(args)) {
    // Indexing a const object requires the key to exist, which holds because the keys were taken
    // from args itself.
    const Json& v = args[key];
    std::string value;
    if (v.is_null()) {
      value = i18n::tr("brak", "none");
    } else if (v.is_string()) {
      value = "\u201e" + agent_tools::tool_text_clip(v.get_ref<const std::string&>(), 200) + "\u201d";
    } else {
      value = agent_tools::tool_text_clip(json_compact(v), 200);
    }
    lines.push_back(key + ": " + value);
  }
  return lines;
}

std::string account_label(store::Connection& conn, std::optional<std::int64_t> account_id) {
  if (!account_id) return i18n::tr("(bez konta)", "(no account)");
  // A failed query is treated like a missing row, so the label falls back to the id, for example
  // #7, and the caller gets no error.
  auto email = store::query_optional<std::string>(conn, "SELECT email FROM accounts WHERE id = ?1", *account_id);
  if (email.ok() && email->has_value()) return **email;
  return "#" + std::to_string(*account_id);
}

}  // namespace torvelle::chat
