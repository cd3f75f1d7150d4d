// What mail synchronisation uses of the desktop services: the notification level setting,
// desktop notifications of new mail and the tray refresh. The desktop subsystem fills in showing
// notifications and redrawing the tray; until then they do nothing. notify_level_parse is
// complete. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::services {

// One desktop notification of new mail.
struct NotifyItem {
  std::optional<std::int64_t> message;  // the message it opens; none for a summary item
  std::string title;
  std::string body;
  std::uint8_t kind = 0;  // lower kinds first (critical tickets); 7 mail without a ticket
};

// "off" 0, "critical" 1, "high" 2, "normal" 3, "low" 4, "all" 5; none for anything else.
std::optional<int> notify_level_parse(std::string_view text);
void notify_show(std::string_view profile_id, const std::vector<NotifyItem>& items);
void tray_refresh();

}  // namespace torvelle::services
