// Connector management: the record the settings form sends (ConnectorInput), the view every
// command answers (ConnectorView), the list, add, update and remove commands, the connection
// test and the request preview.
// The three stores move together: the `connectors` row, the secret in the credential store under
// the connector's id, and the state-sync marks of synchronised ticket links, cleared whenever a
// connector appears or its outside system changes so that links made elsewhere can attach.
// Row ids can be reused after a delete, so a new connector never keeps a secret left under its
// id: adding without a secret removes any such entry first.
// The Store lock is held only around statements; the credential store is read and written and
// "mail-changed" sent without it. Blocking; run on a task thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connectors/records.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
class Connection;
}  // namespace torvelle::store

namespace torvelle::connectors {

struct ConnectorInput {
  std::string kind;
  std::string name;
  std::optional<std::int64_t> account_id;
  Json config;
  bool enabled = true;
  bool auto_complete = false;
  std::optional<std::string> secret;
};

// Unknown members are ignored; the reader's text names what is wrong.
Result<ConnectorInput> connector_input_from_value(const Json& value);
// The configuration text to store.
Result<std::string> connector_input_validate(const ConnectorInput& input);
// Never fails: a configuration that is not JSON shows as null, an unreadable credential store as
// no secret.
Json connector_view_build(const ConnectorRow& row);
// Clears the last-applied marks of every synchronised ticket-link field.
Status sync_links_reset(store::Connection& conn);

Result<Json> connector_list(store::Store& store);
Result<Json> connector_add(App& app, store::Store& store, ConnectorInput input);
Result<Json> connector_update(App& app, store::Store& store, std::int64_t id, ConnectorInput input);
Result<Json> connector_remove(App& app, store::Store& store, std::int64_t id);

Result<Json> connector_test(std::optional<std::int64_t> id, ConnectorInput input);
Result<Json> connector_dry_run(ConnectorInput input, std::string operation);

}  // namespace torvelle::connectors
