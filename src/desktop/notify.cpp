/*
 * Keeps the notification level in the settings and shows batches of items as desktop
 * notifications. A batch is dropped unless its profile is still the active, unlocked one; it is
 * then trimmed and handed to the platform backend item by item. Items tied to a message also get
 * action buttons and the data that identifies the message.
 */
#include "desktop/notify.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::notify {

namespace {

constexpr std::size_t kShownItems = 3;

}  // namespace

// A level that was never stored, or whose stored text cannot be parsed, reads as critical.
Result<std::string> notify_level_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto stored = TV_TRY(store::settings_get(g.conn(), kNotifyLevelKey));
  const NotifyLevel level = stored ? notify_level_parse(*stored).value_or(kNotifyCritical) : kNotifyCritical;
  return std::string(notify_level_text(level));
}

Result<std::string> notify_level_set(store::Store& store, std::string_view level) {
  // Parsed before the store is locked, so an unknown text is not saved.
  const auto parsed = notify_level_parse(level);
  if (!parsed) return AppError::msg(i18n::tr("Nieznane ustawienie powiadomień.", "Unknown notification setting."));
  auto g = TV_TRY(store::store_lock(store));
  const std::string_view text = notify_level_text(*parsed);
  TV_TRY(store::settings_set(g.conn(), kNotifyLevelKey, text));
  return std::string(text);
}

// Up to three items pass unchanged. Five become the three with the lowest importance value plus a
// summary of the other two; the stable sort keeps the given order among equals.
std::vector<NotifyItem> notify_batch_trim(std::vector<NotifyItem> items) {
  if (items.size() <= kShownItems) return items;
  std::stable_sort(items.begin(), items.end(),
                   [](const NotifyItem& a, const NotifyItem& b) { return a.importance < b.importance; });
  // Counted before the resize, which discards the surplus items.
  const std::size_t more = items.size() - kShownItems;
  items.resize(kShownItems);
  items.push_back(notify_summary_item(more));
  return items;
}

void register_notification_actions(App& app) {
  if (!app.shell) return;
  std::vector<platform::NotificationAction> actions = {
      {"reply", i18n::tr("Odpowiedz", "Reply")},
      {"read", i18n::tr("Oznacz jako przeczytane", "Mark as read")},
      {"archive", i18n::tr("Archiwizuj", "Archive")},
  };
  app.shell->notifications().register_action_type(std::string(kMailActionType), std::move(actions));
}

void notify_desktop_show(App& app, std::string_view profile_id, std::vector<NotifyItem> items) {
  if (items.empty() || !app.profiles || !app.shell) return;
  // The profile can be switched or locked between the work that found these items and now.
  if (app.profiles->active_id() != profile_id || app.profiles->locked.load()) return;

  items = notify_batch_trim(std::move(items));
  platform::NotificationBackend& backend = app.shell->notifications();
  for (NotifyItem& item : items) {
    platform::Notification n;
    n.title = std::move(item.title);
    n.body = std::move(item.body);
    if (item.message) {
      // Registered anew so that the buttons follow the UI language of this moment.
      register_notification_actions(app);
      n.action_type = std::string(kMailActionType);
      // Names the profile along with the message, so that an action can be matched to the profile
      // it was shown for.
      n.extra = Json::object();
      n.extra["profile"] = std::string(profile_id);
      n.extra["message"] = *item.message;
    }
    backend.show(std::move(n));
  }
}

}  // namespace torvelle::notify
