// Folder deletion on the mail server: the check that shows what a deletion would touch, and the
// deletion itself. Both refuse the inbox, special folders (or folders holding one) and the
// technical sync folder; a folder is deleted with all its subfolders, deepest first. The
// deletion repeats every guard against the current data, wants the typed leaf name when the
// folders hold mail or subfolders, refuses when more mail arrived than the user was shown, and
// then either moves the mail to a target folder or deletes it with the folders. Afterwards the
// local database follows what the server lists: rules naming a gone folder are rewritten and
// stop, tickets that lost mail get a history line, looks go, and the folder-list store removes
// the rows (a vanished folder keeping local-only copies keeps its row, or with a target those
// copies move to the target).
// Database routines run on a connection the caller holds under the Store lock; the commands take
// the lock for single steps only, never while the server answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_folders.h"
#include "imap/imap_session.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "sync/message_content.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::api {

struct FolderRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string path;
  std::string name;
  std::optional<std::string> delimiter;
};

struct SubtreeMember {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> role;
};

struct FolderPart {
  std::string path;
  std::string name;
  std::uint32_t messages = 0;
};

// Whether `path` lies below `parent` (the parent's path and the delimiter, then more).
bool path_is_below(std::string_view path, std::string_view parent, const std::optional<std::string>& delimiter);

Result<FolderRow> folder_delete_lookup(store::Connection& conn, std::int64_t folder_id);
Status folder_delete_guard(store::Connection& conn, std::int64_t folder_id);
Result<std::vector<SubtreeMember>> folder_subtree_local(store::Connection& conn, const FolderRow& folder);
// The folder and its subfolders as the server lists them, deepest first, the folder itself last.
Result<std::vector<imap::ImapFolder>> folder_subtree_server(const std::vector<imap::ImapFolder>& listing,
                                                            const FolderRow& folder);
Result<std::vector<FolderPart>> folder_parts_count(imap::ImapSession& session,
                                                   const std::vector<imap::ImapFolder>& subtree);
std::string folder_leaf_name(const FolderRow& folder);

// Rewrites the account's rules that name a gone folder (they stop until fixed), records the loss
// on tickets when no target took the mail, and removes the gone folders' looks; the number of
// rules rewritten. Runs inside the caller's transaction.
Result<std::int64_t> folder_delete_rules_fix(store::Connection& conn, std::int64_t account_id,
                                             const std::vector<FolderRow>& gone, bool target_given);

struct FolderDeleteArgs {
  std::int64_t id = 0;
  std::optional<std::string> confirm_name;
  std::uint32_t expected = 0;
  std::optional<std::int64_t> move_to;
};

Result<Json> folder_delete_check_with(store::Store& store, std::int64_t id, const sync::PasswordSource& passwords);
Result<Json> folder_delete_run(store::Store& store, const FolderDeleteArgs& args,
                               const sync::PasswordSource& passwords);

Result<Json> folder_delete_check(store::Store& store, std::int64_t id);
Result<Json> folder_delete(App& app, store::Store& store, std::int64_t id, std::optional<std::string> confirm_name,
                           std::uint32_t expected, std::optional<std::int64_t> move_to);

}  // namespace torvelle::api
