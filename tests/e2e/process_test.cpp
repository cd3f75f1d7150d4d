// The built executable as a child process: the text-extraction mode's command-line and size
// rules, the desktop mode's start, and the hand-over of a second start to the running instance.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace torvelle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kExe = fs::path(TORVELLE_BINARY_DIR) / "torvelle";

struct Child {
  pid_t pid = -1;
  // Exit code once ended; none while it runs past the deadline.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }
  void kill_and_reap() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

// Starts the executable with `args`, the environment changed by `env` (an empty optional value
// removes the variable), standard input from `in` and standard output into `out`.
Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
            const fs::path& in = "/dev/null", const fs::path& out = "/dev/null", const fs::path& exe = kExe,
            const fs::path& err = "/dev/null") {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> env_store;
  for (const auto& [k, v] : vars) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{exe.string()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Child c;
  int rc = posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0);
  return c;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool have_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

TEST(ChildMode, CommandLineAndSizeRules) {
  test::TempDir dir("torvelle-child");
  const std::size_t kLimit = 20'971'520;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> output;  // none: compare the input itself
  };
  const std::string text = "Zażółć gęślą jaźń\nno newline at the end";
  std::vector<Case> cases = {
      {"plain text comes back unchanged, nothing appended", {"--quillmar-extract-text", "text"}, text, std::nullopt},
      {"arguments after the kind are ignored", {"--quillmar-extract-text", "text", "extra"}, "abc", "abc"},
      {"no kind: nothing is written", {"--quillmar-extract-text"}, text, ""},
      {"an upper-case kind is not a kind", {"--quillmar-extract-text", "TEXT"}, text, ""},
      {"an unknown kind is not a kind", {"--quillmar-extract-text", "doc"}, text, ""},
      {"a document that is not a readable PDF gives no text", {"--quillmar-extract-text", "pdf"}, "%PDF-1.4", ""},
      {"exactly the limit is extracted, normalised to 200,000 characters",
       {"--quillmar-extract-text", "text"},
       std::string(kLimit, 'a'),
       std::string(200'000, 'a')},
      {"one byte above the limit gives no text", {"--quillmar-extract-text", "text"}, std::string(kLimit + 1, 'a'), ""},
      {"invalid UTF-8 is replaced", {"--quillmar-extract-text", "text"}, "a\xff" "b", "a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "in", c.input);
    Child child = spawn(c.args, {}, dir / "in", dir / "out");
    auto code = child.wait(60s);
    if (!code) child.kill_and_reap();
    ASSERT_EQ(code, 0);
    std::string out = slurp(dir / "out");
    EXPECT_EQ(out.size(), (c.output ? *c.output : c.input).size());
    EXPECT_TRUE(out == (c.output ? *c.output : c.input));
  }
}

TEST(ChildMode, NothingIsReadWithoutAValidKind) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--quillmar-extract-text"},
                                        std::vector<std::string>{"--quillmar-extract-text", "Pdf"}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "unread", 6), 6);
    std::string in = "/dev/fd/" + std::to_string(fds[0]);
    Child child = spawn(args, {}, in);
    EXPECT_EQ(child.wait(30s), 0);
    ::close(fds[1]);
    char buf[16];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), 6) << "the child read its standard input";
    ::close(fds[0]);
  }
}

TEST(DesktopMode, TheSwitchInSecondPositionStartsTheDesktopProgram) {
  if (!have_display()) GTEST_SKIP() << "no display";
  test::TempDir dir("torvelle-desktop");
  fs::path data = dir / "data";
  Child child = spawn({"x", "--quillmar-extract-text", "text"}, {{"QUILLMAR_DATA_DIR", data.string()}});
  // The setup sequence ran: the data directory exists and the page got its storage.
  bool started = wait_for([&] { return fs::exists(data / "webview"); });
  EXPECT_FALSE(child.wait(0ms).has_value()) << "the desktop program ended by itself";
  child.kill_and_reap();
  EXPECT_TRUE(started);
}

