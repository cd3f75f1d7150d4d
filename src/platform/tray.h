// The tray icon and desktop notifications as the desktop services drive them: a small backend
// interface each, so the core never talks to a desktop protocol itself. The shell provides no-op
// backends for now; desktop services (tray, notifications) bring the StatusNotifier and
// freedesktop notification implementations. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/error.h"

namespace torvelle::platform {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
};

struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

enum class TrayClick { Left, Right, Other };

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Creates the icon with its menu (opened by the right button only); menu choices and clicks
  // come back through the callbacks.
  virtual Status create(std::string id, TrayImage image, std::string tooltip, std::vector<TrayMenuItem> menu,
                        std::function<void(const std::string& item)> on_menu,
                        std::function<void(TrayClick)> on_click) = 0;
  virtual void set_image(TrayImage image) = 0;
  virtual void set_tooltip(std::string tooltip) = 0;
  virtual void set_menu(std::vector<TrayMenuItem> menu) = 0;
};

struct NotificationAction {
  std::string id;
  std::string label;
};

struct Notification {
  std::string title;
  std::string body;
  std::string action_type;                    // a registered type, or empty
  std::map<std::string, std::string> extra;  // handed back with the activation
};

class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;
  virtual void register_action_type(std::string type, std::vector<NotificationAction> actions) = 0;
  // `on_action` gets the action id ("tap" for the notification itself) and the extra values.
  virtual void set_listener(
      std::function<void(const std::string& action, const std::map<std::string, std::string>& extra)> on_action) = 0;
  virtual void show(Notification n) = 0;
};

// Backends that accept everything and show nothing.
std::unique_ptr<TrayBackend> make_null_tray();
std::unique_ptr<NotificationBackend> make_null_notifications();

}  // namespace torvelle::platform
