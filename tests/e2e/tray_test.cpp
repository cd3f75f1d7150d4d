// The desktop program's tray icon under a real XEmbed tray: a private X server with a window
// manager (openbox) and a tray (trayer) along the top edge, the clicks made by xdotool and the
// windows read back with xwininfo. The icon embeds; a left click opens the panel centred on the
// icon and below it, a second closes it; a click that follows the panel's loss of focus at once
// does not reopen it; the right button's menu quits with exit code 0.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kExe = fs::path(TORVELLE_BINARY_DIR) / "torvelle";
const fs::path kArtifacts = fs::path(TORVELLE_BINARY_DIR) / "e2e-artifacts";

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path p = fs::path(dir) / name;
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

class RealTray : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExe)) GTEST_SKIP() << "the desktop program is not built";
    for (const std::string name : {"Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "dbus-daemon"}) {
      auto p = find_program(name);
      if (!p) GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh installs it)";
      tools_[name] = p->string();
    }
    // A display of our own: a window manager on the shared test display would change every other
    // test's windows.
    auto x = test::ServerProcess::start(
        {tools_["Xvfb"], "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {},
        dir_ / "xvfb.log", true);
    ASSERT_TRUE(x.ok());
    xvfb_ = std::move(x).value();
    auto number = xvfb_.read_stdout_line(20s);
    ASSERT_TRUE(number.ok()) << test::read_file_or_empty(dir_ / "xvfb.log");
    display_ = ":" + *number;

    // A session bus of our own too, so nothing the program registers meets another test's.
    auto bus = test::ServerProcess::start(
        {tools_["dbus-daemon"], "--session", "--nofork", "--print-address=1"}, {}, dir_ / "dbus.log", true);
    ASSERT_TRUE(bus.ok());
    bus_ = std::move(bus).value();
    auto address = bus_.read_stdout_line(20s);
    ASSERT_TRUE(address.ok()) << test::read_file_or_empty(dir_ / "dbus.log");
    bus_address_ = *address;

    // On a loaded machine openbox has been seen to fail opening a display that Xvfb had just
    // announced; a window manager that exits at once is started again.
    const auto wm_ready = [&] {
      return tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    };
    bool wm_up = false;
    for (int attempt = 0; attempt < 3 && !wm_up; ++attempt) {
      auto wm = test::ServerProcess::start({tools_["openbox"]}, x_env(), dir_ / "openbox.log");
      ASSERT_TRUE(wm.ok());
      wm_ = std::move(wm).value();
      wm_up = wait_for([&] { return wm_ready() || !wm_.running(); }) && wm_ready();
      if (!wm_up) std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(wm_up) << "the window manager did not start: " << test::read_file_or_empty(dir_ / "openbox.log");

    auto tray = test::ServerProcess::start(
        {tools_["trayer"], "--edge", "top", "--align", "center", "--widthtype", "pixel", "--width", "200",
         "--heighttype", "pixel", "--height", "32", "--SetDockType", "true",
         // No reserved strip: openbox would push the panel out of it, hiding the program's own placement.
         "--SetPartialStrut", "false",
         "--transparent", "false"},
        x_env(), dir_ / "trayer.log");
    ASSERT_TRUE(tray.ok());
    tray_ = std::move(tray).value();
  }

  void TearDown() override {
    app_.stop();
    tray_.stop();
    wm_.stop();
    bus_.stop();
    xvfb_.stop();
  }

  test::EnvVars x_env() const {
    return {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}, {"GDK_BACKEND", "x11"}};
  }

  // One of the X tools on our display; its standard output ("" when it fails).
  std::string tool(std::vector<std::string> argv) {
    argv[0] = tools_[argv[0]];
    auto r = test::run_command(argv, {}, x_env(), 10s);
    return r.ok() && r->exit_code == 0 ? r->out : std::string();
  }

  void start_app(const std::string& language) {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    test::EnvVars env = x_env();
    env.insert(env.end(), {{"QUILLMAR_DATA_DIR", (dir_ / "data").string()},
                           {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                           {"LANGUAGE", language},
                           {"LANG", "C.UTF-8"},
                           {"LC_ALL", ""},
                           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                           // No accessibility bus: its launcher would outlive the program.
                           {"NO_AT_BRIDGE", "1"}});
    auto app = test::ServerProcess::start({kExe.string()}, env, dir_ / "torvelle.log");
    ASSERT_TRUE(app.ok());
    app_ = std::move(app).value();
  }

  // The program's icon embedded in trayer's panel: the XEmbed socket trayer made for it, in
  // root coordinates. The tree lists each window as `id "name": ("instance" "class")  WxH+x+y  +X+Y`.
  std::optional<Rect> embedded_icon() {
    const std::string tree = tool({"xwininfo", "-root", "-tree"});
    const auto panel = tree.find("(\"panel\" \"trayer\")");
    if (panel == std::string::npos) return std::nullopt;
    const auto plug = tree.find("(\"torvelle\" \"Torvelle\")", panel);
    if (plug == std::string::npos) return std::nullopt;
    const auto line_end = tree.find('\n', plug);
    const std::string line = tree.substr(plug, line_end == std::string::npos ? std::string::npos : line_end - plug);
    static const std::regex geometry(R"((\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))");
    std::smatch m;
    if (!std::regex_search(line, m, geometry)) return std::nullopt;
    Rect r{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
    if (r.width <= 1 || r.height <= 1) return std::nullopt;  // not laid out yet
    return r;
  }

  // The program's viewable top-level windows titled "Torvelle" with their client areas.
  std::vector<std::pair<std::string, Rect>> windows() {
    std::vector<std::pair<std::string, Rect>> out;
    std::stringstream ids(tool({"xdotool", "search", "--onlyvisible", "--name", "^Torvelle$"}));
    for (std::string id; std::getline(ids, id);) {
      const std::string info = tool({"xwininfo", "-id", id});
      auto field = [&](const std::string& name) {
        std::smatch m;
        const std::regex re(name + R"(:\s+(-?\d+))");
        return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
      };
      if (info.find("IsViewable") == std::string::npos) continue;
      out.emplace_back(id, Rect{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                                field("Height")});
    }
    return out;
  }

  // The tray panel (the 380 × 600 window) when it is on the screen.
  std::optional<Rect> panel() {
    for (const auto& [id, r] : windows())
      if (r.width == 380 && r.height == 600) return r;
    return std::nullopt;
  }
  std::optional<std::string> main_window() {
    for (const auto& [id, r] : windows())
      if (r.width != 380) return id;
    return std::nullopt;
  }

  void screenshot(const std::string& name) {
    fs::create_directories(kArtifacts);
    if (!fs::exists("/usr/bin/python3")) return;
    const std::string script = "import sys\nfrom PIL import ImageGrab\nImageGrab.grab(xdisplay=sys.argv[1]).save(sys.argv[2])\n";
    auto r = test::run_command({"/usr/bin/python3", "-c", script, display_, (kArtifacts / name).string()}, {}, {}, 20s);
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : std::string("not started"));
  }

  void click(const Rect& icon, int button) {
    const std::string x = std::to_string(icon.x + icon.width / 2);
    const std::string y = std::to_string(icon.y + icon.height / 2);
    tool({"xdotool", "mousemove", x, y, "click", std::to_string(button)});
  }

  test::TempDir dir_{"torvelle-real-tray"};
  std::map<std::string, std::string> tools_;
  std::string display_;
  std::string bus_address_;
  test::ServerProcess xvfb_, bus_, wm_, tray_, app_;
};

