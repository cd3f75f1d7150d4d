/*
 * Reads and writes the profile's inspection options as text values in the settings table, and the
 * image senders as rows of their own table. The on/off options go through switch_get and
 * switch_set, which take the Store lock themselves, so a caller must not already hold it. The
 * remote-image functions take the lock directly and keep it across their statements.
 */
#include "inspection/settings_commands.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "runtime/clock.h"
#include "inspection/spoof/spoof_check.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::inspection {

namespace {

// A switch that was never stored counts as on; only the exact text "0" turns it off.
Result<bool> switch_get(store::Store& store, std::string_view key) {
  auto g = TV_TRY(store::store_lock(store));
  const auto v = TV_TRY(store::settings_get(g.conn(), key));
  return !v || *v != "0";
}

Status switch_set(store::Store& store, std::string_view key, bool on) {
  auto g = TV_TRY(store::store_lock(store));
  return store::settings_set(g.conn(), key, on ? "1" : "0");
}

}  // namespace

Result<Json> remote_images_settings(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto st = TV_TRY(g.conn().prepare_cached("SELECT addr, added_at FROM remote_image_senders ORDER BY addr"));
  Json senders = Json::array();
  while (TV_TRY(st.step()))
    senders.push_back(Json{{"addr", std::string(st.column_text(0))}, {"addedAt", st.column_int64(1)}});
  const auto v = TV_TRY(store::settings_get(g.conn(), "remote_images_default"));
  Json out = Json::object();
  // Anything but the exact text "allow" means block, so a profile without the setting does not
  // load remote images by default.
  out["defaultAllow"] = v && *v == "allow";
  out["senders"] = std::move(senders);
  return out;
}

Status remote_images_set_default(store::Store& store, bool allow) {
  auto g = TV_TRY(store::store_lock(store));
  return store::settings_set(g.conn(), "remote_images_default", allow ? "allow" : "block");
}

Status remote_images_set_sender(store::Store& store, std::string addr, bool allow) {
  auto g = TV_TRY(store::store_lock(store));
  // The address comes back trimmed and lower-cased, so adding and removing work on the same
  // spelling.
  const std::string a = TV_TRY(spoof::validate_sender_address(addr));
  if (!allow) {
    TV_TRY(store::execute(g.conn(), "DELETE FROM remote_image_senders WHERE addr = ?1", a));
    return {};
  }
  // Count and insert happen under one lock, so no other holder can add a row between them. With
  // 4999 rows one more fits; at 5000 the call is refused.
  const auto n = TV_TRY(store::query_one<std::int64_t>(g.conn(), "SELECT count(*) FROM remote_image_senders"));
  if (n >= kMaxImageSenders) {
    return AppError::msg(i18n::trf("Lista nadawców z obrazkami może mieć najwyżej {MAX_SENDERS} adresów.",
                                   "The list of senders with images can have at most {MAX_SENDERS} addresses.",
                                   {i18n::arg("MAX_SENDERS", kMaxImageSenders)}));
  }
  TV_TRY(store::execute(g.conn(), "INSERT OR IGNORE INTO remote_image_senders (addr, added_at) VALUES (?1, ?2)", a,
                        runtime::clock().unix_seconds()));
  return {};
}

Result<Json> mood_settings_get(store::Store& store) {
  const bool on = TV_TRY(switch_get(store, "mood_raise"));
  return Json{{"raisePriority", on}};
}

JsonResult<MoodSettings> mood_settings_read(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  MoodSettings s;
  s.raise_priority = TV_TRY(json_get_bool(*o, "raisePriority"));
  return s;
}

Result<Json> mood_settings_set(store::Store& store, MoodSettings settings) {
  TV_TRY(switch_set(store, "mood_raise", settings.raise_priority));
  // Sent after switch_set has returned and given the lock back, so a listener can read the store
  // at once.
  emit_event("mail-changed", Json());
  return Json{{"raisePriority", settings.raise_priority}};
}

Result<bool> mail_autoread_get(store::Store& store) { return switch_get(store, "mail.autoread"); }

Result<bool> mail_autoread_set(store::Store& store, bool enabled) {
  TV_TRY(switch_set(store, "mail.autoread", enabled));
  return enabled;
}

}  // namespace torvelle::inspection
