// Folder roles and inherited folder settings of one account.
// Every account has special folders (inbox, sent, drafts, trash, junk, archive). A folder's role
// in force is its detected role unless the user chose a folder for that role (table
// folder_roles, by path, so a choice outlives re-listing); per role one selectable folder is
// primary: the chosen one, else the best detected one (server-detected first, then more stored
// messages, then shallower, then older). The inbox never takes a role from a choice.
// A folder without settings of its own (explicit = 0) takes mode, analyze and ticket policy from
// its nearest ancestor whose own settings extend to subfolders (explicit = 1 and inherit = 1),
// else from the defaults of its role; watch always equals mode != 'off'.
// These run on the caller's connection while it holds the Store lock; the first two run inside
// the caller's transaction. None of them takes the lock, begins a transaction or emits events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::folder_roles {

// The role names, in the order in which primary folders are picked.
inline constexpr std::string_view kRoles[] = {"inbox", "sent", "drafts", "trash", "junk", "archive"};

struct FolderRef {
  std::int64_t id = 0;
  std::string path;
  std::string name;
};

// The sync defaults that a folder without inherited settings gets from its role.
struct FolderDefaults {
  std::string_view mode;  // "full" or "off"
  bool analyze = false;
};
FolderDefaults folder_role_defaults(std::optional<std::string_view> role);

// Recomputes role and role_primary of all folders of the account.
Status folder_roles_apply(store::Connection& conn, std::int64_t account_id);
// Recomputes mode, analyze, watch and ticket_policy of the account's non-explicit folders; writes
// only rows whose values change.
Status folder_settings_inherit(store::Connection& conn, std::int64_t account_id);
// The selectable folder of the account with the role, primary first, then the lowest id.
Result<std::optional<FolderRef>> folder_by_role_get(store::Connection& conn, std::int64_t account_id,
                                                    std::string_view role);

}  // namespace torvelle::folder_roles
