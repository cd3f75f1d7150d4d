// The libnotify backend against a stand-in notification service on a session bus of the test's
// own: what Notify receives, and the clicks the service reports coming
// back to the listener with the click data of the notification clicked.
#include "platform/libnotify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libnotify/notify.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle::platform {
namespace {

using namespace std::chrono_literals;

TEST(NotificationBodyEscape, EscapesMarkupCharactersOnly) {
  EXPECT_EQ(notification_body_escape("Re: <b>Faktura</b> & \"zaległość\" 'x'"),
            "Re: &lt;b&gt;Faktura&lt;/b&gt; &amp; \"zaległość\" 'x'");
}

void notify_pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class LibnotifyTest : public ::testing::Test {
 protected:
  // Every test process gets a bus of its own: the stand-in claims the one well-known notification
  // name, which tests running side by side on the shared test bus would race for. One per process,
  // since GLib keeps its session connection for the process's life.
  static void SetUpTestSuite() {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
    auto started = test::ServerProcess::start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                              {}, bus_dir().path() / "dbus.log", true);
    if (!started.ok()) return;
    bus() = std::move(started).value();
    auto address = bus().read_stdout_line(std::chrono::seconds(20));
    if (address.ok()) setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    bus_ready() = address.ok();
  }
  static void TearDownTestSuite() { bus().stop(); }
  static test::ServerProcess& bus() {
    static test::ServerProcess process;
    return process;
  }
  static test::TempDir& bus_dir() {
    static test::TempDir dir{"torvelle-libnotify-bus"};
    return dir;
  }
  static bool& bus_ready() {
    static bool ready = false;
    return ready;
  }

  void SetUp() override {
    if (!bus_ready()) GTEST_SKIP() << "dbus-daemon is not installed or did not start";
  }
  // libnotify keeps its connection to the service it first met; each test starts its own.
  void TearDown() override {
    standin_.stop();
    if (notify_is_initted()) notify_uninit();
  }

  void start(const std::string& caps) {
    standin_.stop();
    auto started = test::ServerProcess::start(
        {"/usr/bin/python3", std::string(TORVELLE_SOURCE_DIR) + "/tests/support/notification_standin.py", caps}, {},
        dir_ / "standin.log", true);
    ASSERT_TRUE(started.ok()) << error_debug(started.error());
    standin_ = std::move(started).value();
    auto ready = standin_.read_stdout_line(20s);
    ASSERT_TRUE(ready.ok()) << test::read_file_or_empty(dir_ / "standin.log");
  }

  // The next call the stand-in reports, pumping the main context meanwhile.
  std::optional<Json> next_call() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      notify_pump();
      auto line = standin_.read_stdout_line(20ms);
      if (line.ok()) return Json::parse(*line);
    }
    ADD_FAILURE() << "no call reached the stand-in: " << test::read_file_or_empty(dir_ / "standin.log");
    return std::nullopt;
  }

  void invoke(std::int64_t id, const std::string& action) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << (error ? error->message : "");
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.torvelle.Test", "Invoke",
        g_variant_new("(us)", static_cast<guint32>(id), action.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    ASSERT_TRUE(reply) << (error ? error->message : "");
    g_variant_unref(reply);
    g_object_unref(bus);
  }

  // Pumps until the listener has `count` clicks.
  void wait_clicks(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (clicks_.size() < count && std::chrono::steady_clock::now() < until) {
      notify_pump();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(clicks_.size(), count);
  }

  std::unique_ptr<NotificationBackend> backend() {
    auto b = make_libnotify_notifications("Torvelle");
    b->register_action_type("quillmar-mail", {{"reply", "Reply"}, {"read", "Mark as read"}, {"archive", "Archive"}});
    b->set_listener([this](const std::string& action, const Json& extra) { clicks_.emplace_back(action, extra); });
    return b;
  }

  test::TempDir dir_{"torvelle-libnotify"};
  test::ServerProcess standin_;
  std::vector<std::pair<std::string, Json>> clicks_;
};

TEST_F(LibnotifyTest, ButtonsEscapedBodyAndClicksWithTheirClickData) {
  start("actions,body-markup");
  auto notes = backend();
  notes->show({"New message", "Re: <b>x</b> & y", "quillmar-mail", {{"profile", "default"}, {"message", 42}}});
  auto first = next_call();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["summary"], "New message");
  EXPECT_EQ((*first)["body"], "Re: &lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ((*first)["actions"],
            Json::parse(R"(["default","New message","reply","Reply","read","Mark as read","archive","Archive"])"));
  notes->show({"Other", "body", "quillmar-mail", {{"profile", "default"}, {"message", 7}}});
  auto second = next_call();
  ASSERT_TRUE(second);

  invoke((*first)["id"].get<std::int64_t>(), "read");
  wait_clicks(1);
  EXPECT_EQ(clicks_[0].first, "read");
  EXPECT_EQ(clicks_[0].second.dump(), R"({"profile":"default","message":42})");
  invoke((*second)["id"].get<std::int64_t>(), "default");
  wait_clicks(2);
  EXPECT_EQ(clicks_[1].first, "tap");
  EXPECT_EQ(clicks_[1].second["message"], 7);

  // A notification without an action type has no buttons.
  notes->show({"Reminder", "plain", "", nullptr});
  auto plain = next_call();
  ASSERT_TRUE(plain);
  EXPECT_TRUE((*plain)["actions"].empty());
}

TEST_F(LibnotifyTest, AServerWithoutActionsOrMarkupGetsNeither) {
  start("");
  auto notes = backend();
  notes->show({"New message", "a < b & c", "quillmar-mail", {{"profile", "default"}, {"message", 1}}});
  auto call = next_call();
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["body"], "a < b & c");
  EXPECT_TRUE((*call)["actions"].empty());
}

}  // namespace
}  // namespace torvelle::platform
