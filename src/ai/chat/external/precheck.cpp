/*
 * Fills in the details of a Zeltra task completion before the call is screened. It looks up the
 * task under the Store lock, lets the lock go, has manage_finish_task work out the values and
 * writes them into call.input, so the later steps see the completed call. An empty result means
 * that screening can go on, not that the task was finished.
 */
#include "ai/chat/external/precheck.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ai/chat/external/gate.h"
#include "ai/chat/screen.h"
#include "connectors/manage/task_ops.h"

namespace torvelle::chat {

std::optional<std::string> zeltra_finish_precheck(AssistantHost& host, ToolCall& call,
                                                  const std::vector<OfferedTool>& offered, std::stop_token stop) {
  if (call.name != "complete_external_task") return std::nullopt;
  if (std::none_of(offered.begin(), offered.end(), [](const OfferedTool& t) { return t.name == "complete_external_task"; }))
    return std::nullopt;
  {
    auto g = host.store_lock();
    if (!g.ok()) return std::nullopt;  // the screening reports the locked profile
    // An objection ends the precheck with the call unchanged, so no values are worked out for a
    // completion that can't go ahead.
    if (outside_task_gate(g->conn(), call.name, call.input)) return std::nullopt;
    auto task = outside_task_lookup(g->conn(), call.input);
    if (!task || task->connector_kind != "zeltra") return std::nullopt;
  }
  auto ticket = call_arg_int(call.input, "ticket_id");
  auto connector = call_arg_int(call.input, "connector_id");
  if (!ticket || !connector) return std::nullopt;
  connectors::CompleteTaskArgs input;
  input.started = call_arg_text(call.input, "started");
  input.finished = call_arg_text(call.input, "finished");
  input.work_time = call_arg_text(call.input, "work_time");
  input.comment = call_arg_text(call.input, "comment");
  // The guard from the block above is gone by now, so this function doesn't hold the Store lock
  // during a call that may wait.
  auto plan = connectors::manage_finish_task(host.store(), *ticket, *connector, input, std::move(stop));
  if (!plan.ok()) return error_display(plan.error());
  call.input["started"] = plan->finish.started;
  call.input["finished"] = plan->finish.finished;
  call.input["work_time"] = plan->finish.work_time;
  call.input["comment"] = plan->finish.comment;
  return std::nullopt;
}

}  // namespace torvelle::chat
