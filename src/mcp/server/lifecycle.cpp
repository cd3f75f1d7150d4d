/*
 * Reads the stored MCP settings and makes the running server match them. A start loads settings,
 * level and token, keeps a server whose port, token and store generation still fit, and otherwise
 * stops it and binds a new one. HostEndpoint is the bridge by which the HTTP server reaches the
 * tools. Start and shutdown take server_mutex before they touch mcp.server, and the helpers that
 * change it rely on that lock. The outcome lands in the status record, where failures appear as
 * last_error.
 */
#include "mcp/server/lifecycle.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "mcp/server/host.h"
#include "mcp/server/settings.h"
#include "mcp/server/token.h"
#include "runtime/task.h"

namespace torvelle::mcp::server {

namespace {

// The tool engine as the HTTP server reaches it, through the server's host.
class HostEndpoint final : public McpEndpoint {
 public:
  explicit HostEndpoint(std::shared_ptr<McpHost> host) : host_(std::move(host)) {}
  tools::ToolLevel level() override { return host_->level(); }
  tools::ToolResult call(std::string_view name, const Json& args) override {
    return mcp_call_tool(*host_, name, args);
  }

 private:
  // Shared, so the host lives as long as the HTTP server holds this endpoint.
  std::shared_ptr<McpHost> host_;
};

std::string address_of(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

void stop_running(McpState& mcp) {
  if (!mcp.server) return;
  McpRunningServer running = std::move(*mcp.server);
  mcp.server.reset();
  if (running.http) running.http->stop();
}

// Expects server_mutex held and any earlier server stopped, since one still listening on the same
// port would make the bind fail as in use. mcp.server is filled only after both steps succeed, and
// each failure returns a status with running false and last_error set.
McpStatus bind_and_serve(App& app, McpState& mcp, std::uint16_t port, const std::string& token,
                         std::uint64_t generation) {
  McpStatus status;
  Listener listener = mcp_listen(port);
  if (listener.fd < 0) {
    if (listener.error == EADDRINUSE) {
      status.last_error = i18n::trf("Port {} jest zajęty przez inny program. Wybierz inny port.",
                                    "Port {} is in use by another app. Choose a different port.", {port});
    } else {
      status.last_error =
          i18n::trf("Nie udało się uruchomić serwera na porcie {}: {error}", "Couldn't start the server on port {}: {error}",
                    {port, i18n::arg("error", std::system_category().message(listener.error))});
    }
    return status;
  }
  auto host = std::make_shared<McpHost>(app, mcp, generation);
  // The socket belongs to start from here on and is closed by it on failure too, so the error path
  // below must not close it again.
  auto http = McpHttpServer::start(listener.fd, token, port, std::make_shared<HostEndpoint>(host), mcp_http_options());
  if (!http.ok()) {
    status.last_error =
        i18n::trf("Nie udało się uruchomić serwera na porcie {}: {error}", "Couldn't start the server on port {}: {error}",
                  {port, i18n::arg("error", error_display(http.error()))});
    return status;
  }
  // Token, port and generation are kept beside the server because the next start compares them to
  // decide whether it can stay.
  mcp.server = McpRunningServer{token, port, generation, std::move(http).value()};
  status.running = true;
  status.address = address_of(port);
  return status;
}

}  // namespace

// One mutable object for the whole process, with no lock of its own. A server takes its options by
// value, so a change here reaches only servers started later.
McpHttpOptions& mcp_http_options() {
  static McpHttpOptions options;
  return options;
}

McpStatus mcp_status_snapshot(McpState& mcp) {
  std::lock_guard lock(mcp.status_mutex);
  return mcp.status;
}

void mcp_status_set(McpState& mcp, McpStatus status) {
  std::lock_guard lock(mcp.status_mutex);
  mcp.status = std::move(status);
}

McpStatus mcp_server_start(App& app) {
  McpState& mcp = *app.mcp;
  std::lock_guard server_lock(mcp.server_mutex);
  std::uint64_t generation = 0;
  auto settings = mcp_settings_read(*app.store, &generation);
  // Unreadable settings leave a running server alone: the status keeps its running flag and
  // address, and only last_error is replaced.
  if (!settings.ok()) {
    McpStatus status = mcp_status_snapshot(mcp);
    status.last_error = error_display(settings.error());
    mcp_status_set(mcp, status);
    return status;
  }
  const McpSettings s = settings.value();
  // Stored before the comparison below, so a change of level alone takes effect on the running
  // server without a restart.
  mcp.level.store(static_cast<std::uint8_t>(s.level), std::memory_order_relaxed);

  std::string token;
  std::optional<AppError> token_error;
  if (s.enabled) {
    auto got = mcp_token_get(mcp);
    if (got.ok()) {
      token = std::move(got).value();
    } else {
      token_error = std::move(got).error();
    }
  }
  // For example, a second start with the same port, token and generation returns the current
  // status and drops no connection, while a move from one port to another falls through to the
  // stop.
  if (mcp.server) {
    if (s.enabled && !token_error && mcp.server->port == s.port && mcp.server->token == token &&
        mcp.server->generation == generation) {
      return mcp_status_snapshot(mcp);
    }
    stop_running(mcp);
  }

  // With the server disabled this stays at its defaults: not running, no address, no error.
  McpStatus status;
  if (s.enabled && token_error) {
    status.last_error = i18n::trf("Nie udało się odczytać tokenu: {error}", "Couldn't read the token: {error}",
                                  {i18n::arg("error", error_display(*token_error))});
  } else if (s.enabled) {
    status = bind_and_serve(app, mcp, s.port, token, generation);
  }
  // Only a change is announced: a start that leaves a stopped server stopped (every start-up and
  // profile open with the server off) tells the front end nothing new.
  const bool changed = mcp_status_snapshot(mcp) != status;
  // Stored before the event goes out, so a listener that asks for the status on "mcp-changed" gets
  // the new one.
  mcp_status_set(mcp, status);
  if (changed) emit_event("mcp-changed", nullptr);
  return status;
}

void mcp_server_shutdown(App& app) {
  if (!app.mcp) return;
  McpState& mcp = *app.mcp;
  {
    std::lock_guard server_lock(mcp.server_mutex);
    stop_running(mcp);
  }
  mcp_token_clear(mcp);
  mcp_status_set(mcp, McpStatus{});
  emit_event("mcp-changed", nullptr);
}

// Emptying the cache first makes the start fetch the token afresh; if it differs from the running
// server's, the comparison there replaces that server.
McpStatus mcp_server_restart(App& app) {
  mcp_token_clear(*app.mcp);
  return mcp_server_start(app);
}

void mcp_server_restart_spawn(App& app) {
  if (!app.mcp) return;
  McpState& mcp = *app.mcp;
  // The task holds App by reference, so App must outlive it.
  runtime::TaskHandle task = runtime::spawn([&app] { (void)mcp_server_restart(app); });
  std::lock_guard lock(mcp.restart_mutex);
  mcp.restart = std::move(task);
}

}  // namespace torvelle::mcp::server
