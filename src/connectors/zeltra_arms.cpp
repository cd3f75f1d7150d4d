/*
 * Answers each Zeltra operation with the same error, that it is not available in this build,
 * without reading the arguments or sending a request.
 */
#include "connectors/zeltra_arms.h"

#include <nlohmann/json.hpp>

namespace torvelle::connectors {

namespace {

AppError not_built() {
  return msg_error("Operacje Zeltra nie są dostępne w tej wersji programu.",
                   "Zeltra operations are not available in this build.");
}

}  // namespace

Result<Json> zeltra_default_form(store::Connection&, const ConnectorRow&, std::int64_t, const std::optional<Json>&) {
  return not_built();
}

Result<ZeltraCreated> zeltra_create_task(const ZeltraConnector&, const TaskSource&, std::stop_token) {
  return not_built();
}

Result<std::optional<ZeltraTaskRow>> zeltra_task_status(const ZeltraConnector&, std::string_view, std::stop_token) {
  return not_built();
}

// This result type has its own flag and text, so the error is passed on as a message.
ConnectionTest zeltra_connection_test(const ZeltraConnector&, std::stop_token) { return {false, not_built().text()}; }

}  // namespace torvelle::connectors
