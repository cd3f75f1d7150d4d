/*
 * Turns a configured REST operation into an HTTP request, sends it and interprets the reply.
 * rest_op_run renders the templates, adds the authentication header, sends the request and
 * converts a bad HTTP status into an error. Callers then parse the reply with reply_json_parse and
 * read the task state with rest_status_read. Errors that quote a reply are given the list from
 * rest_masked_secrets, so that list has to cover each form in which the secret is sent.
 */
#include "connectors/rest/rest.h"

#include <nlohmann/json.hpp>

#include "lib/base64.h"
#include "lib/unicode.h"

namespace torvelle::connectors {

namespace {

// Joins the trimmed username and the secret with a colon before encoding: "anna" and "x1" give
// "anna:x1". The secret is not trimmed.
std::string basic_credential(const RestConnector& c) {
  std::string cred(unicode::trim(c.config.auth.username));
  cred += ':';
  cred += c.secret.value_or("");
  return base64_encode(cred);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> rest_auth_header(const RestConnector& c) {
  const std::string secret = c.preview ? std::string(kPreviewBullets) : c.secret.value_or("");
  const std::string& kind = c.config.auth.kind;
  if (kind == "basic") {
    if (c.preview)
      return std::pair<std::string, std::string>{
          "Authorization", "Basic " + secret + " (użytkownik: " + std::string(unicode::trim(c.config.auth.username)) + ")"};
    return std::pair<std::string, std::string>{"Authorization", "Basic " + basic_credential(c)};
  }
  if (kind == "bearer") return std::pair<std::string, std::string>{"Authorization", "Bearer " + secret};
  if (kind == "header")
    return std::pair<std::string, std::string>{std::string(unicode::trim(c.config.auth.header_name)), secret};
  return std::nullopt;
}

// Basic authentication sends the secret only in encoded form, so a reply echoing the header would
// not contain the raw text. Both forms are therefore listed.
SecretList rest_masked_secrets(const RestConnector& c) {
  if (!c.secret || c.secret->empty()) return {};
  SecretList out{*c.secret};
  if (c.config.auth.kind == "basic") out.push_back(basic_credential(c));
  return out;
}

Result<ConnectorRequest> rest_request_build(const RestConnector& c, const RestOp& op, const TaskPayload& payload) {
  const std::string path = TV_TRY(template_render(unicode::trim(op.path), payload, TemplateMode::Address));
  const Url base = TV_TRY(system_address_check(c.config.base_url));
  ConnectorRequest req;
  req.url = TV_TRY(base_and_path_join(base, path));
  const std::string body = TV_TRY(template_render(op.body, payload, TemplateMode::Body));
  // A template that renders to blanks means no body, and then no Content-Type is sent either.
  const bool has_body = !unicode::trim(body).empty();
  req.headers.emplace_back("Accept", "application/json");
  if (has_body) req.headers.emplace_back("Content-Type", "application/json");
  if (auto h = rest_auth_header(c)) req.headers.push_back(std::move(*h));
  req.method = unicode::ascii_upper(unicode::trim(op.method));
  if (has_body) req.body = body;
  return req;
}

Result<RestExchange> rest_op_run(const RestConnector& c, const RestOp& op, const TaskPayload& payload,
                                 std::string_view what, std::stop_token stop) {
  RestExchange ex;
  ex.request = TV_TRY(rest_request_build(c, op, payload));
  ex.reply = TV_TRY(http_request_send(ex.request, kRequestTimeoutSecs, std::move(stop)));
  if (auto e = http_status_hint(ex.reply, what, rest_masked_secrets(c))) return std::move(*e);
  return ex;
}

Result<Json> reply_json_parse(const ConnectorReply& reply, std::string_view what, const SecretList& secrets) {
  try {
    return Json::parse(reply.text);
  } catch (...) {
    return AppError::msg(std::string(what) + ": odpowiedź (kod " + std::to_string(reply.status) +
                         ") nie jest poprawnym JSON-em: " + response_excerpt(reply.text, secrets));
  }
}

// Compares without regard to ASCII case or blanks around the configured value: "DONE" matches "
// done ". Blank entries are skipped, so an empty status cannot match one.
RestStatus rest_status_read(const RestConfig& config, const Json& value, std::string_view fallback) {
  RestStatus out;
  out.status = json_pointer_text(value, config.status_pointer).value_or(std::string(fallback));
  const std::string status = unicode::ascii_lower(out.status);
  for (const auto& v : config.done_values) {
    const std::string_view t = unicode::trim(v);
    if (!t.empty() && unicode::ascii_lower(t) == status) out.done = true;
  }
  return out;
}

}  // namespace torvelle::connectors
