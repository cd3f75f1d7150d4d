/*
 * Accepts clients on loopback, opens one server connection for each and gives the pair a thread
 * that copies bytes both ways. Server bytes go through at once, while client bytes collect in a
 * buffer and leave it line by line, so that a command can be listed, altered or held first. Tests
 * steer this from other threads through Shared, under its mutex: pump takes the armed rule or
 * rewrite out of it and reports a catch back. One byte in the stop pipe, which nobody reads, ends
 * the listener and the pumps.
 */
#include "support/imap_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace torvelle::test {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the test
    // program.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the words after the tag begin with `command` (case ignored) as whole words.
bool command_is(std::string_view line, std::string_view command) {
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view rest = line.substr(sp + 1);
  if (rest.size() < command.size()) return false;
  for (std::size_t i = 0; i < command.size(); ++i)
    if (lower(rest[i]) != lower(command[i])) return false;
  // The command must end here or at a space: for "uid store", "a1 UID STORE 5" matches and "a1 UID
  // STOREX" does not.
  return rest.size() == command.size() || rest[command.size()] == ' ';
}

// The size of the literal a line announces at its end ("{n}" or "{n+}"), if any.
std::optional<std::size_t> literal_at_end(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '+') line.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < line.size() && line[line.size() - 1 - digits] >= '0' && line[line.size() - 1 - digits] <= '9')
    ++digits;
  // For "a APPEND x {12+}" the "}" and "+" are gone, two digits are counted and the character
  // before them is "{", so the result is 12. The size test keeps that index from wrapping when the
  // line is all digits, and the limit of 12 digits keeps stoull from throwing.
  if (digits == 0 || digits >= line.size() || line[line.size() - 1 - digits] != '{' || digits > 12) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(std::string(line.substr(line.size() - digits))));
}

}  // namespace

ImapRelay::ImapRelay(std::uint16_t upstream_port) : upstream_port_(upstream_port), shared_(std::make_shared<Shared>()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("relay: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("relay: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last: the thread uses the listening socket and the stop pipe, and a constructor that
  // throws must not leave a running thread behind.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ImapRelay::~ImapRelay() {
  {
    std::lock_guard lock(shared_->m);
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  // The byte stays unread, so the pipe is readable for every thread that polls it, however many
  // there are.
  char one = 1;
  (void)!::write(stop_pipe_[1], &one, 1);
  // Once the listener has ended nobody adds to connections_, so the loop below joins them all. The
  // descriptors are closed after that because the threads still poll them.
  acceptor_.join();
  {
    std::lock_guard lock(threads_m_);
    for (auto& t : connections_) t.join();
  }
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void ImapRelay::hold(HoldRule rule) {
  std::lock_guard lock(shared_->m);
  shared_->rule = std::move(rule);
}

void ImapRelay::rewrite_once(std::string from, std::string to) {
  std::lock_guard lock(shared_->m);
  shared_->rewrite.emplace(std::move(from), std::move(to));
}

bool ImapRelay::wait_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->m);
  return shared_->cv.wait_for(lock, timeout, [&] { return shared_->held; });
}

void ImapRelay::release() {
  {
    std::lock_guard lock(shared_->m);
    shared_->rule.reset();
    shared_->held = false;
    // A pump compares this count with the one it noted when it was caught, so a release cannot be
    // missed between two of its looks.
    ++shared_->release_count;
  }
  shared_->cv.notify_all();
}

std::vector<std::string> ImapRelay::commands() const {
  std::lock_guard lock(shared_->m);
  return shared_->commands;
}

void ImapRelay::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(upstream_port_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (upstream >= 0) ::close(upstream);
      ::close(client);
      continue;
    }
    std::lock_guard lock(threads_m_);
    connections_.emplace_back(pump, shared_, client, upstream, stop_pipe_[0]);
  }
}

