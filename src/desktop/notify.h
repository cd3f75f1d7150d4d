// Desktop notifications of a profile: the commands of the notification level (lib/notify.h
// keeps the level and the item), the outlet that shows a batch of items (only for the active,
// unlocked profile, at most three items and a summary, mail buttons and click data for items
// about a message) and the mail action type "quillmar-mail".
// Any thread. The outlet holds the profile list's lock only to compare the profile and no lock
// while it talks to the notification backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/notify.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::notify {

inline constexpr std::string_view kMailActionType = "quillmar-mail";

// Commands. The level stored for the open profile; set refuses an invalid text before it takes
// the Store lock.
Result<std::string> notify_level_get(store::Store& store);
Result<std::string> notify_level_set(store::Store& store, std::string_view level);

// The batch as it is shown: up to three items in the caller's order, or else the three most
// important (a stable sort by importance) and the summary.
std::vector<NotifyItem> notify_batch_trim(std::vector<NotifyItem> items);

// The notice outlet of the desktop (app installs it): shows the batch through the shell's
// notification backend when `profile_id` is the active, unlocked profile of `app`; drops it
// silently otherwise. Never fails towards the caller.
void notify_desktop_show(App& app, std::string_view profile_id, std::vector<NotifyItem> items);

// Registers "quillmar-mail" with its buttons reply, read, archive labelled in the UI language
// of this moment, replacing an earlier registration.
void register_notification_actions(App& app);

}  // namespace torvelle::notify
