/*
 * Words the approval of ticket actions, from plain edits and notes to tasks kept in an outside
 * system. ticket_preview_handles says whether a tool name belongs here, and ticket_preview sends
 * it to a builder that appends details and returns the title. Stored values such as the current
 * priority, the ticket status or the linked task are read so that the text can show what the call
 * changes. When such a value can't be found, most builders fall back to a shorter wording or a
 * bare number.
 */
#include "ai/chat/preview_tickets.h"

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "ai/chat/external/gate.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/screen.h"
#include "i18n/i18n.h"
#include "tickets/ticket_patch.h"

namespace torvelle::chat {

namespace {

// Has to agree with the branches in ticket_preview: the three external task names have none and
// are handled by its last line.
constexpr std::array<std::string_view, 9> kTicketTools{
    "update_ticket",      "add_note",          "create_ticket_from_message", "accept_ai_proposals",
    "reject_ai_proposals", "send_ticket_to_connector", "start_external_task", "complete_external_task",
    "link_external_task"};

// A missing id is shown as 0, so "#" + shown_id(...) reads "#0".
std::string shown_id(std::optional<std::int64_t> id) { return std::to_string(id.value_or(0)); }

// What approving a close will do with the ticket's mail. A ticket already closed queues no
// close job, so its mail is left alone whatever the account's setting says.
std::string close_line(store::Connection& conn, std::int64_t ticket_id, const Json& args) {
  auto status = store::query_optional<std::string>(conn, "SELECT status FROM tickets WHERE id = ?1", ticket_id);
  // The first `*` opens the query result and the second the optional row, so both tests must come
  // first. A failed query or a missing row counts as not closed.
  const bool already_closed = status.ok() && status->has_value() && **status == "closed";
  std::string action;
  // `action` stays empty for a ticket already closed, and an empty action matches neither test
  // below, which leads to the "unchanged" line.
  if (!already_closed) {
    auto chosen = call_arg_text(args, "on_close");
    // The view points into `chosen`, which therefore has to stay alive until the call returns.
    // Without an on_close argument the optional stays empty and ticket_close_action gets no choice
    // from the call.
    std::optional<std::string_view> chosen_view;
    if (chosen) chosen_view = *chosen;
    auto r = tickets::ticket_close_action(conn, ticket_id, chosen_view);
    if (r.ok()) action = *r;
  }
  if (action == "delete") {
    return i18n::tr("Poczta zgłoszenia trafi do kosza na serwerze", "The ticket's mail will go to the trash on the server");
  }
  if (action == "move") {
    return i18n::tr("Poczta zgłoszenia zostanie przeniesiona do folderu wybranego w ustawieniach konta",
                    "The ticket's mail will be moved to the folder chosen in the account settings");
  }
  return i18n::tr("Poczta zgłoszenia zostaje na serwerze bez zmian", "The ticket's mail stays on the server unchanged");
}

// Adds "label: text" in the current language, or nothing when the argument yields no quoted text.
void labelled_text(const Json& args, std::string_view key, std::string_view pl, std::string_view en,
                   std::vector<std::string>& details) {
  if (auto q = tool_arg_quoted(args, key, 300)) {
    details.push_back(i18n::tr(pl, en) + ": " + *q);
  }
}

std::string update_ticket_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const auto ticket = call_arg_int(args, "ticket_id");
  if (auto p = call_arg_int(args, "priority")) {
    std::optional<std::int64_t> stored;
    if (ticket) stored = ticket_priority_by_id(conn, *ticket);
    // The arrow form needs a known stored value that differs. Stored 3 with a requested 1 shows 3
    // → 1; stored 1 with a requested 1, or no stored value, shows only the 1.
    if (stored && *stored != *p) {
      // The pairs follow the order of the four Polish "{}" fields: old number, old label, new
      // number, new label. The English text picks three of them by key and the old label by its
      // empty key.
      details.push_back(pair_text("Priorytet: {} ({}) → {} ({})", "Priority: {o} ({}) → {p} ({new})",
                                  {{"o", std::to_string(*stored)},
                                   {"", priority_label(*stored)},
                                   {"p", std::to_string(*p)},
                                   {"new", priority_label(*p)}}));
    } else {
      details.push_back(pair_text("Priorytet: {} ({})", "Priority: {p} ({new})",
                                  {{"p", std::to_string(*p)}, {"new", priority_label(*p)}}));
    }
  }
  if (auto status = call_arg_text(args, "status")) {
    details.push_back("Status: " + ticket_status_text(*status));
    // What happens to the mail matters only when the ticket is being closed, and the lookup needs
    // a ticket id.
    if (*status == "closed" && ticket) details.push_back(close_line(conn, *ticket, args));
  }
  if (auto c = tool_arg_quoted(args, "category", 60)) {
    details.push_back(pair_text("Kategoria: {}", "Category: {c}", {{"c", *c}}));
  }
  // Tests for the key alone, so a null also reaches date_value_text, together with the wording
  // about calculated dates. The test must come first: operator[] on a const JSON object requires
  // the key to exist.
  if (args.contains("due")) {
    details.push_back(i18n::trf(
        "Termin: {}", "Due: {}",
        {i18n::FmtArg(date_value_text(args["due"], i18n::tr("wyliczany z czasów reakcji konta",
                                                             "calculated from the account's response times")))}));
  }
  // Same pattern as for the due date: the key has to be present before it is read, and null is
  // passed on with its own wording.
  if (args.contains("snoozed_until")) {
    details.push_back(i18n::trf(
        "Uśpione do: {}", "Snoozed until: {}",
        {i18n::FmtArg(date_value_text(args["snoozed_until"], i18n::tr("wybudzić teraz", "unsnooze now")))}));
  }
  labelled_text(args, "summary", "Streszczenie", "Summary", details);
  labelled_text(args, "why", "Uzasadnienie", "Reason", details);
  labelled_text(args, "next_step", "Następny krok", "Next step", details);
  return i18n::trf("Zmienić zgłoszenie {}", "Change ticket {}", {i18n::FmtArg(ticket_label(conn, ticket))});
}

std::string proposals_preview(store::Connection& conn, bool accept, const Json& args,
                              std::vector<std::string>& details) {
  std::vector<std::int64_t> ids;
  if (args.contains("ticket_ids") && args["ticket_ids"].is_array()) ids = agent_tools::json_id_list(args["ticket_ids"]);
  // Limits the listed tickets, not the count in the title. With 13 ids, ten labels are followed by
  // "…and 3 more" and the title says 13.
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < ids.size() && i < kShown; ++i) details.push_back(ticket_label(conn, ids[i]));
  // The subtraction is unsigned, so it may run only when there are more ids than the limit;
  // exactly ten ids give no extra line.
  if (ids.size() > kShown) {
    details.push_back(i18n::trf("…i {} więcej", "…and {} more", {i18n::FmtArg(ids.size() - kShown)}));
  }
  // Requires a JSON boolean set to true; other types add no line.
  if (auto it = args.find("accept_stale"); it != args.end() && it->is_boolean() && it->get<bool>()) {
    details.push_back(i18n::tr("Także propozycje nieaktualne", "Including outdated proposals"));
  }
  const std::string verb = accept ? i18n::tr("Zatwierdzić", "Accept") : i18n::tr("Odrzucić", "Reject");
  return pair_text("{} propozycje oceny AI dla {} zgłoszeń", "{verb} AI assessment proposals for {} tickets",
                   {{"verb", verb}, {"", std::to_string(ids.size())}});
}

