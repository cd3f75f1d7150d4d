// REST connector operations: one configured operation (method, path template, body template)
// becomes one request with the connector's authentication, is sent, and its reply is judged and
// read. The secret is used as stored; with the preview flag six bullets stand in its place, so a
// preview never carries it. Pure except rest_op_run, which blocks on the request.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "connectors/http.h"
#include "connectors/records.h"
#include "connectors/template/template.h"

namespace torvelle::connectors {

inline constexpr std::string_view kPreviewBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

Result<ConnectorRequest> rest_request_build(const RestConnector& c, const RestOp& op, const TaskPayload& payload);
std::optional<std::pair<std::string, std::string>> rest_auth_header(const RestConnector& c);
SecretList rest_masked_secrets(const RestConnector& c);

struct RestExchange {
  ConnectorRequest request;
  ConnectorReply reply;
};
Result<RestExchange> rest_op_run(const RestConnector& c, const RestOp& op, const TaskPayload& payload,
                                 std::string_view what, std::stop_token stop = {});

Result<Json> reply_json_parse(const ConnectorReply& reply, std::string_view what, const SecretList& secrets);

struct RestStatus {
  std::string status;
  bool done = false;
};
RestStatus rest_status_read(const RestConfig& config, const Json& value, std::string_view fallback);

}  // namespace torvelle::connectors
