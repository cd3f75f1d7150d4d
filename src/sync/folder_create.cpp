/*
 * Creates mail folders on the server and edits the sync settings stored for a folder. Creation
 * checks the name against the stored folders first, then creates, subscribes and lists in one
 * session, and finally stores that listing. The new row comes from the listing and is not inserted
 * here, so its id can be read only after folders_store_list has run. Two spellings are in play:
 * `name` is compared with what the user typed, `path` with the encoded form sent to the server.
 */
#include "sync/folder_create.h"

#include <tuple>
#include <vector>

#include "folder_roles/folder_roles.h"
#include "i18n/i18n.h"
#include "imap/imap_folders.h"
#include "imap/imap_select.h"
#include "imap/imap_utf7.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/folder_list.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

namespace {

// The limit counts characters, not bytes: 200 times "ą" is 400 bytes and still passes. UTF-8 is
// checked before decoding starts. Control characters are refused, as are * and %, which are
// wildcards when IMAP lists folders, and the quote and backslash, which are special in quoted
// strings.
bool name_allowed(std::string_view name) {
  if (!unicode::is_valid_utf8(name)) return false;
  std::size_t count = 0, pos = 0;
  while (pos < name.size()) {
    const char32_t c = unicode::next_char(name, pos);
    if (c < 32 || (c >= 127 && c <= 159) || c == U'*' || c == U'%' || c == U'"' || c == U'\\') return false;
    ++count;
  }
  return count >= 1 && count <= kFolderNameMax;
}

bool starts_or_ends_with_space(std::string_view s) {
  // An empty string counts as bad, which also keeps s.size() - 1 below from wrapping around.
  if (s.empty()) return true;
  std::size_t pos = 0;
  const char32_t first = unicode::next_char(s, pos);
  // Finds the start of the last character by stepping back over UTF-8 continuation bytes. In "a"
  // plus a no-break space (bytes 61 C2 A0) it moves from index 2 to 1, so the whole character is
  // decoded and seen as white space.
  std::size_t last_start = s.size() - 1;
  while (last_start > 0 && (static_cast<unsigned char>(s[last_start]) & 0xC0) == 0x80) --last_start;
  std::size_t p = last_start;
  const char32_t last = unicode::next_char(s, p);
  return unicode::is_white_space(first) || unicode::is_white_space(last);
}

ListedFolder listed_from(imap::ImapFolder&& f) {
  ListedFolder l;
  l.path = std::move(f.path);
  l.name = std::move(f.name);
  l.delimiter = std::move(f.delimiter);
  l.role = std::move(f.role);
  l.selectable = f.selectable;
  l.role_by_name = f.role_by_name;
  return l;
}

}  // namespace

Status folder_mode_set(store::Connection& conn, std::int64_t folder_id, const FolderPatch& patch) {
  if (patch.mode && *patch.mode != "off" && *patch.mode != "full" && *patch.mode != "headers")
    return AppError::msg(i18n::trf("nieznany tryb folderu: {mode}", "unknown folder mode: {mode}",
                                   {i18n::arg("mode", *patch.mode)}));
  if (patch.ticket_policy && *patch.ticket_policy != "all" && *patch.ticket_policy != "manual" &&
      *patch.ticket_policy != "selected")
    return AppError::msg(i18n::trf("nieznana polityka zgłoszeń: {policy}", "unknown ticket policy: {policy}",
                                   {i18n::arg("policy", *patch.ticket_policy)}));
  auto tx = TV_TRY(store::begin_transaction(conn));
  // The mode is read before any update so that it can be compared with the final one further down.
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string>>(
      conn, "SELECT account_id, mode FROM folders WHERE id = ?1", folder_id)));
  if (!row) return msg_error("nie ma takiego folderu", "no such folder");
  const auto& [account, before] = *row;
  // Must come before the next block: a patch that resets and also sets a mode ends with explicit =
  // 1, because the later update wins.
  if (patch.reset) TV_TRY(store::execute(conn, "UPDATE folders SET explicit = 0 WHERE id = ?1", folder_id));
  if (patch.mode || patch.ticket_policy || patch.analyze) {
    // Absent members are bound as NULL, and coalesce then keeps the stored column. A patch with
    // only analyze still sets explicit = 1 but leaves the mode alone.
    TV_TRY(store::execute(conn,
                          "UPDATE folders SET explicit = 1, mode = coalesce(?2, mode), analyze = coalesce(?3, analyze), "
                          "ticket_policy = coalesce(?4, ticket_policy) WHERE id = ?1",
                          folder_id, patch.mode, patch.analyze, patch.ticket_policy));
    // Needs its own statement, because expressions in an SQLite UPDATE see the row as it was
    // before; joined to the update above, watch would follow the old mode.
    TV_TRY(store::execute(conn, "UPDATE folders SET watch = (mode != 'off') WHERE id = ?1", folder_id));
  }
  if (patch.apply_to_children)
    TV_TRY(store::execute(conn, "UPDATE folders SET inherit = ?2 WHERE id = ?1", folder_id, *patch.apply_to_children));
  if (patch.client_folders)
    TV_TRY(store::execute(conn, "UPDATE folders SET client_branch = ?2 WHERE id = ?1", folder_id, *patch.client_folders));
  // Runs after the folder's own columns are written, so that inheritance works from the new
  // values. The mode is then read back from the table, since the patch alone does not tell what it
  // is now.
  TV_TRY(folder_roles::folder_settings_inherit(conn, account));
  const std::string after = TV_TRY(store::query_one<std::string>(conn, "SELECT mode FROM folders WHERE id = ?1", folder_id));
  // Going from 'full' to 'headers' or back clears history_done; going from 'off' to 'full' does
  // not.
  if (after != before && (after == "headers" || before == "headers"))
    TV_TRY(store::execute(conn, "UPDATE folders SET history_done = 0 WHERE id = ?1", folder_id));
  TV_TRY(tx.commit());
  return {};
}

