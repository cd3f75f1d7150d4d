#include "platform/tray.h"

namespace torvelle::platform {
namespace {

class NullTray final : public TrayBackend {
 public:
  Status create(std::string, TrayImage, std::string, std::vector<TrayMenuItem>,
                std::function<void(const std::string&)>, std::function<void(TrayClick)>) override {
    return {};
  }
  void set_image(TrayImage) override {}
  void set_tooltip(std::string) override {}
  void set_menu(std::vector<TrayMenuItem>) override {}
};

class NullNotifications final : public NotificationBackend {
 public:
  void register_action_type(std::string, std::vector<NotificationAction>) override {}
  void set_listener(std::function<void(const std::string&, const std::map<std::string, std::string>&)>) override {}
  void show(Notification) override {}
};

}  // namespace

std::unique_ptr<TrayBackend> make_null_tray() { return std::make_unique<NullTray>(); }
std::unique_ptr<NotificationBackend> make_null_notifications() { return std::make_unique<NullNotifications>(); }

}  // namespace torvelle::platform
