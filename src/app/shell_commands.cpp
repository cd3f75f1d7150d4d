/*
 * Runs short commands against the shell, the store, the sync state and the profile settings.
 * Commands meant for the shell do nothing when the app has none. A language change runs in two
 * stages: the choice is saved if it is new, then the UI language, menus and tray follow if the
 * language shown really changes.
 */
#include "app/shell_commands.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "attachments/full_download.h"
#include "desktop/tray/tray.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/sync_state.h"

namespace torvelle::app {
namespace {

constexpr double kZoomMin = 0.8;
constexpr double kZoomMax = 1.3;

bool is_language_code(std::string_view code) { return code == "pl" || code == "en" || code == "de"; }

}  // namespace

Result<std::int64_t> message_full_size(store::Store& store, std::int64_t message_id) {
  auto guard = TV_TRY(store::store_lock(store));
  attachments::MessageSize message = TV_TRY(attachments::message_size_partial(guard.conn(), message_id));
  return message.size;
}

UpdateStatus update_status(UpdateState& update) { return update_status_snapshot(update); }

Json update_restart(App& app) {
  if (app.shell) app.shell->request_restart();
  // The process ends and starts anew; an answer would reach a page that is going away.
  return Json(Json::value_t::discarded);
}

void sync_now(SyncState& sync) { sync::sync_now_signal(sync); }

void theme_set(App& app, std::string_view theme) {
  if (app.shell) app.shell->set_theme(theme_from_text(theme));
}

double ui_zoom_factor(double scale) {
  // NaN compares false with both bounds, so without this test it would be returned as it is.
  // Infinity gives 1.0 here too, while 1.5 gives 1.3 below.
  if (!std::isfinite(scale)) return 1.0;
  if (scale < kZoomMin) return kZoomMin;
  if (scale > kZoomMax) return kZoomMax;
  return scale;
}

void ui_zoom_set(App& app, double scale) {
  if (app.shell) app.shell->set_zoom(ui_zoom_factor(scale));
}

Status app_language_set(App& app, profiles::Profiles& profiles, std::string_view choice, std::string_view lang) {
  const std::optional<std::string> stored =
      is_language_code(choice) ? std::optional<std::string>(choice) : std::nullopt;
  // Choice "de" with lang "fr" looks up "de"; choice "system" with lang "fr" looks up nullopt.
  const std::uint8_t next = is_language_code(lang)
                                ? i18n::language_from_code(lang)
                                : i18n::language_from_code(stored ? std::optional<std::string_view>(*stored)
                                                                  : std::nullopt);

  profiles::AppSettings settings = profiles::app_settings_snapshot(profiles);
  if (settings.language != stored) {
    settings.language = stored;
    TV_TRY(profiles::app_settings_save(profiles, std::move(settings)));
  }

  // With Polish shown, switching the choice from "pl" to "system" with lang "pl" has saved the new
  // choice but rebuilds nothing.
  if (next == i18n::ui_language()) return {};
  i18n::set_ui_language(next);
  tray::tray_menu_rebuild(app);
  platform::app_menu_relabel(app);
  // The tooltip is in the UI language too.
  tray::tray_refresh(app);
  return {};
}

}  // namespace torvelle::app
