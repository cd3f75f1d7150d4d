#include "headless_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

extern char** environ;

namespace torvelle::test {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::filesystem::path headless_binary() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "torvelle-headless"; }

HeadlessRun run_headless(const std::filesystem::path& data_dir, const std::vector<std::string>& input) {
  TempDir io;
  const auto io_dir = io.path();
  const auto in_path = io_dir / "headless.in";
  const auto out_path = io_dir / "headless.out";
  const auto err_path = io_dir / "headless.err";
  {
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    for (const auto& line : input) in << line << '\n';
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("QUILLMAR_DATA_DIR=")) env_text.emplace_back(v);
  }
  env_text.push_back("QUILLMAR_DATA_DIR=" + data_dir.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string binary = headless_binary().string();
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  HeadlessRun run;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.errors = "cannot start " + binary;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::istringstream out(read_all(out_path));
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.errors = read_all(err_path);
  return run;
}

}  // namespace torvelle::test
