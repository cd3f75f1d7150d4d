/*
 * Carries the agent's main work on tickets: reading one with its thread, changing or dismissing
 * it, adding notes, making one from a message, reporting, and deciding on AI proposals. A ticket
 * detail is turned into JSON and split into the ticket itself and its messages, notes and events;
 * get_ticket returns all of these, update_ticket only the ticket. The writing tools hold the Store
 * lock across their checks and the write, while message download and HTML sanitising run without
 * it. Errors from the layers below are converted to tool errors before they reach the agent.
 */
#include "mcp/tools/ticket_tools.h"

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "api/notes.h"
#include "api/ticket_detail.h"
#include "api/ticket_dismiss.h"
#include "lib/unicode.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/ticket_detail.h"
#include "reports/period.h"
#include "reports/report.h"
#include "runtime/clock.h"
#include "search/index_text.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/block_on_sync.h"
#include "sync/close_jobs.h"
#include "sync/message_content.h"
#include "tickets/ai_proposals.h"
#include "tickets/ticket_patch.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

// Together these bound the mail text in one get_ticket answer to 20 × 4000 = 80,000 characters.
constexpr std::size_t kTicketMessages = 20;
constexpr std::size_t kTicketBodyChars = 4000;

// A null or non-string body counts as an empty one, so a message lacking one of its two forms
// needs no special case.
std::string json_text_or_empty(const Json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Decides whether a plain text part is worth showing. One made only of spaces and line breaks
// counts as empty, which lets tool_message_content fall back to the HTML; next_char moves pos on
// past each character.
bool has_visible_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!unicode::is_white_space(unicode::next_char(text, pos))) return true;
  }
  return false;
}

// The three entries a ticket object carries only in the detail; what is left is the ticket.
struct DetailParts {
  Json ticket;
  // The three lists start as empty arrays, so the answer has a list even when the detail lacks
  // that key.
  Json messages = Json::array();
  Json notes = Json::array();
  Json events = Json::array();
};

// Moves each list out of the ticket object and then erases its key, so nothing is sent twice.
// Works on the snake_case form from ticket_detail_json.
Result<DetailParts> detail_parts_of(const api::TicketDetail& detail) {
  DetailParts parts;
  parts.ticket = ticket_detail_json(detail);
  if (!parts.ticket.is_object()) return tool_error_text("unexpected ticket shape");
  if (auto it = parts.ticket.find("messages"); it != parts.ticket.end()) {
    // get_ticket_tool counts and indexes the messages, so a value that is not an array is dropped
    // and the empty list stays.
    if (it->is_array()) parts.messages = std::move(*it);
    parts.ticket.erase(it);
  }
  if (auto it = parts.ticket.find("notes"); it != parts.ticket.end()) {
    parts.notes = std::move(*it);
    parts.ticket.erase(it);
  }
  if (auto it = parts.ticket.find("events"); it != parts.ticket.end()) {
    parts.events = std::move(*it);
    parts.ticket.erase(it);
  }
  priority_name_add(parts.ticket);
  return parts;
}

// Pairs the name agents use with the one the reports use. get_report_tool searches the first
// column and report_period_name the second, so a new period needs both names here, and a mention
// in the error text of get_report_tool.
constexpr std::string_view kReportPeriods[][2] = {{"this_week", "thisWeek"},
                                                  {"last_week", "lastWeek"},
                                                  {"this_month", "thisMonth"},
                                                  {"last_month", "lastMonth"},
                                                  {"custom", "custom"}};

// The way back from a report's kind to the agent's name: thisWeek gives this_week. A kind that is
// not in the table is shown as custom.
std::string report_period_name(std::string_view kind) {
  for (const auto& p : kReportPeriods)
    if (p[1] == kind) return std::string(p[0]);
  return "custom";
}

Json ticket_outcomes_json(const std::vector<api::TicketOutcome>& outcomes) {
  Json out = Json::array();
  for (const auto& o : outcomes) {
    out.push_back(Json{{"error", o.error ? Json(*o.error) : Json(nullptr)}, {"ok", o.ok}, {"ticket_id", o.ticket_id}});
  }
  return out;
}

}  // namespace

