/*
 * Starts the built program as a child process, talks to it over its standard streams and collects
 * its output and exit code. run_headless feeds a whole script from a file, waits for the exit and
 * then reads the output files. HeadlessSession holds two pipes instead, so a caller can choose
 * each request after seeing the last answer; its reads share buffer_, which keeps bytes that
 * arrived beyond the current line. Both ways go through child_env and spawn_child, and both send
 * standard error to a file. A session is ended in order with finish; the destructor kills a child
 * still running.
 */
#include "headless_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

extern char** environ;

namespace torvelle::test {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The environment of this process with QUILLMAR_DATA_DIR set to `data_dir`.
std::vector<std::string> child_env(const std::filesystem::path& data_dir) {
  // An inherited entry is dropped, so the one appended at the end is the only one the child can
  // find.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("QUILLMAR_DATA_DIR=")) env.emplace_back(v);
  }
  env.push_back("QUILLMAR_DATA_DIR=" + data_dir.string());
  return env;
}

pid_t spawn_child(posix_spawn_file_actions_t* actions, std::vector<std::string> env,
                  std::vector<std::string> args = {}) {
  // The pointer arrays refer to strings that live until posix_spawn has returned, and both must
  // end in a null pointer.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = headless_binary().string();
  std::vector<char*> argv{binary.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The result -1 also stands for a child ended by a signal, so a crash cannot pass for exit code 0.
int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::filesystem::path headless_binary() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "torvelle-headless"; }

HeadlessRun run_headless(const std::filesystem::path& data_dir, const std::vector<std::string>& input) {
  TempDir io("torvelle-headless-io");
  const auto in_path = io / "headless.in";
  const auto out_path = io / "headless.out";
  const auto err_path = io / "headless.err";
  {
    // With files instead of pipes, the child cannot block on a full pipe while the parent waits.
    // The block closes the script before the child opens it.
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    for (const auto& line : input) in << line << '\n';
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  HeadlessRun run;
  pid_t pid = spawn_child(&actions, child_env(data_dir));
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) {
    run.errors = "cannot start " + headless_binary().string();
    return run;
  }
  run.exit_code = wait_exit(pid);
  std::istringstream out(read_all(out_path));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.errors = read_all(err_path);
  return run;
}

HeadlessSession::HeadlessSession(const std::filesystem::path& data_dir, std::vector<std::string> args) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child, while the copies made by dup2
  // stay open. Otherwise the child would hold a write end of its own input and never see it end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return;
  }
  const auto err_path = io_ / "headless.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = spawn_child(&actions, child_env(data_dir), std::move(args));
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends; with the write end still open here, it would never read
  // an end of output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  // A child that died must not kill the test with SIGPIPE on the next write.
  std::signal(SIGPIPE, SIG_IGN);
}

HeadlessSession::~HeadlessSession() {
  if (to_child_ >= 0) close(to_child_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_exit(pid_);
  }
  if (from_child_ >= 0) close(from_child_);
}

// One read may bring several lines or part of one: after "a\nb", a is returned and b waits in
// buffer_. The time-out applies to each wait for data, not to the whole line.
bool HeadlessSession::read_line(std::string* line, int timeout_ms) {
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool HeadlessSession::send(const std::string& line) {
  std::string out = line + "\n";
  return write(to_child_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
}

std::optional<std::string> HeadlessSession::next_line(int timeout_ms) {
  std::string got;
  if (!read_line(&got, timeout_ms)) return std::nullopt;
  return got;
}

Json HeadlessSession::call(const std::string& line, const Json& id, std::vector<Json>* before) {
  std::string out = line + "\n";
  if (write(to_child_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return {{"timeout", "write"}};
  std::string got;
  while (read_line(&got, 30000)) {
    Json j = Json::parse(got, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"] == id && (j.contains("ok") || j.contains("err"))) return j;
    if (before) before->push_back(j.is_discarded() ? Json(got) : j);
  }
  return {{"timeout", "read"}};
}

int HeadlessSession::finish(std::vector<std::string>* rest) {
  // Closing the input lets the child see its end. The output is drained before the wait, as a
  // child blocked on a full pipe would never exit; the -1 values keep the destructor from closing
  // or killing again.
  close(to_child_);
  to_child_ = -1;
  std::string got;
  while (read_line(&got, 30000)) {
    if (rest) rest->push_back(got);
  }
  int code = wait_exit(pid_);
  pid_ = -1;
  return code;
}

std::string HeadlessSession::errors() const { return read_all(io_ / "headless.err"); }

}  // namespace torvelle::test
