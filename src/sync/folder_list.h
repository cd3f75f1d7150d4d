// The local folder list of an account, kept as a mirror of the server's LIST answer.
// folders_store_list stores one fresh listing in one transaction: new folders are inserted with
// the sync defaults of their role, known folders get their server-side attributes updated (their
// mode and sync state stay), folders the server no longer lists are removed with their messages,
// and then roles and inherited settings are recomputed. Two guards protect local data from a
// bad answer: an empty listing is refused (every server has at least INBOX, so an empty answer
// means a broken server or session), and a vanished folder that still holds local-only copies
// keeps its row and those copies, marked not selectable and with its sync state cleared, so
// nothing is deleted that exists nowhere else.
// The caller holds the Store lock for the whole call and is not inside a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

// One entry of the server's folder listing.
struct ListedFolder {
  std::string path;  // the server's name, modified UTF-7 as sent
  std::string name;  // display name, decoded
  std::optional<std::string> delimiter;
  std::optional<std::string> role;  // inbox, sent, drafts, trash, junk, archive
  bool selectable = true;
  bool role_by_name = false;  // the role was recognised by name, not reported by the server
};

// The path before the last delimiter; none without a (non-empty) delimiter in the path.
std::optional<std::string> folder_parent_path(const std::string& path, const std::optional<std::string>& delimiter);
// The number of delimiters in the path; 0 without a delimiter.
std::int64_t folder_path_depth(const std::string& path, const std::optional<std::string>& delimiter);

Status folders_store_list(store::Connection& conn, std::int64_t account_id, const std::vector<ListedFolder>& folders);

}  // namespace torvelle::sync
