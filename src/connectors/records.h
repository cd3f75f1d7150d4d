// Connector records: the `connectors` rows of a profile, a connector opened for outside calls
// (configuration and secret, one variant per kind), the links between tickets and outside tasks,
// the outside ids remembered per connector, and the one-operation-per-(ticket, connector) slot.
// Secrets live in the credential store under "connector-<id>" (with the profile suffix), never in
// the database. A Connector is built per operation and dropped after it, so a changed setting or
// secret applies to the next operation.
// Database functions run on a connection the caller holds under the Store lock; connector_open
// takes the lock itself for the Zeltra task map, so it is called without it. The slot registry is
// process-wide behind its own mutex, held only for the list search and change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connectors/config.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::connectors {

struct ConnectorRow {
  std::int64_t id = 0;
  std::string kind;
  std::string name;
  std::optional<std::int64_t> account_id;
  std::string config;
  bool enabled = true;
  bool auto_complete = false;
};

struct RestConnector {
  RestConfig config;
  std::optional<std::string> secret;
  bool preview = false;  // the request preview: bullets stand where the secret would go
};
struct JiraConnector {
  JiraConfig config;
  std::string token;
};
struct ZeltraConnector {
  ZeltraConfig config;
  std::string password;
  std::map<std::string, std::int64_t> task_map;  // outside task id -> Zeltra customer number
};
using Connector = std::variant<RestConnector, JiraConnector, ZeltraConnector>;

struct TicketLink {
  std::int64_t ticket_id = 0;
  std::int64_t connector_id = 0;
  std::string connector_name;
  std::string connector_kind;
  std::string external_id;
  std::optional<std::string> url;
  std::string status;
  bool done = false;
  std::optional<std::int64_t> last_checked;
  std::optional<std::string> last_error;
};

// One task as the Zeltra system lists it (the fields the framework touches).
struct ZeltraTaskRow {
  std::string id_bzad;
  std::string status;
  std::string data_wprow;
  std::string data_rozp;
  std::int64_t id_bkth = 0;
};
// One task of the Zeltra open-task list.
struct ZeltraOpenTask {
  std::string number;
  std::string name;  // the title, its words joined by single blanks
  std::string status;
  std::int64_t customer = 0;
  std::string customer_name;
  std::string entered;  // as Zeltra writes it; empty for no date
};
// "?" for empty, "Wprowadzone", "W toku", "Zakończone" for WPR, AKT, ZAK; other codes unchanged.
std::string zeltra_status_label(std::string_view code);

// The link's JSON object (camelCase keys in the front end's order).
Json ticket_link_json(const TicketLink& link);
std::string ticket_link_to_json(const TicketLink& link);

// ---- rows and secrets -----------------------------------------------------------------------

// "id, kind, name, account_id, config, enabled, auto_complete"
inline constexpr std::string_view kConnectorColumns = "id, kind, name, account_id, config, enabled, auto_complete";

Result<ConnectorRow> connector_get(store::Connection& conn, std::int64_t id);
Result<std::vector<ConnectorRow>> connector_rows_load(store::Connection& conn);
// The stored secret; none when there is no entry. Needs no connection.
Result<std::optional<std::string>> connector_secret_get(std::int64_t id);
Status connector_secret_set(std::int64_t id, std::string_view secret);
// Removes the entry; a missing one is no error.
Status connector_secret_delete(std::int64_t id);

Result<Connector> connector_build(std::string_view kind, const Json& config, const std::optional<std::string>& secret);
Result<ZeltraConnector> zeltra_config_validate(const ZeltraConfig& config, const std::optional<std::string>& secret);
// Without the Store lock held.
Result<Connector> connector_open(store::Store& store, const ConnectorRow& row);
Result<std::map<std::string, std::int64_t>> connector_task_map_load(store::Connection& conn, std::int64_t id);

// ---- links --------------------------------------------------------------------------------

Result<TicketLink> ticket_link_get(store::Connection& conn, std::int64_t ticket_id, std::int64_t connector_id);
Result<std::vector<TicketLink>> ticket_external_links_load(store::Connection& conn, std::int64_t ticket_id);
Status ticket_link_update(store::Connection& conn, std::int64_t ticket_id, std::int64_t connector_id,
                          std::string_view base_address, const ZeltraTaskRow& task, bool done);
Status connector_map_put(store::Connection& conn, std::int64_t connector_id, std::string_view kind,
                         std::int64_t local_id, std::string_view external_id, std::string_view parent);

// ---- the operation slot -------------------------------------------------------------------

class [[nodiscard]] TaskOpGuard {
 public:
  TaskOpGuard(TaskOpGuard&& o) noexcept : pair_(o.pair_), held_(std::exchange(o.held_, false)) {}
  TaskOpGuard& operator=(TaskOpGuard&&) = delete;
  TaskOpGuard(const TaskOpGuard&) = delete;
  TaskOpGuard& operator=(const TaskOpGuard&) = delete;
  ~TaskOpGuard() { release(); }
  void release();

 private:
  friend std::optional<TaskOpGuard> task_op_try_lock(std::int64_t ticket_id, std::int64_t connector_id);
  explicit TaskOpGuard(std::pair<std::int64_t, std::int64_t> pair) : pair_(pair), held_(true) {}
  std::pair<std::int64_t, std::int64_t> pair_;
  bool held_;
};

// None while another operation holds the pair.
std::optional<TaskOpGuard> task_op_try_lock(std::int64_t ticket_id, std::int64_t connector_id);
// "another operation is running on this task, try again in a moment"
AppError task_op_busy_error();

// ---- files --------------------------------------------------------------------------------

// "Couldn't read the file: <the system's text>".
AppError read_file_error_text(std::string_view system_text);

}  // namespace torvelle::connectors
