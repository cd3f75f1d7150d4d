// The gate for the assistant's outside-task calls: before a call to link, start or complete a
// task becomes a proposal, it is refused when it cannot succeed (no such ticket or connector,
// an operation the connector's kind does not offer, a task not linked or already done), so the
// model hears why at once. Reads through the connection the caller holds; never fails (a failed
// query counts as a missing row). Texts follow the UI language at the moment of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

struct OutsideLink {
  std::string external_id;
  std::string status;
  bool done = false;
};

struct OutsideTask {
  std::string connector_name;
  std::string connector_kind;
  std::optional<OutsideLink> link;
};

// The connector and the ticket's link to it named by `ticket_id` and `connector_id`.
std::optional<OutsideTask> outside_task_lookup(store::Connection& conn, const Json& args);
// None when there is no objection, else the refusal text (message and title alike).
std::optional<std::string> outside_task_gate(store::Connection& conn, std::string_view name, const Json& args);

}  // namespace torvelle::chat
