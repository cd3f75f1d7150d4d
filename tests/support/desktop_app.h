// An application with one open profile ("default") in a temporary folder, on the fake clock, with
// a shell that records windows requests, events, notifications and the tray: the fixture of the
// notification and action tests. Account 1 has INBOX (1), Archive (2) and Sent (3).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::test {

// Stores what the application asks of the notification backend and shows nothing. The methods lock
// `mutex`, but the members are public: a test that reads them while another thread may still
// notify has to lock it as well.
class RecordingNotifications final : public platform::NotificationBackend {
 public:
  void register_action_type(std::string type, std::vector<platform::NotificationAction> actions) override {
    std::lock_guard lock(mutex);
    // Registering a type again replaces its actions instead of adding to them.
    types[type] = std::move(actions);
  }
  void set_listener(Listener on_action) override {
    std::lock_guard lock(mutex);
    // Kept so that a test can call it and play the user's click on a notification.
    listener = std::move(on_action);
  }
  void show(platform::Notification n) override {
    std::lock_guard lock(mutex);
    shown.push_back(std::move(n));
  }

  std::mutex mutex;
  std::map<std::string, std::vector<platform::NotificationAction>> types;
  Listener listener;
  std::vector<platform::Notification> shown;
};

// Images, tooltips and overlays are kept as histories in call order, while the menu holds only its
// latest state. create() writes the first image and tooltip, so create() and one set_image() leave
// two images.
class RecordingTray final : public platform::TrayBackend {
 public:
  Status create(std::string id, platform::TrayImage image, std::string tooltip, std::vector<platform::TrayMenuItem> m,
                std::function<void(const std::string&)> on_menu, platform::TrayEventHandler on_event) override {
    std::lock_guard lock(mutex);
    // The parameter hides the member of the same name, hence `this->`.
    this->id = id;
    images.push_back(std::move(image));
    tooltips.push_back(std::move(tooltip));
    menu = std::move(m);
    // Both handlers are kept for tests to call, as a click in the menu or on the icon would.
    menu_handler = std::move(on_menu);
    event_handler = std::move(on_event);
    return {};
  }
  void set_image(platform::TrayImage image) override {
    std::lock_guard lock(mutex);
    images.push_back(std::move(image));
  }
  void set_tooltip(std::string tooltip) override {
    std::lock_guard lock(mutex);
    tooltips.push_back(std::move(tooltip));
  }
  void set_menu(std::vector<platform::TrayMenuItem> m) override {
    std::lock_guard lock(mutex);
    menu = std::move(m);
  }
  bool has_icon(const std::string& wanted) const override {
    std::lock_guard lock(mutex);
    // Before create() the id is empty, so asking for a named icon gives false.
    return id == wanted;
  }
  void set_overlay(std::int64_t count, std::optional<platform::TrayImage> image) override {
    std::lock_guard lock(mutex);
    // A call without an image is recorded too, as an empty optional beside its count.
    overlays.emplace_back(count, std::move(image));
  }

  // Mutable because has_icon() is const and still has to lock.
  mutable std::mutex mutex;
  std::string id;
  std::vector<platform::TrayImage> images;
  std::vector<std::string> tooltips;
  std::vector<platform::TrayMenuItem> menu;
  std::function<void(const std::string&)> menu_handler;
  platform::TrayEventHandler event_handler;
  std::vector<std::pair<std::int64_t, std::optional<platform::TrayImage>>> overlays;
};

// Serves as the App's shell and as the event sink at once. Events go to `events`, and window calls
// become text lines in `log`, in call order. Only the window labelled "panel" has a state
// (visibility and size) that the application can read back.
class RecordingShell final : public Shell {
 public:
  struct Event {
    std::string window;  // empty: every window
    std::string name;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override { record({}, event, payload); }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    record(window, event, payload);
  }
  // Runs on the caller's thread before returning, so a test sees the effect at once. The mutex
  // isn't held here, so `fn` may call the shell again.
  void run_on_main(std::function<void()> fn) override { fn(); }
  // The process goes on; an exit with code 0 leaves only the line "exit 0".
  void exit_now(int code) override {
    std::lock_guard lock(mutex);
    log.push_back("exit " + std::to_string(code));
  }
  void show_main() override {
    std::lock_guard lock(mutex);
    log.push_back("show_main");
  }
  void hide_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    // Logged even if the window was hidden already, so the log counts calls and not changes.
    log.push_back("hide " + std::string(label));
    if (label == "panel") panel_visible = false;
  }
  bool window_visible(std::string_view label) override { return label == "panel" && panel_visible; }
  std::optional<std::pair<int, int>> window_outer_size(std::string_view label) override {
    // Other windows have no size. A test can clear panel_size to get the same answer for the
    // panel.
    return label == "panel" ? panel_size : std::nullopt;
  }
  void move_window(std::string_view label, int x, int y) override {
    std::lock_guard lock(mutex);
    // The position isn't stored; a move of the panel to 10, 20 is found only as "move panel 10
    // 20".
    log.push_back("move " + std::string(label) + " " + std::to_string(x) + " " + std::to_string(y));
  }
  void show_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    log.push_back("show " + std::string(label));
    if (label == "panel") panel_visible = true;
  }
  platform::TrayBackend& tray() override { return trays; }
  platform::NotificationBackend& notifications() override { return notes; }

  // A copy made under the lock can be walked through while other threads go on emitting.
  std::vector<Event> events_copy() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::string> log_copy() {
    std::lock_guard lock(mutex);
    return log;
  }

  bool panel_visible = false;
  std::optional<std::pair<int, int>> panel_size = std::pair<int, int>(400, 600);
  RecordingNotifications notes;
  RecordingTray trays;
  // Guards `events` and `log`; `notes` and `trays` have mutexes of their own.
  std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::string> log;

 private:
  void record(std::string_view window, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex);
    events.push_back({std::string(window), std::string(event), payload});
  }
};

// Member order matters here: destruction runs from the bottom up, so the App goes first and the
// folder last.
class DesktopApp : public ::testing::Test {
 protected:
  DesktopApp();
  ~DesktopApp() override;

  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  std::int64_t add_message(std::int64_t folder, std::optional<std::int64_t> ticket = std::nullopt);
  std::int64_t add_ticket(std::string_view status, int priority);
  void lock_profile();

  // The ids the constructor gives its INSERTs; change both together.
  static constexpr std::int64_t kInbox = 1, kArchive = 2, kSent = 3;

  TempDir dir_{"torvelle-desktop"};
  runtime::FakeClock clock_;
  // Built on clock_, so it has to be declared after it.
  runtime::ScopedClock scoped_{clock_};
  // Declared before app_, which holds a pointer to it.
  RecordingShell shell_;
  App app_;
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::test
