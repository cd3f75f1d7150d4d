// The Zeltra arms of the framework's operations: the default task form and the creation of a
// task from it, the state of a linked task, and the connection test. The Zeltra connector
// (connectors/zeltra) implements them.
// Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "connectors/records.h"
#include "connectors/template/template.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::connectors {

struct ZeltraCreated {
  std::string external_id;
  std::optional<std::string> url;
  std::string status;
};

// The given form, or the default one built from the ticket, in its JSON form.
Result<Json> zeltra_default_form(store::Connection& conn, const ConnectorRow& row, const TaskSource& source,
                                 const std::optional<Json>& form);
Result<ZeltraCreated> zeltra_create_task(const ZeltraConnector& c, const TaskSource& source, std::stop_token stop);

// The task's row, or none when the Zeltra system no longer lists it.
Result<std::optional<ZeltraTaskRow>> zeltra_task_status(const ZeltraConnector& c, std::string_view external_id,
                                                        std::stop_token stop);

struct ConnectionTest {
  bool ok = false;
  std::string message;
};
ConnectionTest zeltra_connection_test(const ZeltraConnector& c, std::stop_token stop);

}  // namespace torvelle::connectors