void ImapRelay::pump(std::shared_ptr<Shared> shared, int client, int upstream, int stop_fd) {
  std::string pending;           // client bytes not yet passed on
  std::size_t literal_left = 0;  // bytes of an announced literal still to pass
  bool continuation = false;     // the next line belongs to the command before it
  bool hold_after_this = false;  // an After rule caught the current command
  bool hold_next = false;        // the next command is to be held
  bool held = false;             // this connection is held
  bool checked = false;          // the first pending line was already matched
  std::optional<std::string> replaced;  // the current line as the server is to see it
  std::uint64_t released_at = 0;

  // Passes on what may go; stops at a held command or an incomplete line.
  auto process = [&]() -> bool {
    for (;;) {
      if (held) {
        std::lock_guard lock(shared->m);
        if (shared->release_count == released_at) return true;
        held = false;
      }
      if (literal_left > 0) {
        if (pending.empty()) return true;
        // A literal may arrive in pieces: of 5 announced bytes with 2 pending, 2 go out and
        // literal_left becomes 3.
        std::size_t n = std::min(pending.size(), literal_left);
        if (!send_all(upstream, std::string_view(pending).substr(0, n))) return false;
        pending.erase(0, n);
        literal_left -= n;
        continue;
      }
      std::size_t nl = pending.find('\n');
      if (nl == std::string::npos) return true;
      std::string_view line(pending.data(), nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Lines that follow a literal are the rest of the same command and are neither listed nor
      // matched. A line released from a hold comes round again with checked set, so it is not
      // listed twice.
      if (!continuation && !checked) {
        std::lock_guard lock(shared->m);
        bool hold_now = hold_next;
        hold_next = false;
        if (!hold_now && shared->rule && command_is(line, shared->rule->command) &&
            line.find(shared->rule->contains) != std::string_view::npos) {
          hold_now = shared->rule->at == HoldPoint::Before;
          hold_after_this = !hold_now;
          // Taking the rule out under the lock means only one connection can catch it.
          shared->rule.reset();
        }
        shared->commands.emplace_back(line);
        // Done before the hold, so the altered text waits in replaced while the line is held.
        if (shared->rewrite) {
          if (std::size_t at = line.find(shared->rewrite->first); at != std::string_view::npos) {
            replaced = std::string(line);
            replaced->replace(at, shared->rewrite->first.size(), shared->rewrite->second);
            *replaced += "\r\n";
            shared->rewrite.reset();
          }
        }
        if (hold_now) {
          held = true;
          checked = true;
          // Noted under the same lock that sets held, so a release from now on makes the counts
          // differ.
          released_at = shared->release_count;
          shared->held = true;
          shared->cv.notify_all();
          continue;
        }
      }
      checked = false;
      const std::string_view out_line =
          replaced ? std::string_view(*replaced) : std::string_view(pending).substr(0, nl + 1);
      // The size comes from the line the server gets; the 2 dropped characters are the CR LF added
      // above.
      std::optional<std::size_t> literal = literal_at_end(replaced ? out_line.substr(0, out_line.size() - 2) : line);
      const bool sent = send_all(upstream, out_line);
      replaced.reset();
      if (!sent) return false;
      pending.erase(0, nl + 1);
      if (literal) {
        literal_left = *literal;
        continuation = true;
      } else {
        continuation = false;
        if (hold_after_this) {
          hold_after_this = false;
          // Reached only when the command is complete. For "a APPEND x {5}" that is after the
          // line, its 5 bytes and the closing line end, which counts as a continuation without a
          // literal.
          hold_next = true;
        }
      }
    }
  };

  char buf[65536];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // A held connection looks for its release now and then.
    int r = ::poll(fds, 3, held ? 20 : -1);
    if (r < 0 && errno != EINTR) break;
    if (fds[2].revents) break;
    if (fds[1].revents) {
      ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(client, std::string_view(buf, static_cast<std::size_t>(n)))) break;
    }
    if (fds[0].revents) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    // Also run when poll timed out, which is how a held connection notices its release.
    if (!process()) break;
  }
  ::close(client);
  ::close(upstream);
}

}  // namespace torvelle::test
