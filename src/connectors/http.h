// The connector HTTP layer: every request to an outside task system (REST services, Jira, Zeltra)
// goes out through http_request_send, one libcurl handle per request (no connection reuse, and
// "Connection: close" unless the request names its own), with the program's user agent, a 10 s
// connection limit, the caller's total limit, HTTP/1.1, TLS verified against the program's trust
// (SSL_CERT_FILE / SSL_CERT_DIR override OpenSSL's defaults), the proxy of the environment and a
// 1 MiB cap on the reply body.
// Redirects are followed only while they stay on the request's own scheme, host and port, so the
// credentials and ticket text of a request never reach another server; a redirect elsewhere comes
// back as its 3xx reply, which http_status_hint turns into its message.
// Messages never carry the request's address, a header value or a secret: failures are told by
// kind, and reply excerpts mask the caller's secret list.
// Also here: the rules for an outside system's address, the joining of a base address and a
// path, percent-encoding of one value, and the Zeltra request form.
// Stateless; any thread; a request blocks its caller until the reply, a failure or `stop`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/url.h"

namespace torvelle::connectors {

struct ConnectorRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct ConnectorReply {
  std::string text;  // UTF-8, invalid sequences replaced
  std::uint16_t status = 0;
};

// Texts masked as "***" in reply excerpts (those of at least 4 bytes).
using SecretList = std::vector<std::string>;

inline constexpr std::size_t kReplyBodyLimit = 1048576;
inline constexpr std::uint64_t kRequestTimeoutSecs = 30;

// Any status is a reply here; the caller judges it with http_status_hint.
Result<ConnectorReply> http_request_send(const ConnectorRequest& request, std::uint64_t timeout_secs,
                                         std::stop_token stop = {});

// Tests shorten the waits without changing the texts (which name the caller's seconds). Zero
// restores the real limits.
void http_time_limits_override(std::chrono::milliseconds connect, std::chrono::milliseconds total);

// Nothing for a 2xx status, else "{what}: the server responded with code {code}.{hint} Response: {}".
std::optional<AppError> http_status_hint(const ConnectorReply& reply, std::string_view what,
                                         const SecretList& secrets);
// The reply text on one line, secrets masked, at most 300 characters and an ellipsis.
std::string response_excerpt(std::string_view text, const SecretList& secrets);

// The address of an outside system: parses, has a host, no sign-in details, https (http only for
// the loopback host).
Result<Url> system_address_check(std::string_view address);
bool is_local_host(std::string_view host);
// The base without its trailing slashes, "/", the path without its leading ones; the result must
// keep the base's scheme, host and port and holds no "." or ".." segment (a value filled into a
// path must not climb out of the base's path).
Result<std::string> base_and_path_join(const Url& base, std::string_view path);
// RFC 3986 unreserved bytes stay, every other byte becomes %XX (upper-case hex).
std::string url_encode_component(std::string_view text);

std::string zeltra_url(std::string_view base, std::string_view path);
Result<ConnectorReply> zeltra_request(std::string_view base, std::string_view login, std::string_view password,
                                      std::string_view method, std::string_view path,
                                      const std::optional<std::string>& form, std::string_view what,
                                      std::stop_token stop = {});
SecretList zeltra_masked_secrets(std::string_view login, std::string_view password);

// An RFC 9110 token (methods, header names).
bool http_token(std::string_view s);

}  // namespace torvelle::connectors
