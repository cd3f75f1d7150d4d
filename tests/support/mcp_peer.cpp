/*
 * Sends raw HTTP/1.1 over a loopback socket and takes the responses apart by hand. mcp_post builds
 * one request, connects, sends it and reads the answer; RawClient can also be used alone for
 * several exchanges on one connection, where pending_ carries bytes that came after one response
 * into the next read_response. Connection failures and passed deadlines give an empty response or
 * false instead of an exception.
 */
#include "support/mcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace torvelle::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::optional<std::string> RawResponse::header(std::string_view name) const {
  // Sizes are compared first, since strncasecmp over the length of "Content" would also accept
  // "Content-Length". The first of several equal names wins.
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// The temporary client closes its socket on return, so this only probes.
bool RawClient::connects(std::uint16_t port) { return RawClient(port).connected(); }

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

RawResponse RawClient::read_response(std::chrono::milliseconds limit) {
  RawResponse r;
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string data = std::move(pending_);
  pending_.clear();
  std::size_t head_end = std::string::npos;
  std::optional<std::size_t> length;
  bool closed = false;
  for (;;) {
    // Parsing comes before reading, because the bytes left from the last call may already hold a
    // whole response.
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends before 12, hence the minimum
        // length.
        if (status_line.size() >= 12) r.status = std::atoi(status_line.c_str() + 9);
        while (line_end != std::string::npos) {
          const std::size_t start = line_end + 2;
          line_end = head.find("\r\n", start);
          const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          r.headers.emplace_back(line.substr(0, colon), value);
        }
        if (auto cl = r.header("Content-Length")) length = std::strtoull(cl->c_str(), nullptr, 10);
      }
    }
    if (head_end != std::string::npos) {
      // The 4 is the CR LF CR LF that ends the headers: 150 bytes with head_end at 100 leave 46 of
      // body.
      const std::size_t have = data.size() - head_end - 4;
      if (length && have >= *length) {
        r.body = data.substr(head_end + 4, *length);
        pending_ = data.substr(head_end + 4 + *length);
        return r;
      }
      // Without a Content-Length the body runs to the end of the connection; a body cut short is
      // returned as far as it came.
      if (closed) {
        r.body = data.substr(head_end + 4);
        return r;
      }
    } else if (closed) {
      // Status 0 marks a connection that ended before its headers were complete.
      r.status = 0;
      return r;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return RawResponse{};
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top of the loop, where the deadline
    // decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
    } else {
      data.append(buf, static_cast<std::size_t>(n));
    }
  }
}

bool RawClient::closed_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // An error such as a reset counts as closed too. Data that arrives before that is dropped, so
    // call this after the last response has been read.
    if (n <= 0) return true;
  }
}

RawResponse mcp_post(std::uint16_t port, std::string_view token, std::string_view body,
                     std::string_view extra_headers) {
  RawClient c(port);
  if (!c.connected()) return {};
  std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + std::string(token) + "\r\n";
  req += "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
  // Each extra header must bring its own CR LF, since Content-Length follows directly.
  req += extra_headers;
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  req += body;
  if (!c.send(req)) return {};
  return c.read_response();
}

}  // namespace torvelle::test
