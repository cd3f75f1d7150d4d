/*
 * Reads and writes the search.attachments setting under the Store lock, which each function holds
 * until it returns.
 */
#include "attachment_text/search_settings.h"

#include <nlohmann/json.hpp>

#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::attachment_text {

Result<Json> attachment_search_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const auto indexed = TV_TRY(store::query_one<std::int64_t>(g.conn(), "SELECT count(*) FROM attachment_texts"));
  auto v = store::settings_get(g.conn(), "search.attachments");
  // Must stay the same test as indexing_on, or the answer would differ from what indexing does; a
  // failed read shows as enabled.
  const bool enabled = !(v.ok() && *v && **v == "0");
  Json out = Json::object();
  out["enabled"] = enabled;
  out["indexed"] = indexed;
  return out;
}

Status attachment_search_set(store::Store& store, bool enabled) {
  auto g = TV_TRY(store::store_lock(store));
  return store::settings_set(g.conn(), "search.attachments", enabled ? "1" : "0");
}

}  // namespace torvelle::attachment_text
