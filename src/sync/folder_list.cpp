/*
 * Writes a server listing into the folders table in three steps: upsert what was listed, remove or
 * neutralise what was not, then let folder_roles recompute roles and settings. Parent path and
 * depth are worked out from the delimiter just before each upsert. The paths gathered in the first
 * step are what the second compares the stored rows with, so the order is fixed. An error in any
 * step returns before the commit is reached.
 */
#include "sync/folder_list.h"

#include <set>
#include <tuple>

#include "folder_roles/folder_roles.h"
#include "store/sqlite.h"

namespace torvelle::sync {

std::optional<std::string> folder_parent_path(const std::string& path, const std::optional<std::string>& delimiter) {
  if (!delimiter || delimiter->empty()) return std::nullopt;
  // "A/B/C" with "/" gives "A/B"; a path whose only delimiter is its first character gives an
  // empty string, not none.
  auto pos = path.rfind(*delimiter);
  if (pos == std::string::npos) return std::nullopt;
  return path.substr(0, pos);
}

std::int64_t folder_path_depth(const std::string& path, const std::optional<std::string>& delimiter) {
  if (!delimiter || delimiter->empty()) return 0;
  std::int64_t n = 0;
  // The search resumes after the whole delimiter, so matches never overlap: "A/B/C" counts 2. An
  // empty delimiter would never advance here, hence the check above.
  for (auto pos = path.find(*delimiter); pos != std::string::npos;
       pos = path.find(*delimiter, pos + delimiter->size())) {
    ++n;
  }
  return n;
}

Status folders_store_list(store::Connection& conn, std::int64_t account_id, const std::vector<ListedFolder>& folders) {
  // With an empty list every stored folder would count as vanished in the second loop below.
  if (folders.empty()) {
    return msg_error("serwer nie podał żadnego folderu; lokalna lista folderów została bez zmian",
                     "the server listed no folders; the local folder list was kept");
  }
  auto tx = TV_TRY(store::begin_transaction(conn));

  std::set<std::string> listed;
  for (const ListedFolder& f : folders) {
    const folder_roles::FolderDefaults d =
        folder_roles::folder_role_defaults(f.role ? std::optional<std::string_view>(*f.role) : std::nullopt);
    const char* detected_by = !f.role ? "" : (f.role_by_name ? "name" : "server");
    // On insert ?5 fills both role and detected_role. On conflict role, watch, analyze and mode
    // are not in the SET list, so a known folder keeps its own. IS NOT compares NULLs as values,
    // so an unchanged row is not written.
    TV_TRY(store::execute(
        conn,
        "INSERT INTO folders (account_id, path, name, delimiter, role, selectable, watch, analyze, mode, "
        "parent_path, depth, detected_role, detected_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?5, "
        "?12) "
        "ON CONFLICT (account_id, path) DO UPDATE SET name = excluded.name, delimiter = excluded.delimiter, "
        "detected_role = excluded.detected_role, detected_by = excluded.detected_by, "
        "selectable = excluded.selectable, parent_path = excluded.parent_path, depth = excluded.depth "
        "WHERE name IS NOT excluded.name OR delimiter IS NOT excluded.delimiter OR "
        "detected_role IS NOT excluded.detected_role OR detected_by IS NOT excluded.detected_by OR "
        "selectable IS NOT excluded.selectable OR parent_path IS NOT excluded.parent_path OR depth IS NOT "
        "excluded.depth",
        account_id, f.path, f.name, f.delimiter, f.role, f.selectable, d.mode != "off", d.analyze, d.mode,
        folder_parent_path(f.path, f.delimiter), folder_path_depth(f.path, f.delimiter), detected_by));
    listed.insert(f.path);
  }

  auto stored = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string>>(
      conn, "SELECT id, path FROM folders WHERE account_id = ?1", account_id)));
  for (const auto& [id, path] : stored) {
    if (listed.contains(path)) continue;
    // This must run before the EXISTS query: once the other messages are gone, a remaining row can
    // only be a local-only one.
    TV_TRY(store::execute(conn, "DELETE FROM messages WHERE folder_id = ?1 AND local_only = 0", id));
    const bool keeps_copies =
        TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM messages WHERE folder_id = ?1)", id));
    if (!keeps_copies) {
      TV_TRY(store::execute(conn, "DELETE FROM folders WHERE id = ?1", id));
      continue;
    }
    // The folder is gone from the server but holds the only copies of some messages: it stays
    // as a local folder that is never synced, and starts from scratch should it come back. A
    // folder kept so by an earlier refresh is not written again.
    TV_TRY(store::execute(conn,
                          "UPDATE folders SET selectable = 0, detected_role = NULL, detected_by = '', "
                          "uidvalidity = NULL, last_uid = 0, oldest_uid = 0, history_done = 0, "
                          "status_messages = NULL, status_uidnext = NULL, flags_at = NULL, highest_modseq = NULL "
                          "WHERE id = ?1 AND NOT (selectable = 0 AND detected_role IS NULL AND detected_by = '' AND "
                          "uidvalidity IS NULL AND last_uid = 0 AND oldest_uid = 0 AND history_done = 0 AND "
                          "status_messages IS NULL AND status_uidnext IS NULL AND flags_at IS NULL AND "
                          "highest_modseq IS NULL)",
                          id));
  }

  // Runs inside the same transaction, after inserts and removals, so it works on the final set of
  // rows.
  TV_TRY(folder_roles::folder_roles_apply(conn, account_id));
  TV_TRY(folder_roles::folder_settings_inherit(conn, account_id));
  TV_TRY(tx.commit());
  return {};
}

}  // namespace torvelle::sync
