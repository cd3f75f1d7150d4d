// Starting and finishing the Zeltra task linked to a ticket, and its work time in Zeltra's
// working hours. A start or finish reads the link, takes the task's operation slot (a second
// operation on the same ticket and connector is refused, never queued), talks to Zeltra without
// the Store lock and takes the lock again only to write the link and the ticket's event.
// Blocking; run on a task thread.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "connectors/records.h"
#include "connectors/zeltra/access.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

struct ZeltraFinish {
  std::string started;
  std::string finished;
  std::string work_time;
  std::string comment;
};
Result<ZeltraFinish> zeltra_finish_from_json(const Json& value);
Json zeltra_finish_to_json(const ZeltraFinish& finish);

struct ZeltraFinishPrefill {
  std::string number;
  std::string status;
  ZeltraFinish form;
};

// Sets the task to `status` and checks that Zeltra confirmed it by an item of the task's number.
Status zeltra_task_status_change(const ZeltraClient& client, std::string_view number, std::string_view status,
                                 std::string_view label, std::stop_token stop = {});
// The link of a finished task refuses changes made from here.
Status zeltra_link_not_done(const TicketLink& link);

Result<TicketLink> zeltra_task_start(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                     std::int64_t connector_id, std::stop_token stop = {});

// "GG:MM:SS" with 1 to 4 hour digits, the hours padded to two.
Result<std::string> zeltra_work_time_check(std::string_view text);
// The trimmed "czas" of the first item that has one.
Result<std::string> zeltra_czas_read(std::string_view reply);
Result<std::string> zeltra_work_time_request(const ZeltraClient& client, std::string_view started,
                                             std::string_view finished, std::stop_token stop = {});
Result<std::string> zeltra_work_time_between(store::Store& store, std::string_view started, std::string_view finished,
                                             std::int64_t connector_id, std::stop_token stop = {});
Result<ZeltraFinishPrefill> zeltra_finish_prepare_data(store::Store& store, std::int64_t ticket_id,
                                                       std::int64_t connector_id, std::stop_token stop = {});

Result<TicketLink> zeltra_task_finish(store::Store& store, const ZeltraFinish& finish, std::string_view actor,
                                      std::int64_t ticket_id, std::int64_t connector_id, std::stop_token stop = {});

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_start(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> zeltra_work_time(store::Store& store, std::int64_t connector_id, std::string started,
                              std::string finished);
Result<Json> zeltra_finish_prepare(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> zeltra_finish(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                           ZeltraFinish finish);

// The local wall clock now, "%Y-%m-%d %H:%M:%S".
std::string zeltra_local_now();

}  // namespace torvelle::connectors
