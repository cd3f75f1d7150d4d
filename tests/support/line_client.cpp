/*
 * Opens a loopback TCP connection with socket timeouts, can put OpenSSL on top of it, and cuts the
 * incoming bytes into CR LF lines. A command goes out through send_line and send, and its answer
 * comes back through read_until_tagged, read_line and read_some; send and read_some choose between
 * the plain socket and TLS by whether ssl_ is set. Bytes beyond the current line wait in buffer_,
 * which start_tls and closed_by_peer also look at. The port finder and the environment guard stand
 * apart from the client.
 */
#include "support/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace torvelle::test {
namespace {

std::string openssl_errors(std::string_view what) {
  std::string text(what);
  // Takes the errors off OpenSSL's queue, so none is left to be reported with a later failure.
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 microseconds. To the kernel a timeout of zero means no limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool is_ip_literal(const std::string& name) {
  in6_addr buf{};
  return inet_pton(AF_INET, name.c_str(), &buf) == 1 || inet_pton(AF_INET6, name.c_str(), &buf) == 1;
}

}  // namespace

Result<std::vector<std::uint16_t>> free_tcp_ports(std::size_t count) {
  std::vector<int> fds;
  std::vector<std::uint16_t> ports;
  auto close_all = [&] {
    for (int fd : fds) ::close(fd);
  };
  while (ports.size() < count) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      // Saved first, because close() may overwrite errno.
      int err = errno;
      close_all();
      return AppError::io_errno(err, "socket");
    }
    fds.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      int err = errno;
      close_all();
      return AppError::io_errno(err, "bind 127.0.0.1:0");
    }
    ports.push_back(ntohs(addr.sin_port));
  }
  close_all();
  return ports;
}

Result<LineClient> LineClient::connect(std::uint16_t port, std::chrono::milliseconds timeout) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return AppError::io_errno(errno, "socket");
  // Set before connecting, since on Linux the send timeout also limits connect().
  set_timeouts(fd, timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return AppError::io_errno(err, "connect 127.0.0.1:" + std::to_string(port));
  }
  LineClient c;
  c.fd_ = fd;
  c.timeout_ = timeout;
  return c;
}

// Empties the source's handles, so its destructor has nothing to free and each handle keeps a
// single owner.
LineClient::LineClient(LineClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      ctx_(std::exchange(other.ctx_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      buffer_(std::move(other.buffer_)) {}

LineClient& LineClient::operator=(LineClient&& other) noexcept {
  // Without this check a self-move would close the connection it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    ctx_ = std::exchange(other.ctx_, nullptr);
    ssl_ = std::exchange(other.ssl_, nullptr);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

LineClient::~LineClient() { close(); }

// Frees the TLS session before the socket under it; SSL_free leaves the descriptor open because
// SSL_set_fd does not hand over ownership. The handles are reset, so a second call does nothing.
// No close_notify is sent, and buffer_ is kept, so lines already received can still be read.
void LineClient::close() {
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_ != nullptr) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status LineClient::start_tls(const std::string& server_name, const std::filesystem::path& ca_file) {
  if (fd_ < 0) return AppError::io("NotConnected", "not connected");
  if (ssl_ != nullptr) return AppError::tls("TLS is already running");
  // Bytes read before the handshake would otherwise be returned by read_line afterwards as if they
  // had come over TLS.
  if (!buffer_.empty()) return AppError::tls("plain-text data left over before the TLS handshake");
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return AppError::tls(openssl_errors("SSL_CTX_new"));
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  int loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                               : SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
  if (loaded != 1) return AppError::tls(openssl_errors("loading trusted certificates"));
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) return AppError::tls(openssl_errors("SSL_new"));
  // SNI carries host names only, so an address is checked against the certificate's IP entries and
  // not sent.
  if (is_ip_literal(server_name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, server_name.c_str());
    SSL_set1_host(ssl_, server_name.c_str());
  }
  SSL_set_fd(ssl_, fd_);
  if (SSL_connect(ssl_) != 1) {
    // Read before SSL_free; it adds the certificate reason, if there is one, to the general
    // handshake error.
    long verify = SSL_get_verify_result(ssl_);
    std::string text = openssl_errors("TLS handshake");
    if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    SSL_free(ssl_);
    ssl_ = nullptr;
    return AppError::tls(text);
  }
  return {};
}

Status LineClient::send(std::string_view data) {
  if (fd_ < 0) return AppError::io("NotConnected", "not connected");
  std::size_t done = 0;
  while (done < data.size()) {
    if (ssl_ != nullptr) {
      int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      if (n <= 0) return AppError::tls(openssl_errors("SSL_write"));
      done += static_cast<std::size_t>(n);
    } else {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return AppError::io_errno(errno, "send");
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return {};
}

Result<std::size_t> LineClient::read_some(char* buf, std::size_t len) {
  if (fd_ < 0) return AppError::io("NotConnected", "not connected");
  for (;;) {
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, buf, static_cast<int>(len));
      if (n > 0) return static_cast<std::size_t>(n);
      int err = SSL_get_error(ssl_, n);
      // The peer ended TLS in good order, which is reported as zero bytes, like end of file on a
      // plain socket.
      if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (err == SSL_ERROR_SYSCALL && errno == 0) return std::size_t{0};
      if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return AppError::io("TimedOut", "read timed out");
      }
      return AppError::tls(openssl_errors("SSL_read"));
    }
    ssize_t n = ::recv(fd_, buf, len, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return AppError::io("TimedOut", "read timed out");
    return AppError::io_errno(errno, "recv");
  }
}

Result<std::string> LineClient::read_line() {
  for (;;) {
    // Looked for in the whole buffer before reading, so a CR LF split across two reads is found,
    // and "a\r\nb\r\n" from one read gives "a" now and "b" on the next call without touching the
    // socket.
    auto nl = buffer_.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 2);
      return line;
    }
    char buf[4096];
    std::size_t n = TV_TRY(read_some(buf, sizeof buf));
    if (n == 0) {
      return AppError::io("UnexpectedEof", "connection closed by the server; unread: " + buffer_);
    }
    buffer_.append(buf, n);
  }
}

Result<std::vector<std::string>> LineClient::read_until_tagged(std::string_view tag) {
  std::vector<std::string> lines;
  // The space keeps tag "a1" from matching a line that begins with "a10".
  std::string prefix = std::string(tag) + " ";
  for (;;) {
    std::string line = TV_TRY(read_line());
    bool done = line.compare(0, prefix.size(), prefix) == 0;
    lines.push_back(std::move(line));
    if (done) return lines;
  }
}

Result<std::vector<std::string>> LineClient::command(std::string_view tag, std::string_view command) {
  TV_TRY(send_line(std::string(tag) + " " + std::string(command)));
  return read_until_tagged(tag);
}

bool LineClient::closed_by_peer(std::chrono::milliseconds wait) {
  if (fd_ < 0) return true;
  // Unread data counts as open, without a look at the socket.
  if (!buffer_.empty()) return false;
  set_timeouts(fd_, wait);
  char buf[256];
  auto n = read_some(buf, sizeof buf);
  set_timeouts(fd_, timeout_);
  // Data that came in during the look is kept for read_line.
  if (n && *n > 0) buffer_.append(buf, *n);
  if (n) return *n == 0;
  return n.error().detail() != "TimedOut";
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (const char* old = getenv(name_.c_str())) old_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was set to an empty text is restored as such; only one that was unset is
  // removed.
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace torvelle::test
