// The folder-role commands of an account's Folders settings: the role view (which folder serves
// Sent, Drafts, Trash, Junk and Archive, what detection alone would pick, what the user chose,
// the other folders with the role, the number of sent copies waiting for a Sent folder) and the
// user's choice for one role (a folder, automatic detection, or for Sent no copy at all).
// A choice is stored by path in `folder_roles`, and roles and inherited settings are recomputed
// in the same transaction. The commands take the Store lock themselves and emit "mail-changed"
// after releasing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::folder_roles {

// Whether an IMAP host is one of Gmail's, whose servers file sent mail by themselves (white space
// trimmed, letter case ignored). Shared with the after-send step, which then keeps no Sent copy.
bool is_gmail_imap_host(std::string_view host);

struct Choice {
  std::optional<std::int64_t> folder_id;
  bool no_copy = false;
};
// The `choice` argument: {"folderId": id or null, "noCopy": bool}; other keys are ignored.
Result<Choice> choice_read(const Json& value);

// The role view of the account, on a connection under the Store lock.
Result<Json> folder_roles_view(store::Connection& conn, std::int64_t account_id);

Result<Json> folder_roles_get(store::Store& store, std::int64_t account_id);
Result<Json> folder_roles_set(App& app, store::Store& store, std::int64_t account_id, std::string_view role,
                              const Json& choice);

}  // namespace torvelle::folder_roles
