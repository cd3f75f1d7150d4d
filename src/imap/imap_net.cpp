// Plain TCP for the IMAP client: the socket stream, the name lookup as an abandonable blocking
// call and the connection attempts in resolver order.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "imap/imap_resolve.h"
#include "imap/imap_stream.h"
#include "runtime/blocking_call.h"

namespace torvelle::imap {

// Opens a TCP connection under one deadline and one stop token and then carries bytes over it.
// tcp_connect turns the host into addresses, tries them in order through connect_one and gives the
// first connected descriptor to a TcpStream, which owns it. Sockets are non-blocking, so reads,
// writes and connects that cannot proceed go through wait_fd, and wait_result turns its outcome
// into an error. The replaceable resolver is the one piece of global state, guarded by a mutex.
AppError timed_out_error() { return AppError::io("TimedOut", "connection timed out"); }
AppError interrupted_error() { return AppError::io("Interrupted", "operation interrupted"); }

// Matches the kind and detail that interrupted_error sets; the two strings must stay equal, or
// tcp_connect would try the next address after a stop.
bool is_interrupted_error(const AppError& e) {
  return e.kind() == ErrorKind::Io && e.detail() == "Interrupted";
}

namespace {

// An error from the wait itself passes through unchanged; a time-out and a stop become their own
// errors so that callers can tell them apart.
Status wait_result(const Result<runtime::WaitResult>& r) {
  if (!r) return r.error();
  switch (*r) {
    case runtime::WaitResult::Ready: return {};
    case runtime::WaitResult::TimedOut: return timed_out_error();
    case runtime::WaitResult::Stopped: return interrupted_error();
  }
  return {};
}

}  // namespace

// ---- TCP stream ----

TcpStream::TcpStream(int fd, runtime::Deadline deadline, std::stop_token stop)
    : fd_(fd), deadline_(deadline), stop_(std::move(stop)) {}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads first and waits only when the socket has nothing to give. A result of 0 means the peer
// closed its side, which the response reader reports as a lost connection.
Result<std::size_t> TcpStream::read_some(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return AppError::io_errno(errno);
    TV_TRY(wait(FdEvent::Readable));
  }
}

// send may take only part of the data, so the view shrinks by what went out: of 100 bytes with 60
// accepted, the next call offers the last 40. After an error, part of the bytes may already have
// been sent.
Status TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that closed must give an error, not SIGPIPE.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return AppError::io_errno(errno);
    TV_TRY(wait(FdEvent::Writable));
  }
  return {};
}

Status TcpStream::wait(FdEvent event) const {
  return wait_result(wait_fd(fd_, event, deadline_, stop_));
}

// ---- name lookup ----

namespace {

std::mutex g_resolver_mutex;
ImapResolver g_resolver;  // empty: the system resolver

// getaddrinfo cannot be cancelled: it runs as a blocking call that the deadline or the stop
// abandons; its late answer is dropped.
Result<std::vector<ResolvedAddress>> resolve_abandonable(const std::string& host, std::uint16_t port,
                                                         const runtime::Deadline& deadline, std::stop_token stop) {
  // The lambda holds its own copies of the resolver, host and port, because an abandoned lookup
  // can still be running after this function has returned and the caller's strings are gone.
  auto outcome = runtime::run_blocking_until(
      [resolver = current_resolver(), host, port] { return resolver(host, port); }, deadline, std::move(stop));
  switch (outcome.status) {
    case runtime::WaitResult::Ready: return std::move(*outcome.value);
    case runtime::WaitResult::TimedOut: return timed_out_error();
    case runtime::WaitResult::Stopped: return interrupted_error();
  }
  return timed_out_error();
}

}  // namespace

bool address_from_literal(const std::string& ip, std::uint16_t port, ResolvedAddress& out) {
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.addr);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.len = sizeof(sockaddr_in);
    return true;
  }
  // Cleared again so that the IPv6 attempt starts from a zeroed structure.
  out = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

