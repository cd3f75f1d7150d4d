// Child processes for the real-peer fixtures: long-running servers and short helper commands.
// A server runs in a process group of its own, so stopping it takes every helper process it
// forked with it. A server started from the main thread is also told to die with the test
// program, so a crashed or killed test does not leave servers behind (the kernel ties that to
// the starting thread, hence not for servers started from other threads). Output goes to files or memory, never to
// the test's own terminal. Objects are not shared between threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace torvelle::test {

// Extra environment entries, added to (or replacing those of) the test process's environment.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { stop(); }
  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&& other) noexcept;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts argv[0] (an absolute path) with stdin from /dev/null and stdout and stderr appended to
  // `output`. With `stdout_pipe`, stdout goes to a pipe instead, read with read_stdout_line().
  static Result<ServerProcess> start(const std::vector<std::string>& argv, const EnvVars& env,
                                     const std::filesystem::path& output, bool stdout_pipe = false);

  pid_t pid() const { return pid_; }
  // False once the process has exited (it is reaped then; exit_status() tells how).
  bool running();
  // The wait status of an exited process, -1 while it runs.
  int exit_status() const { return status_; }
  // One line from the stdout pipe, without its line end; fails on timeout, end of file or exit.
  Result<std::string> read_stdout_line(std::chrono::milliseconds timeout);
  // Kills the whole process group and reaps the leader; waits briefly for the group's other
  // members to go. Safe to call twice.
  void stop();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int stdout_fd_ = -1;
  std::string stdout_buffer_;
};

struct CommandResult {
  int exit_code = -1;  // the exit code, or 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

// Runs a command to its end with `input` on its stdin and collects stdout and stderr. Fails
// only when the command cannot be started or runs past `timeout` (it is killed then); a non-zero
// exit code is for the caller to judge.
Result<CommandResult> run_command(const std::vector<std::string>& argv, std::string_view input = {},
                                  const EnvVars& env = {},
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A file's whole content, or "" when it cannot be read (for error reports).
std::string read_file_or_empty(const std::filesystem::path& path);

}  // namespace torvelle::test