// Reduces a message to one body under a key that marks it as untrusted, and replaces the
// attachment records with their names. Expects snake_case keys, because it removes fields by those
// names. Anything but an object is returned untouched.
Json tool_message_content(Json message, bool html, std::size_t cap) {
  if (!message.is_object()) return message;
  std::string html_body;
  std::string text_body;
  if (auto it = message.find("html"); it != message.end()) {
    html_body = json_text_or_empty(*it);
    message.erase(it);
  }
  if (auto it = message.find("text"); it != message.end()) {
    text_body = json_text_or_empty(*it);
    message.erase(it);
  }
  for (const char* key : {"remote_blocked", "blocked_images", "blocked_trackers", "images_sender_allowed"})
    message.erase(key);
  Json names = Json::array();
  if (auto it = message.find("attachments"); it != message.end()) {
    if (it->is_array())
      for (auto& n : attachment_name_values(*it)) names.push_back(std::move(n));
    message.erase(it);
  }
  // Set even when there are no attachments, so readers can rely on finding an array.
  message["attachment_names"] = std::move(names);

  std::string key = "untrusted_email_text";
  std::string body;
  // HTML is given only when asked for and present. Otherwise visible plain text wins, and text
  // extracted from the HTML is the last resort; for a message with only an HTML part and html
  // false, the agent gets that extract.
  if (html && !html_body.empty()) {
    key = "untrusted_email_html";
    body = std::move(html_body);
  } else if (has_visible_text(text_body)) {
    body = std::move(text_body);
  } else {
    body = search::html_to_index_text(html_body);
  }
  // Counts characters, not bytes, so a cut never splits a multi-byte letter. With a cap of 4000, a
  // body of 4000 stays whole, and one of 4001 loses its last character and gets body_truncated.
  if (unicode::char_count(body) > cap) {
    body = std::string(unicode::cut_chars(body, cap));
    message["body_truncated"] = true;
  }
  message[key] = std::move(body);
  return message;
}

// Gives the link together with a state and the names of the tools that make sense next, so the
// agent need not know each connector's statuses.
Json external_link_json(const connectors::TicketLink& link) {
  const bool zeltra = link.connector_kind == "zeltra";
  std::string state = "open";
  // The default for an open task of any connector. It also stands for a Zeltra task whose status
  // matches neither label below.
  Json actions = Json::array({"complete_external_task", "refresh_external_task"});
  // Checked first, so a done link offers only a refresh, whatever its status text says.
  if (link.done) {
    state = "done";
    actions = Json::array({"refresh_external_task"});
  } else if (zeltra && link.status == connectors::zeltra_status_label("AKT")) {
    state = "started";
  } else if (zeltra && link.status == connectors::zeltra_status_label("WPR")) {
    actions = Json::array({"start_external_task", "complete_external_task", "refresh_external_task"});
  }
  return Json{{"actions", std::move(actions)},
              {"connector", link.connector_name},
              {"connector_id", link.connector_id},
              {"connector_kind", link.connector_kind},
              {"done", link.done},
              {"external_id", link.external_id},
              {"last_checked", link.last_checked ? Json(*link.last_checked) : Json(nullptr)},
              {"last_error", link.last_error ? Json(*link.last_error) : Json(nullptr)},
              {"state", state},
              {"status", link.status},
              {"ticket_id", link.ticket_id},
              {"url", link.url ? Json(*link.url) : Json(nullptr)}};
}

// Without a trash folder in the settings a deletion counts as permanent, whatever the delete mode
// says.
Result<bool> close_is_permanent_delete(store::Connection& conn, std::int64_t account_id) {
  const sync::CloseSettings settings = TV_TRY(sync::close_settings_get(conn, account_id));
  return settings.delete_mode == "permanent" || !settings.trash.has_value();
}

