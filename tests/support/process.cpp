#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace torvelle::test {
namespace {

using Clock = std::chrono::steady_clock;

// argv and envp are built before fork: after it only async-signal-safe calls are allowed, since
// the test program may run other threads.
struct ExecPlan {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecPlan(const std::vector<std::string>& a, const EnvVars& extra) : args(a) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& [key, value] : extra) {
        if (entry.size() > key.size() && entry.substr(0, key.size()) == key && entry[key.size()] == '=') {
          replaced = true;
          break;
        }
      }
      if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// In the child: own process group, die with the parent, wire up fds, exec. Never returns.
[[noreturn]] void exec_child(const ExecPlan& plan, pid_t parent, bool die_with_parent, int in_fd, int out_fd,
                             int err_fd) {
  setpgid(0, 0);
  if (die_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
  }
  // Restore what a test program may have changed for itself.
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
  // Close everything else the test program holds open (sockets of other fixtures included).
  close_range(3, ~0U, 0);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  _exit(127);
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Whether any process other than a zombie is still in process group `pgid`.
bool group_alive(pid_t pgid) {
  if (kill(-pgid, 0) != 0) return false;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool alive = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the parenthesised command name: state ppid pgrp ...
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      alive = true;
      break;
    }
  }
  closedir(proc);
  return alive;
}

Result<int> memfd(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return AppError::io_errno(errno, "memfd_create");
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stdout_buffer_(std::move(other.stdout_buffer_)) {}

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stdout_buffer_ = std::move(other.stdout_buffer_);
  }
  return *this;
}

Result<ServerProcess> ServerProcess::start(const std::vector<std::string>& argv, const EnvVars& env,
                                           const std::filesystem::path& output, bool stdout_pipe) {
  ExecPlan plan(argv, env);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return AppError::io_errno(errno, "/dev/null");
  int log_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    int err = errno;
    close(null_fd);
    return AppError::io_errno(err, output.string());
  }
  int pipe_fds[2] = {-1, -1};
  if (stdout_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    int err = errno;
    close(null_fd);
    close(log_fd);
    return AppError::io_errno(err, "pipe");
  }
  // The kernel sends the parent-death signal when the forking *thread* ends. A server started
  // from the main thread dies with the test program; one started from another thread must not
  // die with that thread, so it goes without (and outlives a crash of the program).
  pid_t parent = getpid();
  bool main_thread = gettid() == parent;
  pid_t pid = fork();
  if (pid == 0) exec_child(plan, parent, main_thread, null_fd, stdout_pipe ? pipe_fds[1] : log_fd, log_fd);
  int fork_err = errno;
  close(null_fd);
  close(log_fd);
  if (stdout_pipe) close(pipe_fds[1]);
  if (pid < 0) {
    if (stdout_pipe) close(pipe_fds[0]);
    return AppError::io_errno(fork_err, "fork");
  }
  // Set the group from this side too, so that stop() finds it even if the child has not run yet.
  setpgid(pid, pid);
  ServerProcess p;
  p.pid_ = pid;
  p.stdout_fd_ = stdout_pipe ? pipe_fds[0] : -1;
  return p;
}

bool ServerProcess::running() {
  if (pid_ < 0 || status_ != -1) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return r == 0;
}

Result<std::string> ServerProcess::read_stdout_line(std::chrono::milliseconds timeout) {
  if (stdout_fd_ < 0) return AppError::msg("the process has no stdout pipe");
  auto deadline = Clock::now() + timeout;
  for (;;) {
    auto nl = stdout_buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, nl);
      stdout_buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return AppError::io("TimedOut", "no line from the process in time");
    pollfd pfd{stdout_fd_, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (r < 0 && errno != EINTR) return AppError::io_errno(errno, "poll");
    if (r > 0) {
      char buf[4096];
      ssize_t n = read(stdout_fd_, buf, sizeof buf);
      if (n > 0) {
        stdout_buffer_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) return AppError::io("UnexpectedEof", "the process closed its output");
    }
    if (!running()) return AppError::io("Other", "the process exited");
  }
}

void ServerProcess::stop() {
  if (stdout_fd_ >= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
  }
  if (pid_ < 0) return;
  pid_t pgid = pid_;
  // A throwaway server keeps nothing worth a graceful shutdown, and SIGKILL to the group is
  // immediate where a polite stop of Dovecot takes about a second.
  kill(-pgid, SIGKILL);
  if (status_ == -1) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  // Processes that changed their user are killed all the same (we are root or their owner),
  // but they are reaped by init, which may take a moment.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (group_alive(pgid) && Clock::now() < deadline) {
    kill(-pgid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = -1;
}

Result<CommandResult> run_command(const std::vector<std::string>& argv, std::string_view input,
                                  const EnvVars& env, std::chrono::milliseconds timeout) {
  ExecPlan plan(argv, env);
  // memfds instead of pipes: no deadlock on large output, no SIGPIPE when the child quits early.
  auto in = memfd("stdin");
  if (!in) return in.error();
  auto out = memfd("stdout");
  auto err = memfd("stderr");
  auto close_all = [&] {
    close(*in);
    if (out) close(*out);
    if (err) close(*err);
  };
  if (!out || !err) {
    AppError e = !out ? out.error() : err.error();
    close_all();
    return e;
  }
  for (size_t done = 0; done < input.size();) {
    ssize_t n = write(*in, input.data() + done, input.size() - done);
    if (n < 0) {
      int e = errno;
      close_all();
      return AppError::io_errno(e, "memfd write");
    }
    done += static_cast<size_t>(n);
  }
  lseek(*in, 0, SEEK_SET);
  pid_t parent = getpid();
  pid_t pid = fork();
  // This thread waits for the command, so tying the command's life to it is safe.
  if (pid == 0) exec_child(plan, parent, true, *in, *out, *err);
  if (pid < 0) {
    int e = errno;
    close_all();
    return AppError::io_errno(e, "fork");
  }
  auto deadline = Clock::now() + timeout;
  int status = 0;
  bool timed_out = false;
  for (auto pause = std::chrono::microseconds(200);;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    if (Clock::now() > deadline) {
      timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  CommandResult result;
  result.exit_code = decode_status(status);
  result.out = read_all(*out);
  result.err = read_all(*err);
  close_all();
  if (timed_out) {
    return AppError::io("TimedOut", argv.front() + " did not finish in time; output: " + result.out +
                                        result.err);
  }
  return result;
}

std::string read_file_or_empty(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace torvelle::test