TEST_F(RealTray, LeftClicksTogglePanelBelowTheIconAndTheMenuQuits) {
  start_app("en");
  std::optional<Rect> icon;
  ASSERT_TRUE(wait_for([&] { return (icon = embedded_icon()).has_value(); }, 30s))
      << "the icon did not embed in the tray: " << test::read_file_or_empty(dir_ / "torvelle.log");
  ASSERT_TRUE(wait_for([&] { return main_window().has_value(); }, 30s)) << "no main window";
  // The tray lays the icon out in steps: read it once it keeps its place.
  std::optional<Rect> settled;
  ASSERT_TRUE(wait_for([&] {
    settled = icon;
    std::this_thread::sleep_for(300ms);
    icon = embedded_icon();
    return icon && settled && *icon == *settled;
  }));

  // With the tray along the top edge there is no room above the icon: the panel opens below it,
  // centred on it.
  click(*icon, 1);
  std::optional<Rect> shown;
  ASSERT_TRUE(wait_for([&] { return (shown = panel()).has_value(); })) << "the first click did not open the panel";
  EXPECT_EQ(*shown, (Rect{icon->x + icon->width / 2 - 190, icon->y + icon->height, 380, 600})) << "icon " << *icon;
  screenshot("tray-panel.png");

  click(*icon, 1);
  EXPECT_TRUE(wait_for([&] { return !panel(); })) << "the second click did not close the panel";
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(panel()) << "the panel came back by itself";

  // Focus moves to the main window, which hides the panel; the click that follows in the same
  // xdotool run lands well inside the 250 ms after the loss of focus and must not reopen it.
  click(*icon, 1);
  ASSERT_TRUE(wait_for([&] { return panel().has_value(); })) << "the panel did not open again";
  const auto main = main_window();
  ASSERT_TRUE(main);
  tool({"xdotool", "windowactivate", "--sync", *main, "mousemove", std::to_string(icon->x + icon->width / 2),
        std::to_string(icon->y + icon->height / 2), "click", "1"});
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(panel()) << "a click right after the panel lost focus reopened it";
  // Once that quarter second is over, a click opens it again.
  click(*icon, 1);
  EXPECT_TRUE(wait_for([&] { return panel().has_value(); })) << "a later click did not open the panel";
  click(*icon, 1);
  EXPECT_TRUE(wait_for([&] { return !panel(); }));

  // The right button opens the menu; its last item quits.
  click(*icon, 3);
  std::this_thread::sleep_for(700ms);
  screenshot("tray-menu.png");
  tool({"xdotool", "key", "--delay", "100", "Up", "Return"});
  ASSERT_TRUE(wait_for([&] { return !app_.running(); }, 20s)) << "the menu's quit did not end the program";
  EXPECT_TRUE(WIFEXITED(app_.exit_status()) && WEXITSTATUS(app_.exit_status()) == 0)
      << app_.exit_status() << " " << test::read_file_or_empty(dir_ / "torvelle.log");
}

}  // namespace
}  // namespace torvelle