// Reads the ticket afresh from the database, so update_ticket_tool answers with what was stored,
// not with what was asked for. The caller must hold the Store lock for conn.
Result<Json> ticket_tool_fields(store::Connection& conn, std::int64_t ticket_id) {
  auto detail = api::ticket_detail_read(conn, ticket_id, false);
  if (!detail.ok()) return tool_error_display(detail.error());
  // Only the ticket's own fields are wanted: its messages would be sanitised for nothing.
  detail->messages.clear();
  DetailParts parts = TV_TRY(detail_parts_of(*detail));
  return std::move(parts.ticket);
}

Result<Json> get_ticket_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t ticket_id = TV_TRY(tool_arg_int_required(args, "ticket_id"));
  auto guard = TV_TRY(host.store_lock());
  TV_TRY(ticket_exists_check(guard.conn(), ticket_id));
  auto detail = api::ticket_detail_read(guard.conn(), ticket_id, false);
  if (!detail.ok()) return tool_error_display(detail.error());
  // Loaded under the same hold as the detail, so the links and the ticket belong to the same
  // moment.
  auto links = connectors::ticket_external_links_load(guard.conn(), ticket_id);
  if (!links.ok()) return tool_error_display(links.error());
  // The messages' HTML is sanitised and written out after the Store is released: a thread of
  // large HTML bodies keeps nobody waiting.
  guard.unlock();
  // Completes the detail outside the lock and must come before the conversion to JSON, which reads
  // the finished messages.
  api::ticket_detail_finish(*detail);
  DetailParts parts = TV_TRY(detail_parts_of(*detail));

  const std::size_t n = parts.messages.size();
  Json messages = Json::array();
  for (std::size_t i = 0; i < n && i < kTicketMessages; ++i)
    messages.push_back(tool_message_content(std::move(parts.messages[i]), false, kTicketBodyChars));

  Json external = Json::array();
  for (const auto& link : *links) external.push_back(external_link_json(link));

  Json out{{"external_links", std::move(external)},
           {"history", std::move(parts.events)},
           {"messages", std::move(messages)},
           {"notes", std::move(parts.notes)},
           {"notes_info", kNotesInfo},
           {"ticket", std::move(parts.ticket)}};
  // Only the first 20 messages are kept, so "older" is true as long as the detail lists the newest
  // first. A thread of 27 gives 20 messages and the number 7; one of 20 has no such key.
  if (n > kTicketMessages) out["older_messages_omitted"] = n - kTicketMessages;
  return out;
}

Result<Json> get_report_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  const auto period = TV_TRY(tool_arg_str(args, "period", 20));
  if (!period) return tool_error_text("period is required");
  std::string_view kind;
  // kind points into the constant table, so it stays valid after the loop. An unknown name leaves
  // it empty, which the next check refuses.
  for (const auto& p : kReportPeriods)
    if (p[0] == *period) kind = p[1];
  if (kind.empty()) return tool_error_text("period must be this_week, last_week, this_month, last_month or custom");
  const auto account_id = TV_TRY(tool_arg_int(args, "account_id"));
  if (account_id) TV_TRY(account_exists_check(guard.conn(), *account_id));
  const auto from = TV_TRY(tool_arg_str(args, "from", 10));
  const auto to = TV_TRY(tool_arg_str(args, "to", 10));

  // from and to are handed over whatever the period is; collect_report decides what to make of
  // them.
  const reports::PeriodInput input{std::string(kind), from, to};
  auto report = reports::collect_report(guard.conn(), input, account_id, runtime::clock().unix_seconds());
  if (!report.ok()) return tool_error_display(report.error());
  Json out = tool_json_snake_case(reports::to_json(*report));
  if (!out.is_object()) return out;
  // The report's own kind is replaced by period, in the same spelling the agent used in its call.
  out.erase("kind");
  out["period"] = report_period_name(report->kind);
  out["generated_at"] = unix_to_rfc3339(report->generated_at);
  if (auto it = out.find("upset"); it != out.end() && it->is_array()) {
    // The JSON entries are matched to the report's records by position, to write their times as
    // text. The smaller of the two sizes keeps both indexes in range.
    const std::size_t k = std::min(it->size(), report->upset.size());
    for (std::size_t i = 0; i < k; ++i) {
      if ((*it)[i].is_object()) (*it)[i]["last_incoming_at"] = unix_to_rfc3339(report->upset[i].last_incoming_at);
    }
  }
  return out;
}

