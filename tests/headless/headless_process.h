// Runs the built torvelle-headless with a data directory: either with a whole script on standard
// input (run_headless), or as a session that sends one call at a time and reads until its answer
// (HeadlessSession), for flows whose calls depend on each other.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "support/temp_dir.h"

namespace torvelle::test {

struct HeadlessRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string errors;              // standard error
};

std::filesystem::path headless_binary();
HeadlessRun run_headless(const std::filesystem::path& data_dir, const std::vector<std::string>& input);

class HeadlessSession {
 public:
  // `args` follow the program's name on its command line (e.g. "--http").
  explicit HeadlessSession(const std::filesystem::path& data_dir, std::vector<std::string> args = {});
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends `line` and reads output until the answer whose id is `id`; the lines read before it
  // that are not that answer land in `before`. An object with "timeout" when nothing came.
  Json call(const std::string& line, const Json& id, std::vector<Json>* before);
  // One line to standard input; one line of standard output (none after the time-out).
  bool send(const std::string& line);
  std::optional<std::string> next_line(int timeout_ms = 30000);
  // Ends the input and waits for the exit; the rest of the output lands in `rest`.
  int finish(std::vector<std::string>* rest);
  std::string errors() const;

 private:
  bool read_line(std::string* line, int timeout_ms);

  TempDir io_{"torvelle-headless-io"};
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

}  // namespace torvelle::test
