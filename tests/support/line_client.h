// LineClient: a blocking, line-oriented TCP client for tests that speak a protocol by hand
// (IMAP, SMTP, ManageSieve) to a server on 127.0.0.1, in plain text or over TLS. The TLS side
// uses OpenSSL with certificate and host-name checks on, like the program itself: trust comes
// from a given CA file or, when none is given, from OpenSSL's default paths (which honour
// SSL_CERT_FILE). Every read waits at most the timeout given at connect. One thread at a time.
// Also: free_tcp_port() and ScopedEnv, small helpers the fixtures share.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace torvelle::test {

// `count` distinct ports on 127.0.0.1 that were free a moment ago (the kernel's choice for
// port 0, all held at once so none repeats). Another process may take one before it is used;
// servers that bind them retry on "address in use".
Result<std::vector<std::uint16_t>> free_tcp_ports(std::size_t count);

class LineClient {
 public:
  static Result<LineClient> connect(std::uint16_t port,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  LineClient(LineClient&& other) noexcept;
  LineClient& operator=(LineClient&& other) noexcept;
  ~LineClient();

  // Runs the TLS client handshake on the connection (right after connect for implicit TLS, or
  // after the server agreed to STARTTLS). `server_name` is sent as SNI and checked against the
  // certificate (an IP literal is checked as an IP address).
  Status start_tls(const std::string& server_name, const std::filesystem::path& ca_file = {});
  bool tls() const { return ssl_ != nullptr; }

  Status send(std::string_view data);
  Status send_line(std::string_view line) { return send(std::string(line) + "\r\n"); }
  // One line without its CR LF. Fails on timeout or when the peer closes the connection.
  Result<std::string> read_line();
  // Lines up to and including the first that starts with `tag` and a space (IMAP completion).
  Result<std::vector<std::string>> read_until_tagged(std::string_view tag);
  // Sends "<tag> <command>" and reads up to its completion.
  Result<std::vector<std::string>> command(std::string_view tag, std::string_view command);
  // True when the peer has closed the connection (reads return end of file within `wait`).
  bool closed_by_peer(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  void close();

 private:
  LineClient() = default;
  Result<std::size_t> read_some(char* buf, std::size_t len);

  int fd_ = -1;
  std::chrono::milliseconds timeout_{0};
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// Sets an environment variable for the object's lifetime and then restores the old value.
// The environment is process-wide: use it in tests that do not run threads reading it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace torvelle::test