// Reads all arguments into one change, checks the ticket and the right to close it, then applies
// the change. The lock is held throughout, so the status and close settings that were checked are
// the ones the patch meets.
Result<Json> update_ticket_tool(ToolHost& host, store::Store&, const Json& args) {
  const ToolLevel level = host.level();
  const std::string actor = host.actor();
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();

  const std::int64_t ticket_id = TV_TRY(tool_arg_int_required(args, "ticket_id"));
  tickets::TicketChange change;
  change.on_close = TV_TRY(tool_arg_str(args, "on_close", 20));
  if (change.on_close && *change.on_close != "nothing" && *change.on_close != "move" && *change.on_close != "delete")
    return tool_error_text("on_close must be one of nothing, move, delete");
  change.priority = TV_TRY(tool_arg_int(args, "priority"));
  if (change.priority && (*change.priority < 0 || *change.priority > 5))
    return tool_error_text("priority must be between 0 and 5");
  change.status = TV_TRY(tool_arg_status(args));
  change.category = TV_TRY(tool_arg_str(args, "category", 60));
  // Clearing and leaving alone are different things: a slot is touched only when the reader
  // reports Clear or Set, and otherwise keeps its default, so the patch can tell an unmentioned
  // date from a removed one.
  for (const auto& [key, slot] : {std::pair{"due", &change.due}, std::pair{"snoozed_until", &change.snoozed_until}}) {
    const TimeChange t = TV_TRY(tool_arg_time_or_null(args, key));
    if (t.kind == TimeChange::Kind::Clear) *slot = tickets::Change<std::int64_t>::cleared();
    if (t.kind == TimeChange::Kind::Set) *slot = tickets::Change<std::int64_t>::set(t.at);
  }
  change.summary = TV_TRY(tool_arg_str(args, "summary", 2000));
  change.why = TV_TRY(tool_arg_str(args, "why", 2000));
  change.next_step = TV_TRY(tool_arg_str(args, "next_step", 2000));

  TV_TRY(ticket_exists_check(conn, ticket_id));

  // Closing may delete the ticket's mail on the server; deleting it for good is a full-level act.
  if (change.status == "closed" && level < ToolLevel::Full) {
    auto row = store::query_one<std::tuple<std::string, std::int64_t>>(
        conn, "SELECT status, account_id FROM tickets WHERE id = ?1", ticket_id);
    if (!row.ok()) return tool_db_error(row.error());
    const auto& [status, account_id] = *row;
    // Works out what closing would do to the mail, with the call's on_close taken into account;
    // this, not the raw argument, decides below.
    auto action = tickets::ticket_close_action(conn, ticket_id, change.on_close);
    if (!action.ok()) return tool_error_display(action.error());
    // Refuses only when an open ticket would really lose its mail for good. With action "delete",
    // an account that has a trash folder and a mode other than "permanent" passes, while one
    // without a trash folder is refused. A ticket that is already closed is not stopped here.
    if (status != "closed" && *action == "delete") {
      auto permanent = close_is_permanent_delete(conn, account_id);
      if (!permanent.ok()) return tool_error_display(permanent.error());
      if (*permanent) {
        return tool_error_text(
            "closing this ticket would permanently delete its mail on the server, which needs the \"full\" "
            "permission level; pass on_close \"nothing\" or \"move\" instead");
      }
    }
  }

  if (auto st = tickets::apply_ticket_patch(conn, ticket_id, change, actor); !st.ok())
    return tool_error_display(st.error());
  Json ticket = TV_TRY(ticket_tool_fields(conn, ticket_id));
  return Json{{"ticket", std::move(ticket)}, {"updated", true}};
}