// Serves the three external task tools. Link and start return early, so the part after them words
// the completion, which depends on the kind of connector.
std::string outside_task_preview(store::Connection& conn, std::string_view name, const Json& args,
                                 std::vector<std::string>& details) {
  const std::string ticket = ticket_label(conn, call_arg_int(args, "ticket_id"));
  auto task = outside_task_lookup(conn, args);
  // Without a task there is no connector name or number to show, so a general title is returned
  // and `details` is left alone.
  if (!task) {
    return pair_text("Zmienić zadanie zgłoszenia {} w systemie zewnętrznym",
                     "Change the external task of ticket {ticket}", {{"ticket", ticket}});
  }
  // The task may come without a link, so both values fall back to empty strings here and the code
  // below needs no further check.
  const std::string external_id = task->link ? task->link->external_id : std::string();
  const std::string link_status = task->link ? task->link->status : std::string();
  details.push_back(pair_text("Zgłoszenie: {}", "Ticket: {ticket}", {{"ticket", ticket}}));
  if (name == "link_external_task") {
    details.push_back(i18n::tr("W systemie zewnętrznym nic się nie zmieni; zgłoszenie będzie pokazywać stan tego zadania",
                               "Nothing changes in the external system; the ticket will show the state of this task"));
    // The task number comes from the call's own argument, not from external_id, because the link
    // is what this call would create.
    return pair_text("Połączyć zgłoszenie z istniejącym zadaniem {} w „{}”",
                     "Link the ticket to the existing task {task} in “{}”",
                     {{"task", agent_tools::tool_text_clip(tool_arg_trimmed(args, "task"), 40)},
                      {"", task->connector_name}});
  }
  if (name == "start_external_task") {
    details.push_back(pair_text("Status w Zeltra: {} → W toku", "Status in Zeltra: {status} → W toku",
                                {{"status", link_status}}));
    details.push_back(i18n::tr("Datę rozpoczęcia ustawi Zeltra (bieżąca chwila)", "Zeltra sets the start time (now)"));
    return pair_text("Rozpocząć zadanie {} w „{}”", "Start task {number} in “{}”",
                     {{"number", external_id}, {"", task->connector_name}});
  }
  // Shared by both ways of completing a task, since neither closes the ticket.
  const std::string stays_open =
      i18n::tr("Zgłoszenie w Torvelle pozostanie otwarte", "The ticket in Torvelle stays open");
  // This kind of connector shows the start, finish, work time and comment from the call; other
  // kinds only get the line about being marked as done.
  if (task->connector_kind == "zeltra") {
    details.push_back(
        i18n::trf("Rozpoczęcie: {}", "Started: {}", {i18n::FmtArg(tool_arg_trimmed(args, "started"))}));
    details.push_back(
        i18n::trf("Zakończenie: {}", "Finished: {}", {i18n::FmtArg(tool_arg_trimmed(args, "finished"))}));
    details.push_back(
        i18n::trf("Czas pracy: {}", "Work time: {}", {i18n::FmtArg(tool_arg_trimmed(args, "work_time"))}));
    // Tests the trimmed text, so a comment made only of spaces is reported as none.
    if (!tool_arg_trimmed(args, "comment").empty()) {
      details.push_back(pair_text("Komentarz: {}", "Comment: {comment}",
                                  {{"comment", tool_arg_quoted(args, "comment", 600).value_or("")}}));
    } else {
      details.push_back(i18n::tr("Komentarz: brak", "Comment: none"));
    }
    // Compares with the status text as stored on the link, not with a translated label, so the
    // literal must stay the same whatever language the preview is in.
    if (link_status == "Wprowadzone") {
      details.push_back(i18n::tr("Zadanie nie jest rozpoczęte: Zeltra najpierw je rozpocznie",
                                 "The task hasn't been started: Zeltra starts it first"));
    }
    details.push_back(stays_open);
    return pair_text("Zakończyć zadanie {} w „{}”", "Finish task {number} in “{}”",
                     {{"number", external_id}, {"", task->connector_name}});
  }
  details.push_back(i18n::tr("Zadanie zostanie oznaczone jako wykonane w systemie zewnętrznym",
                             "The task will be marked as done in the external system"));
  details.push_back(stays_open);
  return pair_text("Oznaczyć zadanie {} w „{}” jako wykonane", "Mark task {number} in “{}” as done",
                   {{"number", external_id}, {"", task->connector_name}});
}

}  // namespace

