#include "platform/tray.h"

#include <mutex>

#include "lib/shell.h"

namespace torvelle::platform {
namespace {

// Keeps the id it was created with, so that the tray's users find their icon and do their work
// (the counts) even where nothing is shown.
class NullTray final : public TrayBackend {
 public:
  Status create(std::string id, TrayImage, std::string, std::vector<TrayMenuItem>,
                std::function<void(const std::string&)>, TrayEventHandler) override {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
    return {};
  }
  void set_image(TrayImage) override {}
  void set_tooltip(std::string) override {}
  void set_menu(std::vector<TrayMenuItem>) override {}
  bool has_icon(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    return id_ && *id_ == id;
  }
  void set_overlay(std::int64_t, std::optional<TrayImage>) override {}

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

class NullNotifications final : public NotificationBackend {
 public:
  void register_action_type(std::string, std::vector<NotificationAction>) override {}
  void set_listener(Listener) override {}
  void show(Notification) override {}
};

}  // namespace

std::unique_ptr<TrayBackend> make_null_tray() { return std::make_unique<NullTray>(); }
std::unique_ptr<NotificationBackend> make_null_notifications() { return std::make_unique<NullNotifications>(); }

void app_menu_relabel(App&) {}

}  // namespace torvelle::platform

namespace torvelle {

// A shell without a desktop of its own (the headless shells, the tests' shells) shows nothing;
// defined here rather than beside the rest of Shell so the ground floor needs no platform code.
platform::TrayBackend& Shell::tray() {
  static auto backend = platform::make_null_tray();
  return *backend;
}
platform::NotificationBackend& Shell::notifications() {
  static auto backend = platform::make_null_notifications();
  return *backend;
}

}  // namespace torvelle
