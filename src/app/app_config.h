// The application configuration: the fixed record that start-up builds once and hands to the
// desktop shell before the event loop runs: identity, version and the two windows. Immutable
// after app_config_build; any thread may read a copy. The updater's settings join it with the
// updater (desktop services).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell_config.h"

namespace torvelle {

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

// What the desktop shell takes of it.
inline ShellConfig shell_config_of(const AppConfig& config) { return {config.version, config.windows}; }

}  // namespace torvelle
