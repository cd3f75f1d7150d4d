#include "sync/message_move.h"

#include <tuple>

#include "store/sqlite.h"

namespace torvelle::sync {

namespace {
AppError move_unavailable() {
  return msg_error("przenoszenie wiadomości nie jest dostępne w tej wersji",
                   "moving messages is not available in this build");
}
}  // namespace

Result<TargetFolder> target_folder_get(store::Connection& conn, std::int64_t folder_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::string, std::int64_t, bool>>(
      conn, "SELECT path, name, account_id, selectable FROM folders WHERE id = ?1", folder_id)));
  if (!row) return msg_error("nie ma takiego folderu docelowego", "no such target folder");
  auto& [path, name, account, selectable] = *row;
  return TargetFolder{std::move(path), std::move(name), account, selectable};
}

Result<std::vector<MoveItemOutcome>> messages_move_batch(const std::vector<MoveItem>&, const MoveTarget&,
                                                         std::string_view, std::string_view, const SyncStore&,
                                                         imap::ImapSession&, const imap::ImapCapabilities&) {
  return move_unavailable();
}

Result<std::vector<MoveResult>> messages_move_to_folder(store::Store&, const std::vector<std::int64_t>&, std::int64_t,
                                                        const PasswordSource&) {
  return move_unavailable();
}

}  // namespace torvelle::sync
