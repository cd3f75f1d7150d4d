// A scripted IMAP server on 127.0.0.1 for what a real server cannot be made to do: stay silent,
// refuse STARTTLS, inject bytes, announce LOGINDISABLED, send oversized answers. It accepts one
// connection and runs the test's script on its own thread; every line the client sends is kept.
// Every wait has a real-time safety limit of 10 s so that a broken client cannot hang a test.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_pki.h"

struct ssl_st;
using SSL = ssl_st;

namespace torvelle::test {

class FakeImapServer;

class FakeConn {
 public:
  FakeConn(int fd, FakeImapServer& server);
  ~FakeConn();
  FakeConn(const FakeConn&) = delete;
  FakeConn& operator=(const FakeConn&) = delete;

  // Sends bytes as they are (over TLS after start_tls).
  bool send(std::string_view bytes);
  // The next line from the client without its CR LF; none when the client closed.
  std::optional<std::string> read_line();
  // Whatever bytes arrive next, not split into lines (such as a TLS ClientHello).
  std::string read_raw();
  // Reads one command line and returns its tag (empty when the client closed).
  std::string read_tag();
  // Runs the server side of a TLS handshake with the chosen certificate.
  bool start_tls(ServerCert cert);
  // The server name the client sent in its handshake (empty without SNI).
  const std::string& sni() const { return sni_; }
  // True once the client has closed the connection (within the safety limit); what it sent
  // meanwhile is counted in drained().
  bool wait_closed();
  std::size_t drained() const { return drained_; }

 private:
  long raw_read(char* buf, std::size_t n);
  int fd_;
  FakeImapServer& server_;
  SSL* ssl_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string pending_;
  std::string sni_;
  std::size_t drained_ = 0;
};

class FakeImapServer {
 public:
  using Script = std::function<void(FakeConn&)>;
  explicit FakeImapServer(Script script);
  ~FakeImapServer();
  FakeImapServer(const FakeImapServer&) = delete;
  FakeImapServer& operator=(const FakeImapServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Every line received, in order.
  std::vector<std::string> lines() const;
  // Waits (with the safety limit) until the script has finished.
  void join();
  bool accepted() const;

 private:
  friend class FakeConn;
  void record(std::string line);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool accepted_ = false;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port();

}  // namespace torvelle::test
