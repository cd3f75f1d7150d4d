#include "attachment_text/extractor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>

#include "lib/unicode.h"

extern char** environ;

namespace torvelle::attachment_text {

namespace {

constexpr std::string_view kExtractSwitch = "--quillmar-extract-text";
constexpr std::string_view kExtractorName = "torvelle-extract";

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes the whole document, then closes the pipe so that the child sees the end of its input.
// A child that has already ended breaks the pipe: SIGPIPE is blocked in this thread, so the
// write fails with EPIPE instead of ending the process.
void write_all(int fd, const std::string& data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A SIGPIPE raised for this thread stays pending on it and is dropped when the thread ends.
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads the child's output (at most kMaxChildOutput bytes; at that size the pipe is closed, which
// ends a child that writes on) and waits for its end without sleeping: poll() wakes on its output
// and on its pidfd, so a document is done as soon as its child is. A child still running at the
// time limit is killed. `ok` is set for a child that ended by itself with code 0.
std::string wait_for_child(pid_t pid, int out_fd, std::chrono::milliseconds limit, bool& ok) {
  ok = false;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[64 * 1024];
  bool exited = false;
  int status = 0;
  auto read_some = [&] {
    while (true) {
      const ssize_t n = ::read(out_fd, buf, std::min(sizeof buf, kMaxChildOutput - out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() >= kMaxChildOutput) close_fd(out_fd);
      } else if (n == 0 || errno != EAGAIN) {
        close_fd(out_fd);
      }
      return;
    }
  };
  while (true) {
    if (!exited && pidfd < 0) {
      // Without a pidfd (an old kernel) the end is seen by waitpid between short waits.
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) exited = true;
    }
    if (exited && out_fd < 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    const bool watch_pidfd = pidfd >= 0 && !exited;
    if (watch_pidfd) fds[count++] = {pidfd, POLLIN, 0};
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (pidfd < 0 && !exited) wait_ms = std::min<decltype(wait_ms)>(wait_ms, 1);
    if (exited) wait_ms = 0;  // the child is gone: take what the pipe holds, not what a grandchild may add
    const int r = ::poll(fds, count, static_cast<int>(wait_ms));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      if (exited) break;
      continue;
    }
    if (out_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) read_some();
    if (watch_pidfd && (fds[count - 1].revents & POLLIN)) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
      if (w < 0 && errno != EINTR) {
        exited = true;  // reaped elsewhere: its code is unknown, so it gives no text
        status = -1;
      }
    }
  }
  if (exited) {
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    ::kill(pid, SIGKILL);
    reap(pid, status);
  }
  close_fd(out_fd);
  if (pidfd >= 0) ::close(pidfd);
  return out;
}

bool executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// One document in one child; none on any failure.
std::optional<std::string> extract_in_child(const std::filesystem::path& exe, const ExtractItem& item,
                                            std::chrono::milliseconds limit) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process reaches the child: no database, socket or listener.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = exe.string();
  const std::string sw(kExtractSwitch);
  const std::string word(document_kind_word(item.kind));
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(sw.c_str()), const_cast<char*>(word.c_str()),
                  nullptr};
  // Only this end: the child's standard output stays blocking.
  (void)::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  if (spawned != 0) {
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    return std::nullopt;
  }

  std::thread writer(write_all, in_pipe[1], std::cref(item.data));
  bool ok = false;
  std::string output = wait_for_child(pid, out_pipe[0], limit, ok);
  writer.join();
  if (!ok) return std::nullopt;
  return normalize_extracted_text(unicode::to_valid_utf8(output));
}

std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_override;

}  // namespace

void set_default_extractor_executable(std::filesystem::path path) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(path);
}

std::optional<std::filesystem::path> default_extractor_executable() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_override) return g_override;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto beside = self.parent_path() / kExtractorName;
  if (executable_file(beside)) return beside;
  return self;
}

std::vector<AttachmentText> run_text_extractor(std::vector<ExtractItem> items, const ExtractorOptions& options) {
  std::vector<AttachmentText> out;
  std::optional<std::filesystem::path> exe;
  bool exe_looked_up = false;
  for (ExtractItem& item : items) {
    std::optional<std::string> text;
    if (item.kind == DocumentKind::Text) {
      text = extract_document_text(DocumentKind::Text, std::span(reinterpret_cast<const std::uint8_t*>(item.data.data()),
                                                                 item.data.size()));
    } else {
      if (!exe_looked_up) {
        exe = options.executable ? options.executable : default_extractor_executable();
        exe_looked_up = true;
      }
      if (exe) text = extract_in_child(*exe, item, options.time_limit);
    }
    if (text) out.push_back({std::move(item.name), std::move(*text)});
    std::string().swap(item.data);
  }
  return out;
}

}  // namespace torvelle::attachment_text
