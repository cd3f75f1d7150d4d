/*
 * Plays the server end of one IMAP connection over a real loopback socket. The server binds a port
 * the kernel picks, then its thread waits for one client, wraps it in a connection object and runs
 * the script on it; the socket closes when the script returns. Line reads share a buffer, so bytes
 * beyond the current line wait for the next read. Complete lines are copied into a list guarded by
 * a mutex, which the test thread can read at any time but which is complete only after join().
 */
#include "fake_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace torvelle::test {
namespace {

constexpr int kSafetyMs = 10'000;

int listen_on_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  // Port 0 let the kernel choose, so the real number has to be asked for after the bind.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::uint16_t closed_port() {
  std::uint16_t port = 0;
  int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

// ---- connection ----

FakeConn::FakeConn(int fd, FakeImapServer& server) : fd_(fd), server_(server) {
  timeval tv{kSafetyMs / 1000, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

FakeConn::~FakeConn() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  ::close(fd_);
}

bool FakeConn::send(std::string_view bytes) {
  // One write may take only part of the bytes; the view shrinks by n until nothing is left.
  while (!bytes.empty()) {
    long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                  : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long FakeConn::raw_read(char* buf, std::size_t n) {
  if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
  return ::recv(fd_, buf, n, 0);
}

std::optional<std::string> FakeConn::read_line() {
  for (;;) {
    auto nl = pending_.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 2);
      server_.record(line);
      return line;
    }
    char buf[4096];
    long n = raw_read(buf, sizeof buf);
    // Close, error and receive timeout all end here; an unfinished line stays in pending_ and is
    // not recorded.
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string FakeConn::read_raw() {
  if (!pending_.empty()) return std::exchange(pending_, {});
  char buf[4096];
  long n = raw_read(buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string FakeConn::read_tag() {
  auto line = read_line();
  if (!line) return {};
  // Without a space find gives npos, and substr then returns the whole line.
  return line->substr(0, line->find(' '));
}

bool FakeConn::start_tls(ServerCert cert) {
  ctx_ = make_server_ctx(cert);
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  bool ok = SSL_accept(ssl_) == 1;
  // Read before SSL_free, because the name belongs to the session; a failed handshake still leaves
  // its SNI in sni_.
  if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) sni_ = name;
  if (!ok) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  return ok;
}

bool FakeConn::wait_closed() {
  drained_ += pending_.size();
  pending_.clear();
  for (;;) {
    char buf[4096];
    long n = raw_read(buf, sizeof buf);
    if (n == 0) return true;
    // On a plain socket EAGAIN is the receive timeout, so the client is still there; a reset
    // counts as closed.
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    drained_ += static_cast<std::size_t>(n);
  }
}

// ---- server ----

FakeImapServer::FakeImapServer(Script script) {
  // Listening before the thread starts means port() is valid and a client can connect as soon as
  // the constructor returns.
  listen_fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this, script = std::move(script)] {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kSafetyMs) <= 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(mutex_);
      accepted_ = true;
    }
    FakeConn conn(fd, *this);
    script(conn);
  });
}

FakeImapServer::~FakeImapServer() {
  // A client that never came: wake the accept wait.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The thread still uses listen_fd_, so it must end before the descriptor is closed.
  join();
  ::close(listen_fd_);
}

void FakeImapServer::join() {
  if (thread_.joinable()) thread_.join();
}

bool FakeImapServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::vector<std::string> FakeImapServer::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void FakeImapServer::record(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

}  // namespace torvelle::test
