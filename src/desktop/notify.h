// Desktop notifications of a profile: the notification level setting (`notify.level`, read as
// critical when missing or unreadable), the one routine that shows a batch of items
// (notify_show: only for the active, unlocked profile, at most three items and a summary, mail
// buttons and click data for items about a message) and the mail action type "quillmar-mail".
// Nothing is cached: every caller reads the level each time it raises notifications.
// Any thread. notify_show holds the profile list's lock only to compare the profile and no lock
// while it talks to the notification backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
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
inline constexpr std::string_view kMailActionType = "quillmar-mail";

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

// Commands. The level stored for the open profile; set refuses an invalid text before it takes
// the Store lock.
Result<std::string> notify_level_get(store::Store& store);
Result<std::string> notify_level_set(store::Store& store, std::string_view level);

// The summary item for `more` left-out items ("and {} more…").
NotifyItem notify_summary_item(std::size_t more);
// The batch as it is shown: up to three items in the caller's order, or else the three most
// important (a stable sort by importance) and the summary.
std::vector<NotifyItem> notify_batch_trim(std::vector<NotifyItem> items);

// Shows the batch through the shell's notification backend when `profile_id` is the active,
// unlocked profile of `app`; drops it silently otherwise. Never fails towards the caller.
void notify_show(App& app, std::string_view profile_id, std::vector<NotifyItem> items);
// The same on the process application (background work that holds no handle); nothing without
// one.
void notify_show(std::string_view profile_id, const std::vector<NotifyItem>& items);

// Registers "quillmar-mail" with its buttons reply, read, archive labelled in the UI language
// of this moment, replacing an earlier registration.
void register_notification_actions(App& app);

}  // namespace torvelle::notify
