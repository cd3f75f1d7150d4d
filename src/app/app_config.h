// The application configuration: the fixed record that start-up builds once and hands to the
// desktop shell before the event loop runs: identity, version and the two windows. Immutable
// after app_config_build; any thread may read a copy. The updater's settings join it with the
// updater (desktop services).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace torvelle {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // page of the embedded front end
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = false;  // the web view takes dropped files itself
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string publisher;
  std::string description;
  std::vector<WindowConfig> windows;  // created in this order
};

AppConfig app_config_build();

}  // namespace torvelle
