// A smoke run of the libnotify backend against a real notification server, dunst, on a session
// bus and an X display of their own: the notification is shown with its buttons, dunst's action on
// it reaches the listener as a tap with the notification's click data, and closing it empties
// the screen.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/libnotify.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle::platform {
namespace {

using namespace std::chrono_literals;

void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// GLib keeps the first session bus a process meets for the rest of its life, so the run happens
// in a fresh copy of this test program inside a session bus of its own: the test below starts it,
// and the one after it does the work there.
TEST(LibnotifyDunst, ShownActionInvokedThroughDunstctlAndClosed) {
  for (const char* p : {"/usr/bin/dunst", "/usr/bin/dunstctl", "/usr/bin/Xvfb", "/usr/bin/dbus-run-session"}) {
    if (::access(p, X_OK) != 0) GTEST_SKIP() << p << " is not installed (scripts/install-deps.sh installs it)";
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto r = test::run_command({"/usr/bin/dbus-run-session", "--", self, "--gtest_filter=LibnotifyDunst.InItsOwnSession"},
                             {}, {{"TORVELLE_DUNST_SESSION", "1"}}, 60s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out << r->err;
}

TEST(LibnotifyDunst, InItsOwnSession) {
  if (!std::getenv("TORVELLE_DUNST_SESSION")) GTEST_SKIP() << "runs inside ShownActionInvokedThroughDunstctlAndClosed";
  test::TempDir dir("torvelle-dunst");
  auto x = test::ServerProcess::start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                                      {}, dir / "xvfb.log", true);
  ASSERT_TRUE(x.ok());
  test::ServerProcess xvfb = std::move(x).value();
  auto number = xvfb.read_stdout_line(20s);
  ASSERT_TRUE(number.ok()) << test::read_file_or_empty(dir / "xvfb.log");
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(address);

  const test::EnvVars env = {{"DISPLAY", ":" + *number},
                             {"DBUS_SESSION_BUS_ADDRESS", address},
                             {"XDG_CONFIG_HOME", (dir / "config").string()}};
  auto d = test::ServerProcess::start({"/usr/bin/dunst"}, env, dir / "dunst.log");
  ASSERT_TRUE(d.ok());
  test::ServerProcess dunst = std::move(d).value();
  auto dunstctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/dunstctl");
    auto r = test::run_command(args, {}, env, 10s);
    return r.ok() && r->exit_code == 0 ? r->out : std::string("?");
  };
  ASSERT_TRUE(pump_until([&] { return dunstctl({"count", "displayed"}) == "0\n"; }))
      << "dunst did not answer: " << test::read_file_or_empty(dir / "dunst.log");

  std::vector<std::pair<std::string, Json>> clicks;
  {
    auto notes = make_libnotify_notifications("Torvelle");
    notes->register_action_type("quillmar-mail", {{"reply", "Reply"}, {"read", "Mark as read"}, {"archive", "Archive"}});
    notes->set_listener([&](const std::string& action, const Json& extra) { clicks.emplace_back(action, extra); });
    notes->show({"New message", "Re: <b>Faktura</b> & co", "quillmar-mail", {{"profile", "default"}, {"message", 42}}});
    ASSERT_TRUE(pump_until([&] { return dunstctl({"count", "displayed"}) == "1\n"; }))
        << "the notification was not shown: " << test::read_file_or_empty(dir / "dunst.log");

    // dunst's action on a notification with a body action invokes that one.
    dunstctl({"action", "0"});
    ASSERT_TRUE(pump_until([&] { return !clicks.empty(); })) << "no click reached the listener";
    EXPECT_EQ(clicks[0].first, "tap");
    EXPECT_EQ(clicks[0].second.dump(), R"({"profile":"default","message":42})");

    dunstctl({"close-all"});
    EXPECT_TRUE(pump_until([&] { return dunstctl({"count", "displayed"}) == "0\n"; }));
    const Json history = Json::parse(dunstctl({"history"}), nullptr, false);
    ASSERT_FALSE(history.is_discarded());
    const Json& first = history["data"][0][0];
    EXPECT_EQ(first["summary"]["data"], "New message") << history.dump();
    EXPECT_EQ(first["appname"]["data"], "Torvelle");
    // dunst reads the body as markup: the subject's own tags arrive as text.
    EXPECT_EQ(first["body"]["data"], "Re: &lt;b&gt;Faktura&lt;/b&gt; &amp; co");
    pump();
  }
  EXPECT_EQ(clicks.size(), 1u);
  if (notify_is_initted()) notify_uninit();
}

}  // namespace
}  // namespace torvelle::platform
