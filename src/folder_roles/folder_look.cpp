/*
 * Checks an icon and a colour against fixed name lists and saves them as a folder's look, or
 * deletes the look when both are empty. Looks are keyed by account and path, so the folder id is
 * first resolved to those two. The checks and the write share one hold of the store lock, and a
 * refusal returns before the change event is sent.
 */
#include "folder_roles/folder_look.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "lib/mail_changed.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::folder_roles {

namespace {
constexpr std::string_view kIcons[] = {"tag",    "box",     "cart",    "star",     "flag",     "chat",
                                       "lock",   "home",    "gift",    "money",    "truck",    "heart",
                                       "clock",  "phone",   "cloud",   "globe",    "person",   "wrench",
                                       "pencil", "invoice", "warning", "building", "calendar", "briefcase"};
constexpr std::string_view kColors[] = {"red", "teal", "gray", "green", "accent", "orange", "yellow", "violet"};
}  // namespace

// The match is exact and case-sensitive. An empty name is not in the list, so folder_look_set has
// to test for empty first.
bool folder_icon_known(std::string_view icon) {
  return std::find(std::begin(kIcons), std::end(kIcons), icon) != std::end(kIcons);
}
bool folder_color_known(std::string_view color) {
  return std::find(std::begin(kColors), std::end(kColors), color) != std::end(kColors);
}

Status folder_look_set(App& app, store::Store& store, std::int64_t id, std::string_view icon_in,
                       std::string_view color_in) {
  {
    auto g = TV_TRY(store::store_lock(store));
    const std::string_view icon = unicode::trim(icon_in);
    const std::string_view color = unicode::trim(color_in);
    if (!icon.empty() && !folder_icon_known(icon)) return msg_error("Nieznana ikona folderu.", "Unknown folder icon.");
    if (!color.empty() && !folder_color_known(color))
      return msg_error("Nieznany kolor folderu.", "Unknown folder color.");
    auto folder = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string>>(
        g.conn(), "SELECT account_id, path FROM folders WHERE id = ?1", id)));
    if (!folder) return msg_error("Nie ma takiego folderu.", "No such folder.");
    const auto& [account, path] = *folder;
    if (icon.empty() && color.empty()) {
      TV_TRY(store::execute(g.conn(), "DELETE FROM folder_looks WHERE account_id = ?1 AND path = ?2", account, path));
    } else {
      // Both columns are replaced together, so passing an icon with an empty colour clears a
      // colour saved earlier.
      TV_TRY(store::execute(g.conn(),
                            "INSERT INTO folder_looks (account_id, path, icon, color) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT (account_id, path) DO UPDATE SET icon = excluded.icon, color = excluded.color",
                            account, path, icon, color));
    }
  }
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::folder_roles
