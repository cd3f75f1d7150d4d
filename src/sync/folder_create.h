// Changing an account's folders on demand: folder_create_on_server checks a new name against
// the account's hierarchy, creates and subscribes the folder on the server, refreshes the stored
// folder list and gives the new folder's id (a folder that arrives with mode 'off' is switched
// to full sync); folder_mode_set changes one folder's sync settings in one transaction, lets the
// inherited settings be recomputed and starts the history over when the mode moves into or out
// of 'headers'. Neither emits events: the commands that call them announce "mail-changed".
// folder_create_on_server holds the Store lock only for its database steps, never across the
// server; folder_mode_set runs on a connection the caller holds under the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::sync {

inline constexpr std::size_t kFolderNameMax = 200;

struct FolderPatch {
  std::optional<std::string> mode;           // off, full or headers
  std::optional<std::string> ticket_policy;  // all, manual or selected
  bool reset = false;                        // the folder stops having settings of its own
  std::optional<bool> analyze;
  std::optional<bool> apply_to_children;
  std::optional<bool> client_folders;
};

Status folder_mode_set(store::Connection& conn, std::int64_t folder_id, const FolderPatch& patch);

// `path` is the full hierarchy path with the server's separator, as the user wrote it.
Result<std::int64_t> folder_create_on_server(store::Store& store, std::string_view path,
                                             const PasswordSource& passwords, std::int64_t account_id);

}  // namespace torvelle::sync
