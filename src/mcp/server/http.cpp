#include "mcp/server/http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mcp/server/guard.h"
#include "mcp/server/protocol.h"
#include "runtime/clock.h"
#include "runtime/task.h"

namespace torvelle::mcp::server {

// One suspended tools/call: the reply once the call ends, or abandoned by a stop.
struct CallJob {
  std::mutex mutex;
  MHD_Connection* connection = nullptr;
  bool done = false;
  bool abandoned = false;
  HttpReply reply;
};

// The open connections with their deadlines, and the choice of whom to close at the limit. The
// server's threads report what each connection has sent; the reaper thread sweeps. A connection
// is closed by shutting its socket down: libmicrohttpd sees the end on its next read and closes
// it (and its descriptor) itself, after telling closed(), which is why the socket is shut only
// under the lock and only while the connection is still in the table.
class ConnectionTable {
 public:
  using Instant = runtime::Clock::Instant;

  ConnectionTable(std::size_t limit, unsigned header_seconds, unsigned body_seconds)
      : limit_(limit), header_(std::chrono::seconds(header_seconds)), body_(std::chrono::seconds(body_seconds)) {}

  void opened(MHD_Connection* connection) {
    const union MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const Instant now = runtime::clock().monotonic();
    std::lock_guard lock(mutex_);
    State& s = states_[connection];
    s.fd = info == nullptr ? -1 : info->connect_fd;
    s.order = next_order_++;
    s.accepted = now;
    s.progress = now;
    s.deadline = now + header_;
    ++open_;
    if (open_ <= limit_) return;
    // The new connection is a candidate too: when every other one has sent a request, it goes.
    State* idlest = nullptr;
    for (auto& [unused, other] : states_) {
      if (other.served || other.closing) continue;
      if (idlest == nullptr || other.progress < idlest->progress ||
          (other.progress == idlest->progress && other.order < idlest->order)) {
        idlest = &other;
      }
    }
    if (idlest != nullptr) shut(*idlest);
  }

  void closed(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    auto it = states_.find(connection);
    if (it == states_.end()) return;
    if (!it->second.closing) --open_;
    states_.erase(it);
  }

  // The head is in: the body is due now.
  void head_in(MHD_Connection* connection) {
    update(connection, [this](State& s, Instant now) {
      s.progress = now;
      s.deadline = (s.served ? now : s.accepted + header_) + body_;
    });
  }
  void body_piece(MHD_Connection* connection) {
    update(connection, [](State& s, Instant now) { s.progress = now; });
  }
  // A whole request has arrived: no deadline while it is answered, then only the inactivity
  // timeout until the next head.
  void request_in(MHD_Connection* connection) {
    update(connection, [](State& s, Instant now) {
      s.progress = now;
      s.served = true;
      s.deadline.reset();
    });
  }

  // Shuts down the connections past their deadline; gives when to look again.
  Instant sweep() {
    const Instant now = runtime::clock().monotonic();
    // No deadline set later can fall before this.
    Instant next = now + std::min(header_, body_);
    std::lock_guard lock(mutex_);
    for (auto& [unused, s] : states_) {
      if (s.closing || !s.deadline) continue;
      if (*s.deadline <= now) {
        shut(s);
      } else {
        next = std::min(next, *s.deadline);
      }
    }
    return next;
  }

 private:
  struct State {
    int fd = -1;
    std::uint64_t order = 0;  // accept order, for ties
    Instant accepted;
    Instant progress;  // the accept, the head, a body piece or a whole request, the latest
    std::optional<Instant> deadline;
    bool served = false;   // has sent a complete request
    bool closing = false;  // shut down by us, not yet closed
  };

  template <typename F>
  void update(MHD_Connection* connection, F&& change) {
    const Instant now = runtime::clock().monotonic();
    std::lock_guard lock(mutex_);
    auto it = states_.find(connection);
    if (it != states_.end()) change(it->second, now);
  }

  void shut(State& s) {
    s.closing = true;
    s.deadline.reset();
    --open_;
    if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
  }

  const std::size_t limit_;
  const runtime::Clock::Duration header_;
  const runtime::Clock::Duration body_;
  std::mutex mutex_;
  std::unordered_map<MHD_Connection*, State> states_;
  std::size_t open_ = 0;
  std::uint64_t next_order_ = 0;
};

namespace {

// The connection limit actually used: the configured one, at most a quarter of the descriptors
// this process may open (the rest is for the profile, the mail connections and the rest).
std::size_t connection_limit(unsigned configured) {
  rlimit limit{};
  std::size_t n = configured;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(limit.rlim_cur / 4));
  }
  return std::max<std::size_t>(n, 1);
}

