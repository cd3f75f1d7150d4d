// What the desktop shell needs of the application's configuration: the version the pages ask
// for and the windows it creates, in order. Start-up builds it once from the application record;
// immutable afterwards, so any thread may read a copy.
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

struct ShellConfig {
  std::string version;
  std::vector<WindowConfig> windows;  // created in this order
};

}  // namespace torvelle