Result<std::int64_t> folder_create_on_server(store::Store& raw_store, std::string_view requested,
                                             const PasswordSource& passwords, std::int64_t account_id) {
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  const std::string path(unicode::trim(requested));
  std::string server_path;
  {
    auto g = TV_TRY(store.lock());
    if (!name_allowed(path))
      return msg_error("nazwa folderu jest pusta, za długa albo ma niedozwolone znaki (* % \" \\)",
                       "the folder name is empty, too long, or has forbidden characters (* % \" \\)");
    // One stored folder's delimiter stands for the whole account, so creation is refused until
    // some folder with a delimiter has been stored.
    auto delimiter = TV_TRY(store::query_optional<std::string>(
        g.conn(),
        "SELECT delimiter FROM folders WHERE account_id = ?1 AND delimiter IS NOT NULL AND delimiter != '' LIMIT 1",
        account_id));
    if (!delimiter) return msg_error("serwer nie ma hierarchii folderów", "the server doesn't support folder hierarchy");
    // With "/" as delimiter, "Work/Clients/New" is cut at 12 into the parent "Work/Clients" and
    // the last part "New". A path without a delimiter has no parent and becomes a top-level
    // folder.
    const std::size_t cut = path.rfind(*delimiter);
    const std::optional<std::string> parent =
        cut == std::string::npos ? std::nullopt : std::optional<std::string>(path.substr(0, cut));
    const std::string last = cut == std::string::npos ? path : path.substr(cut + delimiter->size());
    // The trim above cleans only the outer ends, so "Work/ New" is caught here, as is "Work/" with
    // its empty last part.
    if (unicode::trim(last).empty() || starts_or_ends_with_space(last))
      return msg_error("ostatni człon nazwy folderu jest pusty albo zaczyna się lub kończy spacją",
                       "the last part of the folder name is empty or starts or ends with a space");
    if (imap::is_sync_folder_name(path, delimiter))
      return AppError::msg(i18n::trf("nazwa „{path}” jest zarezerwowana dla danych synchronizacji Torvelle",
                                     "the name “{path}” is reserved for Torvelle sync data", {i18n::arg("path", path)}));
    if (parent) {
      auto found = TV_TRY(store::query_optional<std::int64_t>(
          g.conn(), "SELECT id FROM folders WHERE account_id = ?1 AND name = ?2", account_id, *parent));
      if (!found)
        return AppError::msg(i18n::trf("nie ma folderu nadrzędnego „{parent}” (separator „{delimiter}”)",
                                       "no parent folder “{parent}” (separator “{delimiter}”)",
                                       {i18n::arg("parent", *parent), i18n::arg("delimiter", *delimiter)}));
    }
    auto exists = TV_TRY(store::query_optional<std::int64_t>(
        g.conn(), "SELECT id FROM folders WHERE account_id = ?1 AND name = ?2", account_id, path));
    if (exists)
      return AppError::msg(
          i18n::trf("folder „{path}” już istnieje", "the folder “{path}” already exists", {i18n::arg("path", path)}));
    // Encoded once and used for create, subscribe and the final lookup, so all three refer to the
    // same server name.
    server_path = imap::imap_utf7_encode(path);
  }
  const std::string password = TV_TRY(passwords(account_id));
  auto session = TV_TRY(imap_open_account(store, account_id, password));
  // TV_TRY inside the lambda returns only from the lambda, so the logout below runs even when a
  // command fails; the result is unwrapped after that.
  Result<std::vector<imap::ImapFolder>> listing = [&]() -> Result<std::vector<imap::ImapFolder>> {
    TV_TRY(imap::imap_create_folder(session, server_path));
    TV_TRY(imap::imap_subscribe(session, server_path));
    return imap::imap_list_folders(session);
  }();
  (void)imap::imap_logout(session);
  auto folders = TV_TRY(std::move(listing));
  std::vector<ListedFolder> listed;
  listed.reserve(folders.size());
  for (auto& f : folders) listed.push_back(listed_from(std::move(f)));
  auto g = TV_TRY(store.lock());
  TV_TRY(folders_store_list(g.conn(), account_id, listed));
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string>>(
      g.conn(), "SELECT id, mode FROM folders WHERE account_id = ?1 AND path = ?2", account_id, server_path)));
  if (!row) return msg_error("serwer nie pokazał nowego folderu", "the server didn't list the new folder");
  const auto& [id, mode] = *row;
  // folder_mode_set opens its own transaction, so none may be open on this connection here. The
  // patch makes the folder explicit and watched, with analysis turned off.
  if (mode == "off") {
    FolderPatch patch;
    patch.mode = "full";
    patch.analyze = false;
    TV_TRY(folder_mode_set(g.conn(), id, patch));
  }
  return id;
}

}  // namespace torvelle::sync
