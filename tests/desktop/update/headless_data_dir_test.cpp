// Where torvelle-headless keeps the profile, and whether it checks for updates, by the variables
// a real installation and a developer's run set: the system's data folder (XDG_DATA_HOME when it
// is absolute, else ~/.local/share) with checks on, QUILLMAR_DATA_DIR with checks refused and no
// request reaching the update server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::update {
namespace {

namespace fs = std::filesystem;
using Child = sync::headless::Child;

// Answers every manifest request with a release older than any build, and counts them.
struct CountingUpdateServer {
  std::atomic<int> requests{0};
  httplib::Server http;
  std::thread thread;
  int port = 0;

  CountingUpdateServer() {
    http.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(R"({"version":"0.0.1","notes":"","url":"http://127.0.0.1:9/none","signature":""})",
                      "application/json");
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  ~CountingUpdateServer() {
    http.stop();
    thread.join();
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/latest-{{target}}.json"; }
};

TEST(HeadlessDataDir, TheProfileLandsInTheSystemsDataFolderAndTheOverrideRefusesChecks) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  struct Case {
    std::string name;
    std::optional<std::string> xdg;       // XDG_DATA_HOME; none: unset
    std::optional<std::string> override;  // QUILLMAR_DATA_DIR; none: unset
    std::string expected;                 // the data directory, under the case's folder
  };
  const std::vector<Case> cases = {
      {"an absolute XDG_DATA_HOME", "ABS/xdg", std::nullopt, "xdg/pl.velmora.quillmar"},
      {"no XDG_DATA_HOME", std::nullopt, std::nullopt, "home/.local/share/pl.velmora.quillmar"},
      // A relative value is no base directory: it is ignored, not read against the working folder.
      {"a relative XDG_DATA_HOME", "rel/share", std::nullopt, "home/.local/share/pl.velmora.quillmar"},
      {"QUILLMAR_DATA_DIR set", "ABS/xdg", "ABS/dev", "dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("torvelle-data-dir");
    CountingUpdateServer server;
    fs::create_directories(dir / "cwd");
    auto absolute = [&](const std::string& v) { return v.rfind("ABS/", 0) == 0 ? (dir / v.substr(4)).string() : v; };
    const std::string home = (dir / "home").string();
    const std::string cwd = (dir / "cwd").string();
    const std::optional<std::string> xdg = c.xdg ? std::optional(absolute(*c.xdg)) : std::nullopt;
    const std::optional<std::string> over = c.override ? std::optional(absolute(*c.override)) : std::nullopt;
    const std::string endpoint = server.endpoint();
    Child child(dir / "unused", [=] {
      if (over) setenv("QUILLMAR_DATA_DIR", over->c_str(), 1);
      else unsetenv("QUILLMAR_DATA_DIR");
      if (xdg) setenv("XDG_DATA_HOME", xdg->c_str(), 1);
      else unsetenv("XDG_DATA_HOME");
      setenv("HOME", home.c_str(), 1);
      setenv("TORVELLE_UPDATE_TEST_ENDPOINTS", endpoint.c_str(), 1);
      if (chdir(cwd.c_str()) != 0) _exit(126);
    });
    auto lang = child.call(1, "app_language_set", {{"choice", "en"}, {"lang", "en"}});
    ASSERT_TRUE(lang && lang->contains("ok")) << (lang ? lang->dump() : "no answer");

    const fs::path data = dir / c.expected;
    EXPECT_TRUE(fs::exists(data / "profiles.json")) << data;
    EXPECT_TRUE(fs::exists(data / "quillmar.db")) << data;
    EXPECT_TRUE(fs::is_empty(dir / "cwd")) << "something was written into the working folder";
    EXPECT_FALSE(fs::exists(dir / "unused"));

    auto status = child.call(2, "update_status");
    ASSERT_TRUE(status && status->contains("ok")) << (status ? status->dump() : "no answer");
    auto checked = child.call(3, "update_check");
    ASSERT_TRUE(checked);
    if (c.override) {
      EXPECT_EQ((*status)["ok"]["supported"], false);
      ASSERT_TRUE(checked->contains("err")) << checked->dump();
      EXPECT_EQ((*checked)["err"], "Update checks are off in the development build and with test data.");
      EXPECT_FALSE(fs::exists(dir / "xdg")) << "the override still touched the system's data folder";
    } else {
      EXPECT_EQ((*status)["ok"]["supported"], true);
      ASSERT_TRUE(checked->contains("ok")) << checked->dump();
      EXPECT_EQ((*checked)["ok"]["phase"], "idle");  // the release on offer is older
    }
    auto [exit_status, usage] = child.finish();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
    if (c.override) {
      EXPECT_EQ(server.requests.load(), 0) << "a check reached the update server";
    } else {
      EXPECT_GE(server.requests.load(), 1);
    }
  }
}

}  // namespace
}  // namespace torvelle::update
