// Favourite folder groups: named groups of folders of any account, each with an optional colour
// and emoji, listed in their order with their members and their message counts. Only members
// that are watched and selectable count; the others are still listed. Names are unique in lower
// case; at most 100 groups and 200 members per group, both held by checking and writing under
// the same Store lock. mail_scope_condition turns any message-list scope into its condition,
// resolving a saved search through its criteria; the condition's user texts travel as bound
// parameters with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "search/message_list.h"
#include "search/saved_searches/conditions.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::favorites {

inline constexpr std::size_t kGroupNameMax = 60;
inline constexpr std::int64_t kGroupsMax = 100;
inline constexpr std::size_t kMembersMax = 200;

Result<saved_searches::ScopeCondition> mail_scope_condition(store::Connection& conn, const search::MailScope& scope);

Status favorite_group_check(store::Connection& conn, std::int64_t id);
Status favorite_folder_check(store::Connection& conn, std::int64_t folder_id);
Result<std::string> favorite_name_check(store::Connection& conn, std::string_view name,
                                        std::optional<std::int64_t> excluded);
Result<std::optional<std::string>> favorite_color_check(const std::optional<std::string>& text);
std::string favorite_emoji_clean(const std::optional<std::string>& text);
Status favorite_members_replace(store::Connection& conn, std::int64_t group_id, const std::vector<std::int64_t>& ids);

Result<Json> favorites_list(store::Store& store);
Result<std::int64_t> favorite_create(store::Store& store, Json input);
Status favorite_update(store::Store& store, std::int64_t id, Json patch);
Status favorite_delete(store::Store& store, std::int64_t id);
Status favorite_set_folders(store::Store& store, std::int64_t id, std::vector<std::int64_t> folder_ids);
Status favorite_add_folder(store::Store& store, std::int64_t id, std::int64_t folder_id);
Status favorite_remove_folder(store::Store& store, std::int64_t id, std::int64_t folder_id);
Status favorites_reorder(store::Store& store, std::vector<std::int64_t> ids);

}  // namespace torvelle::favorites
