// ImapStream: the byte stream under an IMAP client, plain TCP or TLS over TCP, behind one
// interface so that every protocol operation works on both alike.
// Every wait of a socket stream (connect, handshake, read, write) goes through wait_fd (lib/fd_wait.h)
// with the stream's deadline and stop token: a deadline that passes ends the wait with the Io
// error "TimedOut", a stop request with "Interrupted". A stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "runtime/deadline.h"
#include "lib/fd_wait.h"

namespace torvelle::imap {

// The errors of a wait that did not end in readiness.
AppError timed_out_error();
AppError interrupted_error();
bool is_interrupted_error(const AppError& e);

class ImapStream {
 public:
  virtual ~ImapStream() = default;
  // Reads at most `n` bytes into `buf`, waiting until some arrive; 0 means the peer closed the
  // stream. Errors are Io (socket, time-out, stop) or Tls (record layer).
  virtual Result<std::size_t> read_some(char* buf, std::size_t n) = 0;
  // Writes every byte or fails.
  virtual Status write_all(std::string_view bytes) = 0;
  // The deadline of every later wait (streams without waits ignore it).
  virtual void set_deadline(const runtime::Deadline&) {}
};

// A connected TCP socket (non-blocking underneath), closed when the object dies.
class TcpStream final : public ImapStream {
 public:
  TcpStream(int fd, runtime::Deadline deadline, std::stop_token stop);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Result<std::size_t> read_some(char* buf, std::size_t n) override;
  Status write_all(std::string_view bytes) override;
  void set_deadline(const runtime::Deadline& deadline) override { deadline_ = deadline; }

  int fd() const { return fd_; }
  // Waits for the socket under the stream's deadline and stop token.
  Status wait(FdEvent event) const;

 private:
  int fd_;
  runtime::Deadline deadline_;
  std::stop_token stop_;
};

// Opens a TCP connection: resolves `host` and tries the addresses in the resolver's order; the
// first that connects wins. No address: Io "could not resolve to any address"; all fail: the
// last address's Io error. The lookup runs as an abandonable blocking call, so the deadline and
// the stop end even a lookup that hangs. The stream keeps `deadline` and `stop` for its waits.
Result<std::unique_ptr<TcpStream>> tcp_connect(const std::string& host, std::uint16_t port,
                                               const runtime::Deadline& deadline, std::stop_token stop);

// Runs the TLS client handshake over `tcp` for `server_name`: TLS 1.2 or newer, the system's
// trusted roots, the certificate checked against the name (or against the address for an IP
// literal), SNI for names only, no way to accept a bad certificate. Failures are Tls errors
// (a time-out or stop during the handshake stays the Io error of the wait).
// Shared with the ManageSieve client, which upgrades its own connection with it.
Result<std::unique_ptr<ImapStream>> imap_tls_connect(std::string_view server_name,
                                                     std::unique_ptr<TcpStream> tcp);

}  // namespace torvelle::imap
