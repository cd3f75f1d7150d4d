// The outside-task operations an agent or the assistant runs on one (ticket, connector) pair:
// listing the Zeltra tasks that could belong to the ticket, linking, starting, working out and
// sending a finish, completing and refreshing. Refresh and completion serve every connector
// kind; linking, starting, listing and finishing with dates and work time exist only for Zeltra,
// and a connector of another kind is refused with one message naming the operation.
// Every refusal (locked profile, missing connector, wrong kind, no link, bad dates or work time,
// a finish before its start) comes before any outside request. The Store lock is held only for
// the connector row and the link; the delegated operations take the pair's slot themselves.
// Blocking; called on the tool call's own thread. `stop` ends an outside request in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connectors/records.h"
#include "connectors/zeltra/lifecycle.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

// The four optional finish values as the caller gave them; an empty text is a given value.
struct CompleteTaskArgs {
  std::optional<std::string> started;
  std::optional<std::string> finished;
  std::optional<std::string> work_time;
  std::optional<std::string> comment;
  bool any() const { return started || finished || work_time || comment; }
};

struct ZeltraFinishPlan {
  std::string number;
  ZeltraFinish finish;
};

struct CompleteTaskOutcome {
  TicketLink link;
  std::optional<ZeltraFinish> values;  // what was sent, when a Zeltra finish ran
  bool already_done = false;
};

// The connector row under the Store lock ("profile is locked", "nie ma takiego łącznika").
Result<ConnectorRow> manage_connector_row(store::Store& store, std::int64_t connector_id);
// "The connector “{name}” (type {kind}) doesn't support this operation: {what}. Only Zeltra
// supports it." in the UI language; `what_pl`/`what_en` name the operation.
AppError connector_unsupported_error(const ConnectorRow& row, std::string_view what_pl, std::string_view what_en);

// None for an absent or blank text; otherwise the normalised "%Y-%m-%d %H:%M:%S".
Result<std::optional<std::string>> finish_date_parse(const std::optional<std::string>& text);
// "HH:MM:SS" from HH:MM:SS, H:MM or a whole number of minutes (at most 9999 hours).
Result<std::string> work_time_parse(std::string_view text);
// Fails when `finished` sorts before `started`; equal texts pass.
Status finish_order_check(std::string_view started, std::string_view finished);

Result<TicketLink> manage_link_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                    std::int64_t connector_id, std::string_view task, std::stop_token stop = {});
Result<TicketLink> manage_start_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                     std::int64_t connector_id, std::stop_token stop = {});
// {"omitted", "tasks" (at most 30, best first), "total"}.
Result<Json> manage_list_tasks(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                               std::stop_token stop = {});
// The values a finish would send, the missing ones filled like the Finish window; sends nothing
// that changes the task (it reads the task, the Zeltra clock and the work time).
Result<ZeltraFinishPlan> manage_finish_task(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                            const CompleteTaskArgs& input, std::stop_token stop = {});
Result<CompleteTaskOutcome> manage_complete_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                                 std::int64_t connector_id, const CompleteTaskArgs& input,
                                                 std::stop_token stop = {});
Result<TicketLink> manage_refresh_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                       std::int64_t connector_id, std::stop_token stop = {});

}  // namespace torvelle::connectors