Result<std::vector<ResolvedAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type, and each would be
  // tried again.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // An unknown name is an empty list, not an error; tcp_connect turns it into "could not resolve
  // to any address".
  if (rc == EAI_NONAME || rc == EAI_NODATA) return std::vector<ResolvedAddress>{};
  if (rc != 0) {
    std::string text = "failed to lookup address information: ";
    // EAI_SYSTEM means the real cause is in errno, so it must be read before another call changes
    // it.
    text += rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return AppError::io("Uncategorized", std::move(text));
  }
  std::vector<ResolvedAddress> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Keeps the copy below within the fixed-size storage of ResolvedAddress.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress a;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

// The lock covers only the copy; the lookup itself runs without it, so a slow one does not hold up
// a swap.
ImapResolver current_resolver() {
  std::lock_guard lock(g_resolver_mutex);
  if (g_resolver) return g_resolver;
  return &system_resolve;
}

// The replaced resolver is kept for the destructor, so nested scopes must end in reverse order for
// the right one to come back.
ScopedImapResolver::ScopedImapResolver(ImapResolver resolver) {
  std::lock_guard lock(g_resolver_mutex);
  previous_ = std::exchange(g_resolver, std::move(resolver));
}

ScopedImapResolver::~ScopedImapResolver() {
  std::lock_guard lock(g_resolver_mutex);
  g_resolver = std::move(previous_);
}

// ---- connecting ----

namespace {

// On success the open descriptor belongs to the caller; each failure after socket() goes through
// `fail`, which closes it.
Result<int> connect_one(const ResolvedAddress& a, const runtime::Deadline& deadline, const std::stop_token& stop) {
  int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return AppError::io_errno(errno);
  auto fail = [fd](AppError e) -> Result<int> {
    ::close(fd);
    return e;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) return fd;
  // Neither code is final: after EINPROGRESS or EINTR the connection goes on in the background and
  // is waited for below.
  if (errno != EINPROGRESS && errno != EINTR) return fail(AppError::io_errno(errno));
  if (auto w = wait_result(wait_fd(fd, FdEvent::Writable, deadline, stop)); !w)
    return fail(w.error());
  // Writable only says that the attempt has ended. SO_ERROR tells how: 0 for connected, otherwise
  // an errno value such as ECONNREFUSED.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(AppError::io_errno(errno));
  if (err != 0) return fail(AppError::io_errno(err));
  return fd;
}

}  // namespace

Result<std::unique_ptr<TcpStream>> tcp_connect(const std::string& host, std::uint16_t port,
                                               const runtime::Deadline& deadline, std::stop_token stop) {
  std::vector<ResolvedAddress> addresses;
  ResolvedAddress literal;
  bool use_resolver = true;
  {
    // The scope ends the lock before the lookup, because current_resolver takes the same mutex,
    // which is not recursive.
    std::lock_guard lock(g_resolver_mutex);
    use_resolver = static_cast<bool>(g_resolver);
  }
  // An address literal needs no lookup (unless a test resolver stands in for the system's).
  if (!use_resolver && address_from_literal(host, port, literal)) {
    addresses.push_back(literal);
  } else {
    addresses = TV_TRY(resolve_abandonable(host, port, deadline, stop));
  }
  // Also guarantees that the loop below runs at least once, so `last` holds an error when it is
  // read at the end.
  if (addresses.empty()) return AppError::io("InvalidInput", "could not resolve to any address");
  std::optional<AppError> last;
  // All attempts share the one deadline, so a slow address leaves less time for those after it.
  for (const auto& a : addresses) {
    auto fd = connect_one(a, deadline, stop);
    if (fd) return std::make_unique<TcpStream>(*fd, deadline, std::move(stop));
    // A time-out or stop ends the attempt; a refused address passes to the next one.
    if (fd.error().detail() == "TimedOut" || is_interrupted_error(fd.error())) return std::move(fd).error();
    // Only the newest failure survives: with two addresses that both fail, the caller sees the
    // error of the second.
    last = std::move(fd).error();
  }
  return std::move(*last);
}

}  // namespace torvelle::imap
