// Single-instance guard: one desktop process per user (unless QUILLMAR_DATA_DIR is set, when
// several may run side by side, each with its own data directory).
//
// Who is first is decided by an exclusive flock on "pl.velmora.quillmar.lock" in the user's
// runtime directory ($XDG_RUNTIME_DIR, private to the user): the kernel drops the lock when the
// holder dies, so a crashed instance never blocks a new start, and two simultaneous starts cannot
// both win. The first instance then listens on the Unix socket "pl.velmora.quillmar.sock" beside
// it; a second start connects, sends its working directory and arguments, waits for the
// acknowledgement and ends with exit code 0, before it touches the display or the data directory.
// The listener thread hands each second start to a callback; the callback posts to the main
// thread itself.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/error.h"
#include "lib/shell.h"

namespace torvelle::app {

// $XDG_RUNTIME_DIR, else a private folder "torvelle-<uid>" in the temporary directory.
std::filesystem::path single_instance_dir();

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Outcome { First, HandedOver };
  // Takes the lock, or hands `args` and `cwd` to the instance that holds it. First: *guard holds
  // the lock and a listening socket. An error when the folder cannot be used or the running
  // instance did not answer.
  static Result<Outcome> acquire(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                 const std::string& cwd, std::unique_ptr<SingleInstance>* guard);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts taking hand-overs (the backlog keeps those that came before).
  void listen(Handler handler);

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve();

  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread thread_;
};

// The version installed beside the executable: the file "torvelle.version" in `exe_dir`, read
// whole as UTF-8 and trimmed; none when it is missing, unreadable, not UTF-8 or empty.
std::optional<std::string> installed_version(const std::filesystem::path& exe_dir);

// Runs in the first instance for each second start (main thread): restarts when the version on
// disk differs from `own_version`, otherwise brings the main window forward.
void single_instance_handler(Shell& shell, const std::string& own_version, const std::filesystem::path& exe_dir);

}  // namespace torvelle::app
