// A torvelle-headless child for the sync tests and benchmark: started with its own data
// directory, fed one JSON line at a time, its output read line by line (answers by id, events
// counted), and waited for at the end with its resource usage. Header-only, POSIX.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/json_fwd.h"

namespace torvelle::sync::headless {

inline std::filesystem::path binary() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "torvelle-headless"; }

class Child {
 public:
  // `before_exec` runs in the child just before the program starts (to change its environment).
  explicit Child(const std::filesystem::path& data_dir, const std::function<void()>& before_exec = {}) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      setenv("QUILLMAR_DATA_DIR", data_dir.c_str(), 1);
      if (before_exec) before_exec();
      const std::string exe = binary().string();
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& line) {
    const std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) throw std::runtime_error("write");
  }

  // The next JSON line, or none after `timeout` or at the end of the output.
  std::optional<Json> next(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        Json j = Json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        if (j.value("event", "") == "mail-changed") ++mail_changed_;
        if (j.contains("event")) events_.push_back(j);
        return j;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Sends a call and reads until its answer ({"ok": ...} or {"err": ...}); none on time-out.
  std::optional<Json> call(int id, const std::string& cmd, const Json& args = Json::object(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    Json line = {{"id", id}, {"cmd", cmd}, {"args", args}};
    send(line.dump());
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto j = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!j) return std::nullopt;
      if (j->contains("id") && (*j)["id"] == id) return j;
    }
    return std::nullopt;
  }

  // Every event line read so far, oldest first; clear_events() forgets them.
  const std::vector<Json>& events() const { return events_; }
  void clear_events() { events_.clear(); }

  // Reads until `count` more "mail-changed" events have come since the mark; false on time-out.
  void mark() { marked_ = mail_changed_; }
  bool wait_mail_changed(int count, std::chrono::milliseconds timeout = std::chrono::seconds(600)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (mail_changed_ - marked_ < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !next(left)) return false;
    }
    return true;
  }

  // Reads the output until the program ends by itself; its wait status, none on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      next(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // Sends quit, closes the input and waits; the exit status and the child's resource usage.
  std::pair<int, rusage> finish() {
    send(R"({"id": 999999, "cmd": "quit"})");
    close(in_);
    in_ = -1;
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    return {status, usage};
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
  int mail_changed_ = 0;
  int marked_ = 0;
};

}  // namespace torvelle::sync::headless
