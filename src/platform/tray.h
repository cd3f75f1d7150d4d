// The tray icon and desktop notifications as the desktop services drive them: a small backend
// interface each, so the core never talks to a desktop protocol itself. The tray backend's
// create and set_menu run on the main thread; its state setters (image, tooltip, overlay) may be
// called from any thread and carry the change to the UI thread themselves. A notification backend may be called from any thread (background work
// raises notifications); it guards its own table of action types and calls the listener on a
// thread of its choice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}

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

// One event of the tray icon: its kind, the mouse button and whether it was released, and the
// icon's rectangle in physical pixels when the tray reports one.
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayButton { None, Left, Right, Middle };
struct TrayRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TrayRect&) const = default;
};
struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::None;
  bool released = false;
  std::optional<TrayRect> rect;
};
using TrayEventHandler = std::function<void(const TrayEvent&)>;

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Creates the icon with its menu (opened by the right button only); menu choices and clicks
  // come back through the callbacks.
  virtual Status create(std::string id, TrayImage image, std::string tooltip, std::vector<TrayMenuItem> menu,
                        std::function<void(const std::string& item)> on_menu,
                        TrayEventHandler on_event) = 0;
  virtual void set_image(TrayImage image) = 0;
  virtual void set_tooltip(std::string tooltip) = 0;
  virtual void set_menu(std::vector<TrayMenuItem> menu) = 0;
  // Whether an icon with this id was created.
  virtual bool has_icon(const std::string& id) const = 0;
  // The main window's taskbar badge: the count (0 clears it) and the drawn badge for desktops
  // that show an image rather than a number.
  virtual void set_overlay(std::int64_t count, std::optional<TrayImage> image) = 0;
};

struct NotificationAction {
  std::string id;
  std::string label;
};

struct Notification {
  std::string title;
  std::string body;
  std::string action_type;                    // a registered type, or empty
  Json extra;               // an object of values handed back with the activation (or null)
};

class NotificationBackend {
 public:
  virtual ~NotificationBackend() = default;
  virtual void register_action_type(std::string type, std::vector<NotificationAction> actions) = 0;
  // `on_action` gets the action id ("tap" for the notification itself) and the extra values
  // (null when the backend no longer has them).
  using Listener = std::function<void(const std::string& action, const Json& extra)>;
  virtual void set_listener(Listener on_action) = 0;
  virtual void show(Notification n) = 0;
};

// Backends that accept everything and show nothing.
std::unique_ptr<TrayBackend> make_null_tray();

// Relabels the application menu's items (app-undo, app-shortcuts, app-whats-new) in the current
// UI language. The windows of this platform carry no application menu, the tray's menu is built
// in the UI language each time it is set, so there is nothing to relabel: a no-op, kept so the
// language change reads the same on every platform.
void app_menu_relabel(App& app);
std::unique_ptr<NotificationBackend> make_null_notifications();

}  // namespace torvelle::platform
