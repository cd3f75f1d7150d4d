/*
 * Turns a notification level's name into its rank; the other two functions do nothing.
 */
#include "services/sync_desktop.h"

namespace torvelle::services {

std::optional<int> notify_level_parse(std::string_view text) {
  // The position is the result, so the order matters. Names must match exactly, case included.
  static constexpr std::string_view kLevels[] = {"off", "critical", "high", "normal", "low", "all"};
  for (int i = 0; i < 6; ++i) {
    if (text == kLevels[i]) return i;
  }
  return std::nullopt;
}

void notify_show(std::string_view, const std::vector<NotifyItem>&) {}

void tray_refresh() {}

}  // namespace torvelle::services
