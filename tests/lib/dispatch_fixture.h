// Helpers for the dispatcher tests: a resolver that records its answers and lets a test wait for
// one given from a worker thread, and a shell that records what the inline commands asked of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/command.h"
#include "lib/shell.h"

namespace torvelle::test {

struct Answer {
  bool ok = false;
  std::string json;
  std::thread::id thread;
};

class AnswerBox {
 public:
  Resolver resolver() {
    return Resolver([this](bool ok, std::string json) {
      std::lock_guard lock(m_);
      answers_.push_back({ok, std::move(json), std::this_thread::get_id()});
      cv_.notify_all();
    });
  }
  CommandCall call(std::string name, std::string args = "{}") {
    return CommandCall{std::move(name), std::move(args), "main", resolver()};
  }
  // The first answer, waiting for it in real time (a spawned call answers from a worker).
  std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }
  std::size_t count() const {
    std::lock_guard lock(m_);
    return answers_.size();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, const Json&) override { log.push_back("emit " + std::string(event)); }
  void emit_to(std::string_view window, std::string_view event, const Json&) override {
    log.push_back("emit_to " + std::string(window) + " " + std::string(event));
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int code) override { log.push_back("exit " + std::to_string(code)); }
  void show_main() override { log.push_back("show_main"); }

  std::vector<std::string> log;
};

}  // namespace torvelle::test
