/*
 * Fetches a folder's stored text in one query, so an existing folder without instructions gives an
 * empty string, not the missing-folder error.
 */
#include "folder_roles/folder_exists.h"

#include "store/sqlite.h"

namespace torvelle::folder_roles {

Result<std::string> folder_exists_check(store::Connection& conn, std::int64_t folder_id) {
  auto text =
      TV_TRY(store::query_optional<std::string>(conn, "SELECT ai_instructions FROM folders WHERE id = ?1", folder_id));
  if (!text) return msg_error("Nie ma takiego folderu.", "No such folder.");
  return *text;
}

}  // namespace torvelle::folder_roles
