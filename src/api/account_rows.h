// Account rows: the one reader behind every view of the mail accounts (the account list, the
// account returned after adding one). Each account row becomes an AccountItem JSON object with
// its settings, sync and quota state and its folders as FolderItem objects (the inbox first,
// then by lower-cased path) with their local counts. The password is never part of an item.
// Runs inside the caller's Store lock, so the accounts and their folders are read consistently.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::api {

// All accounts (no id) or the one account, ascending by id; an unknown id gives an empty list.
Result<Json> account_rows_read(store::Connection& conn, std::optional<std::int64_t> account_id);
// The stored category list of an account as a JSON list of texts (an empty list for anything else).
Json account_categories_json(std::string_view text);
// The account's folders as FolderItem objects.
Result<Json> account_folders_load(store::Connection& conn, std::int64_t account_id);

}  // namespace torvelle::api
