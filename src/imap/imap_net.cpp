// Plain TCP for the IMAP client: the interrupt, interruptible waits, the socket stream, name
// lookup on a helper thread and the connection attempts in resolver order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "imap/imap_resolve.h"
#include "imap/imap_stream.h"

namespace torvelle::imap {

// ---- interrupt ----

ImapInterrupt::ImapInterrupt() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ImapInterrupt::~ImapInterrupt() {
  if (fd_ >= 0) ::close(fd_);
}

void ImapInterrupt::trigger(unsigned reason) {
  std::lock_guard lock(mutex_);
  bool was_set = reasons_ != 0;
  reasons_ |= reason;
  if (!was_set && reasons_ != 0 && fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
}

void ImapInterrupt::clear(unsigned reason) {
  std::lock_guard lock(mutex_);
  bool was_set = reasons_ != 0;
  reasons_ &= ~reason;
  if (was_set && reasons_ == 0 && fd_ >= 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
  }
}

unsigned ImapInterrupt::reasons() const {
  std::lock_guard lock(mutex_);
  return reasons_;
}

AppError interrupted_error() { return AppError::io("Interrupted", "operation interrupted"); }

bool is_interrupted_error(const AppError& e) {
  return e.kind() == ErrorKind::Io && e.detail() == "Interrupted";
}

Status wait_fd(int fd, short events, const ImapInterrupt* interrupt) {
  pollfd fds[2] = {{fd, events, 0}, {interrupt ? interrupt->fd() : -1, POLLIN, 0}};
  for (;;) {
    if (interrupt && interrupt->reasons() != 0) return interrupted_error();
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno, "poll");
    }
    if (fds[1].revents & POLLIN) return interrupted_error();
    // Errors and hang-ups count as ready: the next read or write reports them.
    if (fds[0].revents != 0) return {};
  }
}

// ---- TCP stream ----

TcpStream::TcpStream(int fd, std::shared_ptr<ImapInterrupt> interrupt)
    : fd_(fd), interrupt_(std::move(interrupt)) {}

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> TcpStream::read_some(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return AppError::io_errno(errno);
    TV_TRY(wait_fd(fd_, POLLIN, interrupt_.get()));
  }
}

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
    TV_TRY(wait_fd(fd_, POLLOUT, interrupt_.get()));
  }
  return {};
}

// ---- name lookup ----

namespace {

std::mutex g_resolver_mutex;
ImapResolver g_resolver;  // empty: the system resolver

struct LookupJob {
  std::mutex mutex;
  std::optional<Result<std::vector<ResolvedAddress>>> result;
  int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~LookupJob() {
    if (done_fd >= 0) ::close(done_fd);
  }
};

// getaddrinfo cannot be cancelled, so it runs on a detached thread. The caller waits for either
// its answer or the interrupt; on an interrupt the caller leaves and the thread's answer, when it
// finally comes, is dropped with the last reference to the job.
Result<std::vector<ResolvedAddress>> resolve_interruptible(const std::string& host, std::uint16_t port,
                                                           const ImapInterrupt* interrupt) {
  auto job = std::make_shared<LookupJob>();
  if (job->done_fd < 0) return AppError::io_errno(errno, "eventfd");
  ImapResolver resolver = current_resolver();
  try {
    std::thread([job, resolver = std::move(resolver), host, port] {
      auto r = resolver(host, port);
      {
        std::lock_guard lock(job->mutex);
        job->result.emplace(std::move(r));
      }
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(job->done_fd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return AppError::io("Other", std::string("could not start the name lookup: ") + e.what());
  }
  for (;;) {
    TV_TRY(wait_fd(job->done_fd, POLLIN, interrupt));
    std::lock_guard lock(job->mutex);
    if (job->result) return std::move(*job->result);
  }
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
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc == EAI_NONAME || rc == EAI_NODATA) return std::vector<ResolvedAddress>{};
  if (rc != 0) {
    std::string text = "failed to lookup address information: ";
    text += rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return AppError::io("Uncategorized", std::move(text));
  }
  std::vector<ResolvedAddress> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress a;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

ImapResolver current_resolver() {
  std::lock_guard lock(g_resolver_mutex);
  if (g_resolver) return g_resolver;
  return &system_resolve;
}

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

Result<int> connect_one(const ResolvedAddress& a, const ImapInterrupt* interrupt) {
  int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return AppError::io_errno(errno);
  auto fail = [fd](AppError e) -> Result<int> {
    ::close(fd);
    return e;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) return fail(AppError::io_errno(errno));
  if (auto w = wait_fd(fd, POLLOUT, interrupt); !w) return fail(w.error());
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(AppError::io_errno(errno));
  if (err != 0) return fail(AppError::io_errno(err));
  return fd;
}

}  // namespace

Result<std::unique_ptr<TcpStream>> tcp_connect(const std::string& host, std::uint16_t port,
                                               std::shared_ptr<ImapInterrupt> interrupt) {
  std::vector<ResolvedAddress> addresses;
  ResolvedAddress literal;
  bool use_resolver = true;
  {
    std::lock_guard lock(g_resolver_mutex);
    use_resolver = static_cast<bool>(g_resolver);
  }
  // An address literal needs no lookup (unless a test resolver stands in for the system's).
  if (!use_resolver && address_from_literal(host, port, literal)) {
    addresses.push_back(literal);
  } else {
    addresses = TV_TRY(resolve_interruptible(host, port, interrupt.get()));
  }
  if (addresses.empty()) return AppError::io("InvalidInput", "could not resolve to any address");
  std::optional<AppError> last;
  for (const auto& a : addresses) {
    auto fd = connect_one(a, interrupt.get());
    if (fd) return std::make_unique<TcpStream>(*fd, std::move(interrupt));
    if (is_interrupted_error(fd.error())) return std::move(fd).error();
    last = std::move(fd).error();
  }
  return std::move(*last);
}

}  // namespace torvelle::imap
