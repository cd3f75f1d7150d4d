// Saved searches: up to 100 named sets of criteria per profile, each with a display position
// and a count mode ("unread" or "all"), listed with their counts. A saved search whose folder
// or category was deleted is kept, marked gone, and counts nothing until it is updated.
// The commands hold the Store lock for their whole work; the operations below run on a
// connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "search/saved_searches/conditions.h"

namespace torvelle::store {
class Connection;
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::saved_searches {

inline constexpr std::size_t kSavedNameMax = 60;
inline constexpr std::size_t kSavedTextMax = 200;
inline constexpr std::int64_t kSavedDaysMax = 36500;
inline constexpr std::int64_t kSavedSearchesMax = 100;

struct SavedSearchInput {
  std::string name;
  std::optional<std::string> count;
  SavedSearchCriteria criteria;
};
Result<SavedSearchInput> saved_search_input_from_json(const Json& value);

struct SavedSearchRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t position = 0;
  std::string count_mode;
  SavedSearchCriteria criteria;
  std::optional<std::string> gone;
  std::optional<std::int64_t> total_count;
  std::int64_t unread_count = 0;
};
Json to_json(const SavedSearchRow& row);

extern const std::string_view saved_search_columns;
// Columns 4 to 13 of saved_search_columns.
Result<SavedSearchCriteria> saved_search_criteria_read(const store::Statement& row);

Result<std::string> saved_search_name_check(std::string_view name);
Result<std::string> saved_search_text_clean(std::string_view text);
Result<SavedSearchCriteria> saved_search_validate(store::Connection& conn, SavedSearchCriteria criteria);
Result<std::vector<SavedSearchRow>> saved_searches_load(store::Connection& conn, std::optional<std::int64_t> id);
Result<SavedSearchRow> saved_search_load(store::Connection& conn, std::int64_t id);

Result<Json> saved_searches_list(store::Store& store);
Result<SavedSearchRow> saved_search_create(store::Store& store, Json input);
Result<SavedSearchRow> saved_search_update(store::Store& store, std::int64_t id, Json input);
Status saved_search_rename(store::Store& store, std::int64_t id, std::string name);
Status saved_search_set_count(store::Store& store, std::int64_t id, std::string count);
Status saved_search_delete(store::Store& store, std::int64_t id);
Status saved_searches_reorder(store::Store& store, std::vector<std::int64_t> ids);

}  // namespace torvelle::saved_searches
