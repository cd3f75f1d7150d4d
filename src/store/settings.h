// The profile's key/value settings table: settings_get and settings_set, and the list of keys in
// use with the subsystem that owns each one's format and default.
// Both functions run on a connection the caller already holds through the Store lock; they never
// take the lock and never open a transaction, so they join whatever transaction is open.
// Values are text; an absent key means the owner's default applies.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::store {

// The stored value, or none when the key has no row (an empty value is an empty text).
Result<std::optional<std::string>> settings_get(Connection& conn, std::string_view key);
// Inserts the key or replaces its value.
Status settings_set(Connection& conn, std::string_view key, std::string_view value);

// A known key, or a family of keys that share a prefix (ai.usage. followed by a period).
struct SettingKey {
  std::string_view key;
  bool prefix;
  std::string_view owner;
};

// Every key in use, as data for the modules that need to know them.
std::span<const SettingKey> known_setting_keys();
// The entry an exact key belongs to (an exact entry, else the longest matching prefix), if any.
const SettingKey* setting_key_find(std::string_view key);

}  // namespace torvelle::store
