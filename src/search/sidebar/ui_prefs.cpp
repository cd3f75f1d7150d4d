/*
 * Reads and writes sidebar settings as JSON text, letting a key or value reach the settings table
 * only after its checks.
 */
#include "search/sidebar/ui_prefs.h"

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::sidebar {
namespace {

constexpr std::string_view kPrefix = "ui.sidebar.";

}  // namespace

Status ui_pref_key_check(std::string_view key) {
  // Sizes are in bytes. The bare prefix, 11 bytes long, passes too.
  if (key.size() < kPrefix.size() || key.size() > kUiPrefKeyMax || key.substr(0, kPrefix.size()) != kPrefix) {
    return msg_error("niedozwolony klucz ustawienia", "setting key not allowed");
  }
  return {};
}

Result<Json> ui_pref_get(store::Store& store, std::string key) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(ui_pref_key_check(key));
  auto stored = TV_TRY(store::settings_get(g.conn(), key));
  // A missing key gives JSON null, while a stored text null comes back as a string, so a caller
  // can tell them apart.
  return stored ? Json(*stored) : Json(nullptr);
}

Status ui_pref_set(store::Store& store, std::string key, std::string value) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(ui_pref_key_check(key));
  // Tested before parsing, so the parser gets at most 65536 bytes.
  if (value.size() > kUiPrefValueMax) return msg_error("ustawienie jest za duże", "the setting is too large");
  JsonStrictOptions options;
  options.max_depth = kUiPrefDepthMax;
  if (!json_parse_strict(value, options).ok()) {
    return msg_error("wartość ustawienia musi być poprawnym JSON-em", "the setting value must be valid JSON");
  }
  return store::settings_set(g.conn(), key, value);
}

}  // namespace torvelle::sidebar
