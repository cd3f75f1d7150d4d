// Notices to the user: the notification level setting (`notify.level`; callers read it as
// critical when missing or unreadable), one notification item, and notify_show, which hands a
// batch to the application's notice outlet. The desktop room implements the outlet (the
// active-profile check, the trimming, the buttons) and app installs it; an application without
// an outlet drops every batch. Nothing is cached: every caller reads the level each time it
// raises notifications. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle {
struct App;
}  // namespace torvelle

namespace torvelle::notify {

// Which tickets raise notifications; the number compares with ticket priorities (1 critical to
// 5 no significance). An unscoped enumeration so that callers compare it with priorities.
enum NotifyLevel : std::uint8_t {
  kNotifyOff = 0,
  kNotifyCritical = 1,
  kNotifyHigh = 2,
  kNotifyNormal = 3,
  kNotifyLow = 4,
  kNotifyAll = 5,
};

inline constexpr std::string_view kNotifyLevelKey = "notify.level";

// "off", "critical", "high", "normal", "low", "all", compared exactly; none for any other text.
std::optional<NotifyLevel> notify_level_parse(std::string_view text);
std::string_view notify_level_text(NotifyLevel level);

// One notification handed to notify_show.
struct NotifyItem {
  std::optional<std::int64_t> message;  // the message it is about: buttons and click data
  std::string title;
  std::string body;
  // Weight when a batch is trimmed, lower first: the priority for tickets of priority 1 to 4,
  // 5 unassessed, 6 priority 5, 7 mail without a ticket, 1 reminders, 2 and 3 payments, 255 the
  // summary.
  std::uint8_t importance = 0;
};

// The summary item for `more` left-out items ("and {} more…").
NotifyItem notify_summary_item(std::size_t more);

// Where notify_show hands a batch; it never fails towards the caller.
using NotifyOutlet = void (*)(App& app, std::string_view profile_id, std::vector<NotifyItem> items);

// Hands the batch about `profile_id` to the outlet of `app`; nothing without one.
void notify_show(App& app, std::string_view profile_id, std::vector<NotifyItem> items);
// The same on the process application (background work that holds no handle); nothing without
// one.
void notify_show(std::string_view profile_id, const std::vector<NotifyItem>& items);

}  // namespace torvelle::notify
