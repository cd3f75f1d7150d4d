/*
 * Turns agent calls about a ticket's task in an outside system into connector operations, and
 * their results into JSON. The calls that work on an existing task read the ticket and connector
 * ids, confirm the ticket under a short Store lock and run the operation only after that lock is
 * gone. Sending follows its own path, because it must first look at the connector's kind. Each
 * operation on a ticket also gets the call's stop signal, and its failure comes back as a tool
 * error with display text.
 */
#include "mcp/tools/task_tools.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "connectors/tool_entry.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/ticket_tools.h"
#include "store/store.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

// Added to a completion only when this call finished the task, so that the agent does not take a
// finished outside task for a closed ticket.
constexpr std::string_view kStaysOpenNote =
    "The ticket in Torvelle stays open; close it with update_ticket only if the user wants that.";
// Zeltra tasks need a customer, a contact and a task type that only the send window offers; the
// same text in every UI language, as the window's own hint.
constexpr std::string_view kZeltraSendRefusal =
    "Zadanie w Zeltra zakłada się z okna wysyłki: wybierz klienta, kontakt i typ zadania.";

struct Pair {
  std::int64_t ticket_id = 0;
  std::int64_t connector_id = 0;
};

// Reads the two ids without touching the database: a pair that comes back is well formed, but
// neither the ticket nor the connector is known to exist.
Result<Pair> pair_read(const Json& args) {
  Pair p;
  p.ticket_id = TV_TRY(tool_arg_int_required(args, "ticket_id"));
  p.connector_id = TV_TRY(tool_arg_int_required(args, "connector_id"));
  return p;
}

// The ticket is checked before anything reaches the outside system; the lock goes with the guard.
Result<Pair> checked_pair_read(ToolHost& host, const Json& args) {
  // The ids are read before the lock, so a malformed call never waits for the Store. The guard
  // ends with this function, so the ticket may still change before the connector operation takes
  // the lock itself.
  const Pair p = TV_TRY(pair_read(args));
  auto guard = TV_TRY(host.store_lock());
  TV_TRY(ticket_exists_check(guard.conn(), p.ticket_id));
  return p;
}

// Lets TV_TRY be used directly on connector calls: a success passes through unchanged, and a
// failure becomes a tool error before TV_TRY returns it to the agent.
template <class T>
Result<T> displayed(Result<T> r) {
  if (!r.ok()) return tool_error_display(r.error());
  return r;
}

Json finish_values_json(const connectors::ZeltraFinish& f) {
  return Json{{"comment", f.comment}, {"finished", f.finished}, {"started", f.started}, {"work_time", f.work_time}};
}

}  // namespace

Json ticket_link_tool_json(const connectors::TicketLink& link) {
  return tool_json_snake_case(connectors::ticket_link_json(link));
}

Result<Json> list_connectors_tool(ToolHost& host, store::Store&, const Json&) {
  return displayed(connectors::connectors_list_json(host.store()));
}

// Uses pair_read rather than checked_pair_read, so a missing ticket is not refused here but left
// to the send operation.
Result<Json> send_ticket_to_connector_tool(ToolHost& host, store::Store& store, const Json& args) {
  const Pair p = TV_TRY(pair_read(args));
  const std::string actor = host.actor();
  {
    // The braces end the guard before the send starts. Without them this call would still hold the
    // Store lock during the outside request, and while the operation wants the lock for its own
    // steps.
    auto guard = TV_TRY(host.store_lock());
    // A connector that is not there is left to the send, which names it.
    auto row = connectors::connector_get(guard.conn(), p.connector_id);
    if (row.ok() && row->kind == "zeltra") return tool_error_text(kZeltraSendRefusal);
  }
  const auto link =
      TV_TRY(displayed(connectors::run_send_ticket_to_connector(store, actor, p.ticket_id, p.connector_id, host.call_stop())));
  return Json{{"link", ticket_link_tool_json(link)}, {"sent", true}};
}

Result<Json> list_external_tasks_tool(ToolHost& host, store::Store& store, const Json& args) {
  const Pair p = TV_TRY(checked_pair_read(host, args));
  return displayed(connectors::run_list_external_tasks(store, p.ticket_id, p.connector_id, host.call_stop()));
}

Result<Json> start_external_task_tool(ToolHost& host, store::Store& store, const Json& args) {
  const std::string actor = host.actor();
  const Pair p = TV_TRY(checked_pair_read(host, args));
  const auto link = TV_TRY(displayed(connectors::run_start_external_task(store, actor, p.ticket_id, p.connector_id, host.call_stop())));
  return Json{{"link", external_link_json(link)}, {"started", true}};
}

Result<Json> complete_external_task_tool(ToolHost& host, store::Store& store, const Json& args) {
  const std::string actor = host.actor();
  const Pair p = TV_TRY(checked_pair_read(host, args));
  connectors::CompleteTaskArgs values;
  // All four values are optional and are read before the operation runs, so a bad one fails the
  // call while the outside task is still untouched.
  values.started = TV_TRY(tool_arg_str(args, "started", 40));
  values.finished = TV_TRY(tool_arg_str(args, "finished", 40));
  values.work_time = TV_TRY(tool_arg_str(args, "work_time", 20));
  values.comment = TV_TRY(tool_arg_str(args, "comment", 5000));
  const auto outcome = TV_TRY(
      displayed(connectors::run_complete_external_task(store, actor, p.ticket_id, p.connector_id, values, host.call_stop())));
  Json out{{"already_done", outcome.already_done}, {"completed", true}, {"link", external_link_json(outcome.link)}};
  // A repeated completion answers already_done true and completed true, without the note; values
  // appears only when the operation returned some.
  if (!outcome.already_done) out["note"] = kStaysOpenNote;
  if (outcome.values) out["values"] = finish_values_json(*outcome.values);
  return out;
}

Result<Json> refresh_external_task_tool(ToolHost& host, store::Store& store, const Json& args) {
  const std::string actor = host.actor();
  const Pair p = TV_TRY(checked_pair_read(host, args));
  const auto link =
      TV_TRY(displayed(connectors::run_refresh_external_task(store, actor, p.ticket_id, p.connector_id, host.call_stop())));
  return Json{{"link", external_link_json(link)}};
}

Result<Json> link_external_task_tool(ToolHost& host, store::Store& store, const Json& args) {
  const std::string actor = host.actor();
  const Pair p = TV_TRY(checked_pair_read(host, args));
  // Read after the ticket check but before the operation, so a call without a task still sends
  // nothing outside.
  const std::string task = TV_TRY(tool_arg_str_required(args, "task", 40));
  const auto link =
      TV_TRY(displayed(connectors::run_link_external_task(store, task, actor, p.ticket_id, p.connector_id, host.call_stop())));
  return Json{{"link", external_link_json(link)}, {"linked", true}};
}

}  // namespace torvelle::mcp::tools