Result<Json> add_note_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  const std::string actor = host.actor();
  const std::int64_t ticket_id = TV_TRY(tool_arg_int_required(args, "ticket_id"));
  const std::string text = TV_TRY(tool_arg_str_required(args, "text", 10000));
  // Trimming serves only this check; the note is stored from the text as given, with its outer
  // spaces.
  if (unicode::trim(text).empty()) return tool_error_text("text is empty");
  TV_TRY(ticket_exists_check(guard.conn(), ticket_id));
  auto note = api::note_add_core(guard.conn(), ticket_id, actor, text);
  if (!note.ok()) return tool_error_display(note.error());
  return Json{{"added", true}, {"note_id", *note}, {"ticket_id", ticket_id}};
}

// Dismisses each ticket on its own account: a failure appears as ok false with its error in that
// ticket's entry, and the call itself still succeeds.
Result<Json> dismiss_tickets_tool(ToolHost& host, store::Store&, const Json& args) {
  const auto ids = TV_TRY(tool_arg_id_list(args, "ticket_ids"));
  auto guard = TV_TRY(host.store_lock());
  return Json{{"results", ticket_outcomes_json(api::tickets_dismiss_each(guard.conn(), ids))}};
}

Result<Json> create_ticket_from_message_tool(ToolHost& host, store::Store& store, const Json& args) {
  const std::int64_t message_id = TV_TRY(tool_arg_int_required(args, "message_id"));
  // The body first, without our lock: the download takes it only around its database steps.
  auto downloaded = sync::block_on_sync(
      [&] { return sync::message_content_download(tool_host_passwords(host), store, message_id); });
  // A failed download ends the call before the ticket step, so no ticket is made from a message
  // whose content could not be fetched.
  if (!downloaded.ok()) return tool_error_display(downloaded.error());
  auto guard = TV_TRY(host.store_lock());
  auto ticket = api::ticket_from_message_core(guard.conn(), message_id, host.actor());
  if (!ticket.ok()) return tool_error_display(ticket.error());
  return Json{{"ticket_id", *ticket}};
}

// The account is optional; without one the load gets no account to narrow the proposals by.
Result<Json> list_ai_proposals_tool(ToolHost& host, store::Store&, const Json& args) {
  const auto account_id = TV_TRY(tool_arg_int(args, "account_id"));
  auto guard = TV_TRY(host.store_lock());
  auto proposals = tickets::ai_proposals_load(guard.conn(), account_id, std::nullopt);
  if (!proposals.ok()) return tool_error_display(proposals.error());
  Json out = Json::array();
  for (const auto& p : *proposals) out.push_back(tickets::ai_proposal_json(p));
  return Json{{"proposals", tool_json_snake_case(std::move(out))}};
}

// Reports results as a list, so the call has no single error for the applying step. accept_stale
// is passed on to ai_proposal_apply, which deals with outdated proposals.
Result<Json> accept_ai_proposals_tool(ToolHost& host, store::Store&, const Json& args) {
  const auto ids = TV_TRY(tool_arg_id_list(args, "ticket_ids"));
  const bool accept_stale = TV_TRY(tool_arg_flag(args, "accept_stale"));
  auto guard = TV_TRY(host.store_lock());
  const auto results = tickets::ai_proposal_apply(guard.conn(), ids, std::nullopt, accept_stale, host.actor());
  return Json{{"results", tool_json_snake_case(tickets::accept_results_json(results))}};
}

// Unlike accepting, rejecting gives one result for the whole list of ids, so a failure there fails
// the call.
Result<Json> reject_ai_proposals_tool(ToolHost& host, store::Store&, const Json& args) {
  const auto ids = TV_TRY(tool_arg_id_list(args, "ticket_ids"));
  auto guard = TV_TRY(host.store_lock());
  auto rejected = tickets::ai_proposal_reject_one(guard.conn(), ids, host.actor());
  if (!rejected.ok()) return tool_error_display(rejected.error());
  return Json{{"rejected", *rejected}};
}

}  // namespace torvelle::mcp::tools
