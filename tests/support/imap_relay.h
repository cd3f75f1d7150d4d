// ImapRelay: a TCP relay on 127.0.0.1 in front of a plain-text IMAP server (the Dovecot fixture's
// plain port) that passes every byte both ways unchanged and can hold a client at a chosen
// command, the way a server that stops answering would. The relay reads the client's side as
// IMAP: lines, with the literals ("{n}" and "{n+}") that a line announces passed through as data,
// so a message body never counts as a command.
// One hold is armed at a time and catches the first matching command of any connection from then
// on: Before keeps that command from the server; After lets it (with its literals) through and
// keeps the client's next command instead. A held connection keeps passing the server's bytes to
// the client and ends when either side closes; release() lets it go on. Tests use it with STARTTLS
// left alone (an upgraded session would be opaque to it).
// The relay runs its own threads (one listener, one per connection); every member may be called
// from any thread. The destructor closes every connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace torvelle::test {

enum class HoldPoint { Before, After };

struct HoldRule {
  // The command as written after the tag, ASCII case ignored: "APPEND", "UID STORE".
  std::string command;
  // Text the command line must hold as well (e.g. the mailbox), "" for any.
  std::string contains;
  HoldPoint at = HoldPoint::Before;
};

class ImapRelay {
 public:
  // Listens on a port of the kernel's choice and forwards to 127.0.0.1:upstream_port. Throws
  // std::runtime_error when it cannot listen.
  explicit ImapRelay(std::uint16_t upstream_port);
  ~ImapRelay();
  ImapRelay(const ImapRelay&) = delete;
  ImapRelay& operator=(const ImapRelay&) = delete;

  std::uint16_t port() const { return port_; }

  // Arms the hold (replacing one not yet caught).
  void hold(HoldRule rule);
  // Waits in real time until a connection is held; false after `timeout`.
  bool wait_held(std::chrono::milliseconds timeout);
  // Lets the held connection go on and disarms the hold.
  void release();
  // The next command line (of any connection) that holds `from` reaches the server with the first
  // `from` replaced by `to`: a server that answers other than it was asked, such as one leaving a
  // message out of a FETCH. Once; the client's line is listed in commands() as it was sent.
  void rewrite_once(std::string from, std::string to);
  // The client's command lines so far, all connections, in the order they reached the relay,
  // without their line ends and literals (a held command is listed once it is caught).
  std::vector<std::string> commands() const;

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<HoldRule> rule;
    std::optional<std::pair<std::string, std::string>> rewrite;
    bool held = false;
    std::uint64_t release_count = 0;
    bool stopping = false;
    std::vector<std::string> commands;
  };
  void accept_loop();
  static void pump(std::shared_ptr<Shared> shared, int client, int upstream, int stop_fd);

  std::uint16_t upstream_port_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::shared_ptr<Shared> shared_;
  std::thread acceptor_;
  std::mutex threads_m_;
  std::vector<std::thread> connections_;
};

}  // namespace torvelle::test