bool ticket_preview_handles(std::string_view name) {
  return std::find(kTicketTools.begin(), kTicketTools.end(), name) != kTicketTools.end();
}

// Expects a name accepted by ticket_preview_handles, because whatever matches no branch is treated
// as an external task tool.
std::string ticket_preview(store::Connection& conn, std::string_view name, const Json& args,
                           std::vector<std::string>& details) {
  if (name == "update_ticket") return update_ticket_preview(conn, args, details);
  if (name == "add_note") {
    if (auto text = tool_arg_quoted(args, "text", 600)) {
      details.push_back(pair_text("Treść: {}", "Text: {text}", {{"text", *text}}));
    }
    return i18n::trf("Dodać notatkę do zgłoszenia {}", "Add a note to ticket {}",
                     {i18n::FmtArg(ticket_label(conn, call_arg_int(args, "ticket_id")))});
  }
  if (name == "create_ticket_from_message") {
    const auto message = call_arg_int(args, "message_id");
    // The subject and sender are used when the message is found. Otherwise control falls through
    // to the number: an unknown id 57 reads "message #57", and a missing id reads "#0".
    if (message) {
      if (auto m = message_subject_sender_by_id(conn, *message)) {
        return pair_text("Utworzyć zgłoszenie z wiadomości „{}” od {}",
                         "Create a ticket from the message “{}” from {from}",
                         {{"", agent_tools::tool_text_clip(m->first, 80)}, {"from", m->second}});
      }
    }
    return i18n::trf("Utworzyć zgłoszenie z wiadomości #{}", "Create a ticket from message #{}",
                     {i18n::FmtArg(shown_id(message))});
  }
  if (name == "accept_ai_proposals" || name == "reject_ai_proposals") {
    // One builder serves both tools; the comparison gives the flag that picks the verb.
    return proposals_preview(conn, name == "accept_ai_proposals", args, details);
  }
  if (name == "send_ticket_to_connector") {
    const auto connector = call_arg_int(args, "connector_id");
    // Stays empty when there is no connector id or no name for it; the title then shows the
    // number, for example "#12".
    std::optional<std::string> cname;
    if (connector) cname = connector_name_by_id(conn, *connector);
    return i18n::trf("Wysłać zgłoszenie {} do systemu „{}”", "Send ticket {} to “{}”",
                     {i18n::FmtArg(ticket_label(conn, call_arg_int(args, "ticket_id"))),
                      i18n::FmtArg(cname.value_or("#" + shown_id(connector)))});
  }
  return outside_task_preview(conn, name, args, details);
}

}  // namespace torvelle::chat
