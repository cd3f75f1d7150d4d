// The sidebar's preferences, kept in the profile's settings table so that they follow the
// profile: keys beginning "ui.sidebar.", each value one JSON text of at most 64 KiB stored
// verbatim (white space included) and handed back as a string. The core never interprets them.
// Both commands hold the Store lock from the checks to the end of the read or write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::sidebar {

inline constexpr std::size_t kUiPrefKeyMax = 120;
inline constexpr std::size_t kUiPrefValueMax = 65536;
inline constexpr std::size_t kUiPrefDepthMax = 128;

Status ui_pref_key_check(std::string_view key);
Result<Json> ui_pref_get(store::Store& store, std::string key);
Status ui_pref_set(store::Store& store, std::string key, std::string value);

}  // namespace torvelle::sidebar