// Start-ups that cannot go on end with 101, say why on standard error and leave no window: no
// display to build the application on, a data directory that cannot be created, and one in
// which profiles.json cannot be written although it can be read.
TEST(DesktopMode, AStartThatCannotGoOnEndsWith101) {
  test::TempDir dir("torvelle-101");
  { std::ofstream(dir / "file") << "x"; }
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    bool needs_display;
  };
  const std::vector<Case> cases = {
      {"no display",
       {{"QUILLMAR_DATA_DIR", (dir / "data").string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       false},
      {"the data directory cannot be created", {{"QUILLMAR_DATA_DIR", (dir / "file" / "data").string()}}, true},
      // Even root cannot write there.
      {"profiles.json cannot be written", {{"QUILLMAR_DATA_DIR", "/proc/self"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_display && !have_display()) continue;
    Child child = spawn({}, c.env, "/dev/null", "/dev/null", kExe, dir / "err");
    auto code = child.wait(30s);
    if (!code) child.kill_and_reap();
    EXPECT_EQ(code, 101);
    EXPECT_NE(slurp(dir / "err").find("torvelle: "), std::string::npos) << slurp(dir / "err");
  }
  EXPECT_FALSE(fs::exists(dir / "data")) << "the start without a display touched the data directory";
}

TEST(DesktopMode, ASecondStartHandsOverToTheRunningInstanceAndEnds) {
  if (!have_display()) GTEST_SKIP() << "no display";
  test::TempDir dir("torvelle-single");
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  std::map<std::string, std::optional<std::string>> env = {
      {"QUILLMAR_DATA_DIR", std::nullopt},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"XDG_DATA_HOME", (dir / "share").string()},
  };
  Child first = spawn({}, env);
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "run" / "pl.velmora.quillmar.sock"); }));
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "share" / "pl.velmora.quillmar" / "webview"); }));
  Child second = spawn({}, env);
  EXPECT_EQ(second.wait(20s), 0);
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the first instance ended";

  // With a data directory of its own (even an empty value counts as set), a start is separate:
  // the empty path names no directory it can create, so that start fails on its own.
  env["QUILLMAR_DATA_DIR"] = "";
  Child separate = spawn({}, env);
  auto code = separate.wait(20s);
  EXPECT_EQ(code, 101);
  if (!code) separate.kill_and_reap();
  first.kill_and_reap();
}

}  // namespace
}  // namespace torvelle

namespace torvelle {
namespace {

// A second start finds another version installed beside the running executable: the running
// instance starts itself anew (same process, new socket), instead of only showing its window.
TEST(DesktopMode, ASecondStartRestartsTheInstanceWhenAnotherVersionIsInstalled) {
  if (!have_display()) GTEST_SKIP() << "no display";
  test::TempDir dir("torvelle-restart");
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  fs::copy_file(kExe, dir / "bin" / "torvelle");
  fs::permissions(dir / "bin" / "torvelle", fs::perms::owner_all);
  std::map<std::string, std::optional<std::string>> env = {
      {"QUILLMAR_DATA_DIR", std::nullopt},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"XDG_DATA_HOME", (dir / "share").string()},
  };
  fs::path sock = dir / "run" / "pl.velmora.quillmar.sock";
  // The inode and the change time: a socket made anew may get the inode number of the old one.
  auto inode = [&]() -> std::optional<std::tuple<ino_t, time_t, long>> {
    struct stat st {};
    if (::stat(sock.c_str(), &st) != 0) return std::nullopt;
    return std::tuple(st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  };
  Child first = spawn({}, env, "/dev/null", "/dev/null", dir / "bin" / "torvelle");
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "share" / "pl.velmora.quillmar" / "webview"); }));
  auto before = inode();
  ASSERT_TRUE(before);
  write_file(dir / "bin" / "torvelle.version", "9.9.9\n");
  Child second = spawn({}, env, "/dev/null", "/dev/null", dir / "bin" / "torvelle");
  EXPECT_EQ(second.wait(20s), 0);
  EXPECT_TRUE(wait_for([&] { auto now = inode(); return now && *now != *before; }));
  EXPECT_FALSE(first.wait(0ms).has_value()) << "the instance ended instead of starting anew";
  first.kill_and_reap();
}

TEST(DesktopMode, ADamagedProfileListIsMovedAsideAndTheProgramStarts) {
  if (!have_display()) GTEST_SKIP() << "no display";
  test::TempDir dir("torvelle-damaged");
  fs::path data = dir / "data";
  fs::create_directories(data);
  write_file(data / "profiles.json", "{ \"version\": 1, \"profiles\": [");
  Child child = spawn({}, {{"QUILLMAR_DATA_DIR", data.string()}});
  auto moved_aside = [&] {
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().rfind("profiles.json.uszkodzony-", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(wait_for([&] { return moved_aside() && fs::exists(data / "webview"); }));
  EXPECT_FALSE(child.wait(0ms).has_value()) << "the program ended";
  child.kill_and_reap();
  std::string fresh = slurp(data / "profiles.json");
  EXPECT_NE(fresh.find("\"default\""), std::string::npos) << fresh;
  EXPECT_TRUE(fs::exists(data / "quillmar.db"));
}

}  // namespace
}  // namespace torvelle
