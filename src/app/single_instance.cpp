/*
 * Lets one process own a lock file and a Unix socket, and lets later starts pass it their command
 * line. acquire() tries the lock without waiting: the winner binds the socket and gets a guard
 * object, a loser goes through hand_over() and sends one message. After listen(), a thread in
 * serve() takes connections one at a time, confirms each whole message and calls the handler on
 * that same thread. The destructor wakes and joins the thread before it closes the socket and,
 * last, the lock.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "i18n/i18n.h"
#include "lib/unicode.h"

namespace torvelle::app {
namespace {

constexpr const char* kLockName = "pl.velmora.quillmar.lock";
constexpr const char* kSocketName = "pl.velmora.quillmar.sock";
constexpr std::size_t kMaxMessage = 256 * 1024;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string p = path.string();
  // A path that fills sun_path exactly is refused too, so that a zero byte from the memset is left
  // to end it.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size());
  return true;
}

bool write_all(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // send() may take only part of the data; with MSG_NOSIGNAL a closed peer gives an error
    // instead of a SIGPIPE.
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The second start's side: the message is the working directory and each argument, each
// followed by a NUL byte; the first instance answers one byte once it has taken it.
Status hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                 const std::string& cwd) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return AppError::io("InvalidInput", "socket path too long");
  std::string msg = cwd + '\0';
  for (const auto& a : args) msg += a + '\0';
  // The first instance may hold the lock a moment before it listens.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt uses a new socket; 100 attempts with 50 ms pauses make about five seconds.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return AppError::io_errno(errno, "socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Closing the sending side marks the end of the message: serve() reads until recv() returns
      // 0 and confirms only then.
      bool ok = write_all(fd, msg) && ::shutdown(fd, SHUT_WR) == 0;
      char ack = 0;
      pollfd p{fd, POLLIN, 0};
      ok = ok && ::poll(&p, 1, 5000) == 1 && ::recv(fd, &ack, 1, 0) == 1;
      ::close(fd);
      if (ok) return {};
      return AppError::io("TimedOut", i18n::tr("działający program nie odpowiedział",
                                               "the running instance did not answer"));
    }
    ::close(fd);
    ::usleep(50'000);
  }
  return AppError::io("ConnectionRefused",
                      i18n::tr("działający program nie odpowiedział", "the running instance did not answer"));
}

}  // namespace

std::filesystem::path single_instance_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return run;
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec) / ("torvelle-" + std::to_string(::getuid()));
  return dir;
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::filesystem::path& dir,
                                                        const std::vector<std::string>& args, const std::string& cwd,
                                                        std::unique_ptr<SingleInstance>* guard) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return AppError::io_errno(errno, dir.string());
  auto lock_path = dir / kLockName;
  auto socket_path = dir / kSocketName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return AppError::io_errno(errno, lock_path.string());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return AppError::io_errno(err, lock_path.string());
    TV_TRY(hand_over(socket_path, args, cwd));
    return Outcome::HandedOver;
  }
  // We hold the lock, so a socket file left behind belongs to a dead instance.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) {
    ::close(lock_fd);
    return AppError::io("InvalidInput", "socket path too long");
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return AppError::io_errno(err, socket_path.string());
  }
  guard->reset(new SingleInstance(lock_fd, fd, socket_path));
  return Outcome::First;
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  // Without the pipe both ends stay -1, serve() polls the listening socket alone and the
  // destructor's shutdown() has to wake it.
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
}

// The thread is joined before the descriptors it uses are closed. The lock goes last: released
// before the unlink, it would let a new instance bind the same path and then lose its socket file
// here.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    char c = 'q';
    if (::write(wake_fd_[1], &c, 1) < 0) {
      // The thread still ends when the socket closes below.
    }
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
  }
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_fd_)
    if (fd >= 0) ::close(fd);
  ::close(lock_fd_);
}

void SingleInstance::listen(Handler handler) {
  // Stored before the thread starts, so serve() can read it without a lock. Call listen() once:
  // assigning to a std::thread that is still joinable ends the process.
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    int n = ::poll(fds, wake_fd_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first so that shutting down goes before waiting connections; with one polled entry
    // this revents stays 0.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) return;
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::string msg;
    char buf[4096];
    bool complete = false;
    // The message counts as whole only when the sender closes its side before 262,144 bytes have
    // come. At that size, on an error or after five silent seconds it is dropped without an
    // answer.
    while (msg.size() < kMaxMessage) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) break;
      ssize_t r = ::recv(conn, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        complete = r == 0;
        break;
      }
      msg.append(buf, static_cast<std::size_t>(r));
    }
    if (complete) {
      char ack = 'k';
      ::send(conn, &ack, 1, MSG_NOSIGNAL);
    }
    ::close(conn);
    if (!complete) continue;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "/home\0-a\0" gives "/home" and "-a": the first part is the working directory, the rest are
    // arguments. An empty argument is kept as an empty part, and bytes after the last NUL are
    // ignored.
    for (std::size_t i = 0; i < msg.size(); ++i) {
      if (msg[i] == '\0') {
        parts.emplace_back(msg, start, i - start);
        start = i + 1;
      }
    }
    if (parts.empty()) continue;
    std::string cwd = parts.front();
    parts.erase(parts.begin());
    if (handler_) handler_(std::move(parts), std::move(cwd));
  }
}

std::optional<std::string> installed_version(const std::filesystem::path& exe_dir) {
  std::ifstream in(exe_dir / "torvelle.version", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  std::string_view v = unicode::trim(text);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

void single_instance_handler(Shell& shell, const std::string& own_version, const std::filesystem::path& exe_dir) {
  // Read anew for each call, since the file can change while the program runs. Any difference
  // restarts, an older version included; without a readable version the window is shown.
  auto installed = installed_version(exe_dir);
  if (installed && *installed != own_version) {
    shell.request_restart();
    return;
  }
  shell.show_main();
}

}  // namespace torvelle::app
