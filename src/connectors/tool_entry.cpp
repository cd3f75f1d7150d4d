/*
 * Builds the JSON connector listing from one locked read and forwards the other tool calls to the
 * operation functions. The listing copies its rows out under the Store guard and shapes the JSON
 * after the guard is gone. The forwarding functions keep no state: each one passes its arguments
 * on, hands over the stop token and returns the operation's result or error as it comes.
 */
#include "connectors/tool_entry.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "connectors/operations.h"
#include "store/store.h"

namespace torvelle::connectors {

Result<Json> connectors_list_json(store::Store& store) {
  std::vector<ConnectorRow> rows;
  {
    // The guard lives only to the closing brace, so the lock is free while the JSON is built; rows
    // is declared outside to outlive it. TV_TRY leaves with the error if locking or loading fails.
    auto g = TV_TRY(store::store_lock(store));
    rows = TV_TRY(connector_rows_load(g.conn()));
  }
  Json list = Json::array();
  for (const auto& r : rows) {
    // Built as an object so the keys come out in byte order whatever the filling order.
    Json item = Json::object();
    // A connector without an account still gets the key, with null as its value.
    item["account_id"] = r.account_id ? Json(*r.account_id) : Json(nullptr);
    item["auto_complete"] = r.auto_complete;
    item["enabled"] = r.enabled;
    item["id"] = r.id;
    item["kind"] = r.kind;
    item["name"] = r.name;
    list.push_back(std::move(item));
  }
  Json out = Json::object();
  out["connectors"] = std::move(list);
  return out;
}

Result<TicketLink> run_send_ticket_to_connector(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                                std::int64_t connector_id, std::stop_token stop) {
  // The actor comes after the two ids here, unlike in the manage_ calls; nullopt stands for the
  // absent task form.
  return create_external_task(store, ticket_id, connector_id, actor, std::nullopt, std::move(stop));
}

Result<TicketLink> run_refresh_external_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                             std::int64_t connector_id, std::stop_token stop) {
  return manage_refresh_task(store, actor, ticket_id, connector_id, std::move(stop));
}

Result<Json> run_list_external_tasks(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                     std::stop_token stop) {
  return manage_list_tasks(store, ticket_id, connector_id, std::move(stop));
}

Result<TicketLink> run_start_external_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                           std::int64_t connector_id, std::stop_token stop) {
  return manage_start_task(store, actor, ticket_id, connector_id, std::move(stop));
}

Result<CompleteTaskOutcome> run_complete_external_task(store::Store& store, std::string_view actor,
                                                       std::int64_t ticket_id, std::int64_t connector_id,
                                                       const CompleteTaskArgs& args, std::stop_token stop) {
  return manage_complete_task(store, actor, ticket_id, connector_id, args, std::move(stop));
}

Result<TicketLink> run_link_external_task(store::Store& store, std::string_view task, std::string_view actor,
                                          std::int64_t ticket_id, std::int64_t connector_id, std::stop_token stop) {
  // task and actor are both string views, so swapping them would still compile: this function
  // takes task first, manage_link_task takes it last.
  return manage_link_task(store, actor, ticket_id, connector_id, task, std::move(stop));
}

}  // namespace torvelle::connectors
