// ImapStream: the byte stream under an IMAP client, plain TCP or TLS over TCP, behind one
// interface so that every protocol operation works on both alike.
// Every wait of a stream (connect, handshake, read, write) is a poll on its socket together with
// the stream's ImapInterrupt, so a deadline watcher or a stop request on another thread ends the
// wait at once with the "Interrupted" Io error. A stream is used by one thread at a time; only
// ImapInterrupt::trigger may be called from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::imap {

// Wakes the waits of the streams that share it. Stays triggered until the reason is cleared.
class ImapInterrupt {
 public:
  static constexpr unsigned kDeadline = 1;  // the connection attempt's deadline passed
  static constexpr unsigned kStop = 2;      // the owning task was asked to stop

  ImapInterrupt();
  ~ImapInterrupt();
  ImapInterrupt(const ImapInterrupt&) = delete;
  ImapInterrupt& operator=(const ImapInterrupt&) = delete;

  void trigger(unsigned reason);
  void clear(unsigned reason);
  unsigned reasons() const;
  // Readable while any reason is set; -1 when the descriptor could not be created.
  int fd() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  unsigned reasons_ = 0;
  int fd_ = -1;
};

// The error of a wait ended by the interrupt (an Io error of kind "Interrupted").
AppError interrupted_error();
bool is_interrupted_error(const AppError& e);

class ImapStream {
 public:
  virtual ~ImapStream() = default;
  // Reads at most `n` bytes into `buf`, waiting until some arrive; 0 means the peer closed the
  // stream. Errors are Io (socket) or Tls (record layer).
  virtual Result<std::size_t> read_some(char* buf, std::size_t n) = 0;
  // Writes every byte or fails.
  virtual Status write_all(std::string_view bytes) = 0;
};

// A connected TCP socket (non-blocking underneath), closed when the object dies.
class TcpStream final : public ImapStream {
 public:
  TcpStream(int fd, std::shared_ptr<ImapInterrupt> interrupt);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Result<std::size_t> read_some(char* buf, std::size_t n) override;
  Status write_all(std::string_view bytes) override;

  int fd() const { return fd_; }
  const std::shared_ptr<ImapInterrupt>& interrupt() const { return interrupt_; }

 private:
  int fd_;
  std::shared_ptr<ImapInterrupt> interrupt_;
};

// Waits until `fd` is ready for `events` (poll flags) or the interrupt fires.
Status wait_fd(int fd, short events, const ImapInterrupt* interrupt);

// Opens a TCP connection: resolves `host` (an address literal is used as is) and tries the
// addresses in the resolver's order; the first that connects wins. No address: Io "could not
// resolve to any address"; all fail: the last address's Io error. The name lookup runs on a
// helper thread whose late answer is dropped, so an interrupt ends even a stuck lookup.
Result<std::unique_ptr<TcpStream>> tcp_connect(const std::string& host, std::uint16_t port,
                                               std::shared_ptr<ImapInterrupt> interrupt);

// Runs the TLS client handshake over `tcp` for `server_name`: TLS 1.2 or newer, the system's
// trusted roots, the certificate checked against the name (or against the address for an IP
// literal), SNI for names only, no way to accept a bad certificate. Failures are Tls errors.
// Shared with the ManageSieve client, which upgrades its own connection with it.
Result<std::unique_ptr<ImapStream>> imap_tls_connect(std::string_view server_name,
                                                     std::unique_ptr<TcpStream> tcp);

}  // namespace torvelle::imap
