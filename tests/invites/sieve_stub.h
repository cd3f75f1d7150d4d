// A scripted ManageSieve peer for the tests: one connection on 127.0.0.1, served by a function
// that reads the client's lines and writes bytes, for the edges a real server never shows.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace torvelle::invites {

// One connection served by a function that reads lines and writes bytes.
class StubServer {
 public:
  class Peer {
   public:
    explicit Peer(int fd) : fd_(fd) {}
    void send(std::string_view bytes) { (void)::write(fd_, bytes.data(), bytes.size()); }
    // The next line without CR LF; empty at the end of the stream.
    std::string line() {
      for (;;) {
        auto at = buf_.find("\r\n");
        if (at != std::string::npos) {
          std::string l = buf_.substr(0, at);
          buf_.erase(0, at + 2);
          lines.push_back(l);
          return l;
        }
        char chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return {};
        buf_.append(chunk, static_cast<std::size_t>(n));
      }
    }
    std::string bytes(std::size_t n) {
      while (buf_.size() < n) {
        char chunk[4096];
        ssize_t r = ::read(fd_, chunk, sizeof chunk);
        if (r <= 0) break;
        buf_.append(chunk, static_cast<std::size_t>(r));
      }
      std::string out = buf_.substr(0, n);
      buf_.erase(0, n);
      return out;
    }
    std::vector<std::string> lines;

   private:
    int fd_;
    std::string buf_;
  };

  explicit StubServer(std::function<void(Peer&)> serve) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      Peer peer(fd);
      serve(peer);
      seen_ = peer.lines;
      ::close(fd);
    });
  }
  ~StubServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // The client's lines, once the connection has ended (call after the client returned).
  std::vector<std::string> seen() {
    thread_.join();
    thread_ = std::thread([] {});
    return seen_;
  }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::string> seen_;
};

}  // namespace torvelle::invites