void connection_notified(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  auto* table = static_cast<ConnectionTable*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    table->opened(connection);
  } else {
    table->closed(connection);
  }
}

// What we keep of one request between the handler's calls.
struct Request {
  std::string body;
  std::size_t received = 0;
  bool too_large = false;
  std::optional<std::string> protocol_header;
  std::shared_ptr<CallJob> job;
};

bool mcp_path(std::string_view url) { return url == "/mcp" || url.starts_with("/mcp/"); }

MHD_Result queue(MHD_Connection* connection, int status, std::string_view body, bool json, bool close,
                 std::string_view www_authenticate = {}, std::string_view allow = {}) {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (json && !body.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  if (!www_authenticate.empty()) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, std::string(www_authenticate).c_str());
  }
  if (!allow.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, std::string(allow).c_str());
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result r = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return r;
}

MHD_Result queue_reply(MHD_Connection* connection, const HttpReply& reply) {
  return queue(connection, reply.status, reply.body, reply.json, false);
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                          size_t value_size) {
  auto* list = static_cast<std::vector<std::pair<std::string_view, std::string_view>>*>(cls);
  list->emplace_back(std::string_view(key, key_size),
                     value == nullptr ? std::string_view() : std::string_view(value, value_size));
  return MHD_YES;
}

std::optional<std::size_t> declared_length(const std::vector<std::pair<std::string_view, std::string_view>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0) {
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc::result_out_of_range) return SIZE_MAX;
      if (ec == std::errc() && end == value.data() + value.size()) return n;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> header_value(const std::vector<std::pair<std::string_view, std::string_view>>& headers,
                                        std::string_view wanted) {
  for (const auto& [name, value] : headers) {
    if (name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), wanted.size()) == 0) {
      return std::string(value);
    }
  }
  return std::nullopt;
}

void request_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode code) {
  delete static_cast<Request*>(*con_cls);
  *con_cls = nullptr;
  // Answered on its head alone (another path or method): the request is over all the same.
  if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) static_cast<ConnectionTable*>(cls)->request_in(connection);
}

}  // namespace

struct McpHttpServer::Access {
  static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char* upload_data, size_t* upload_data_size, void** con_cls) {
    auto* server = static_cast<McpHttpServer*>(cls);
    auto* request = static_cast<Request*>(*con_cls);
    if (request == nullptr) {
      server->connections_->head_in(connection);
      return first(*server, connection, url, method, con_cls);
    }
    if (*upload_data_size != 0) {
      server->connections_->body_piece(connection);
      request->received += *upload_data_size;
      if (request->received > server->options_.body_cap) {
        request->too_large = true;
        request->body.clear();
        request->body.shrink_to_fit();
        // A body that keeps coming far past the cap is not read to its end.
        if (request->received > 2 * server->options_.body_cap) return MHD_NO;
      } else {
        request->body.append(upload_data, *upload_data_size);
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    if (request->too_large) return queue(connection, 413, {}, false, true);
    if (!request->job) server->connections_->request_in(connection);
    if (request->job) {
      std::lock_guard lock(request->job->mutex);
      if (!request->job->done) return MHD_NO;  // abandoned by a stop
      return queue_reply(connection, request->job->reply);
    }
    return complete(*server, connection, *request);
  }

  static MHD_Result first(McpHttpServer& server, MHD_Connection* connection, const char* url, const char* method,
                          void** con_cls) {
    std::vector<std::pair<std::string_view, std::string_view>> headers;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collect_header, &headers);
    if (auto refusal = mcp_guard_check(server.token_, server.port_, guard_headers_from(headers))) {
      return queue(connection, refusal->status, refusal->body, false, true,
                   refusal->www_authenticate ? kWwwAuthenticate : std::string_view());
    }
    if (!mcp_path(url)) return queue(connection, 404, {}, false, false);
    if (std::string_view(method) != "POST") return queue(connection, 405, {}, false, false, {}, "POST");
    if (auto length = declared_length(headers); length && *length > server.options_.body_cap) {
      return queue(connection, 413, {}, false, true);
    }
    auto* request = new Request();
    request->protocol_header = header_value(headers, "mcp-protocol-version");
    *con_cls = request;
    return MHD_YES;
  }

  static MHD_Result complete(McpHttpServer& server, MHD_Connection* connection, Request& request) {
    McpStep step = mcp_handle_post(request.body, request.protocol_header, server.endpoint_->level());
    if (auto* reply = std::get_if<HttpReply>(&step)) return queue_reply(connection, *reply);
    auto& call = std::get<ToolCallJob>(step);
    if (server.waiting_.load() >= server.options_.waiting_calls) {
      return queue_reply(connection, mcp_error_reply(503, -32000, "Server busy: too many calls waiting", call.id));
    }
    auto job = std::make_shared<CallJob>();
    job->connection = connection;
    request.job = job;
    MHD_suspend_connection(connection);
    {
      std::lock_guard lock(server.jobs_mutex_);
      server.jobs_.insert(job);
    }
    ++server.waiting_;
    std::shared_ptr<McpHttpServer> self = server.shared_from_this();
    runtime::spawn_blocking([self, job, call = std::move(call)]() mutable {
      --self->waiting_;
      HttpReply reply;
      try {
        reply = mcp_tool_reply(call.id, self->endpoint_->call(call.name, call.args));
      } catch (const std::exception& e) {
        reply = mcp_tool_crash_reply(call.id, e.what());
      } catch (...) {
        reply = mcp_tool_crash_reply(call.id, "unknown exception");
      }
      {
        std::lock_guard lock(job->mutex);
        if (!job->abandoned) {
          job->reply = std::move(reply);
          job->done = true;
          MHD_resume_connection(job->connection);
        }
      }
      std::lock_guard lock(self->jobs_mutex_);
      self->jobs_.erase(job);
    });
    return MHD_YES;
  }
};

Listener mcp_listen(std::uint16_t port) {
  Listener l;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    l.error = errno;
    return l;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    l.error = errno;
    ::close(fd);
    return l;
  }
  l.fd = fd;
  return l;
}

Result<std::shared_ptr<McpHttpServer>> McpHttpServer::start(int listen_fd, std::string token, std::uint16_t port,
                                                            std::shared_ptr<McpEndpoint> endpoint,
                                                            McpHttpOptions options) {
  std::shared_ptr<McpHttpServer> server(new McpHttpServer(std::move(token), port, std::move(endpoint), options));
  const std::size_t limit = connection_limit(options.connection_limit);
  server->connections_ = std::make_unique<ConnectionTable>(limit, options.header_seconds, options.body_seconds);
  // The library's own cap leaves room for the connections shut down but not yet closed, so that
  // it keeps accepting (and we keep choosing) while they go.
  const unsigned library_limit = static_cast<unsigned>(2 * limit + 64);
  const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  server->daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Access::handle, server.get(), MHD_OPTION_LISTEN_SOCKET, listen_fd,
      MHD_OPTION_THREAD_POOL_SIZE, options.threads, MHD_OPTION_CONNECTION_LIMIT, library_limit,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connection_memory, MHD_OPTION_CONNECTION_TIMEOUT,
      options.idle_timeout_seconds, MHD_OPTION_NOTIFY_COMPLETED, &request_completed, server->connections_.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &connection_notified, server->connections_.get(), MHD_OPTION_END);
  if (server->daemon_ == nullptr) {
    ::close(listen_fd);
    return AppError::msg("the HTTP server did not start");
  }
  server->reaper_ = std::jthread([table = server->connections_.get()](std::stop_token stop) {
    while (runtime::clock().wait_until(table->sweep(), stop)) {
    }
  });
  return server;
}

McpHttpServer::McpHttpServer(std::string token, std::uint16_t port, std::shared_ptr<McpEndpoint> endpoint,
                             McpHttpOptions options)
    : token_(std::move(token)), port_(port), endpoint_(std::move(endpoint)), options_(options) {}

McpHttpServer::~McpHttpServer() { stop(); }

void McpHttpServer::stop() {
  std::lock_guard stopping(stop_mutex_);
  if (daemon_ == nullptr) return;
  if (reaper_.joinable()) {
    reaper_.request_stop();
    reaper_.join();
  }
  // No new connections from here on; the socket MHD hands back is ours to close.
  const MHD_socket listen_fd = MHD_quiesce_daemon(daemon_);
  if (listen_fd != MHD_INVALID_SOCKET) ::close(listen_fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.stop_drain_ms);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(jobs_mutex_);
      if (jobs_.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    // Calls still running lose their connection; they end on their own and answer nobody.
    std::lock_guard lock(jobs_mutex_);
    for (const auto& job : jobs_) {
      std::lock_guard job_lock(job->mutex);
      if (!job->done && !job->abandoned) {
        job->abandoned = true;
        MHD_resume_connection(job->connection);
      }
    }
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace torvelle::mcp::server
