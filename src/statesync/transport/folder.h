// The sync folder on the account's IMAP server: finding it, making it, selecting it, and the two
// reads the exchange, the hint and the removal share (each entry's size, and chosen entries'
// header blocks, left unread). All work on a logged-in session the caller owns; no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::statesync {

struct ListedFolder {
  std::string name;
  std::optional<std::string> delimiter;
};

struct SelectedSyncFolder {
  std::uint32_t uidvalidity = 0;
  std::uint32_t exists = 0;
};

// LIST "" * in the server's order, the sync folder included.
Result<std::vector<ListedFolder>> sync_list_folders(imap::ImapSession& session);
// The first listed folder that is the sync folder.
Result<std::optional<std::string>> sync_find_folder(imap::ImapSession& session);
// The sync folder, made when there is none: "INBOX<d>Torvelle" is tried first on a server that
// keeps every folder under the inbox, "Torvelle" first elsewhere. Every CREATE refused: a folder
// another computer made meanwhile, else the first refusal.
Result<std::string> sync_ensure_folder(imap::ImapSession& session);
// SELECT (read-write); the folder stays selected.
Result<SelectedSyncFolder> sync_select_folder(imap::ImapSession& session, const std::string& path);
// (UID, RFC822.SIZE) of every message of the selected folder, ascending, each UID once.
Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> sync_fetch_sizes(imap::ImapSession& session,
                                                                             std::uint32_t exists);
// (UID, header block) of the given messages in the server's answer order, without setting \Seen.
Result<std::vector<std::pair<std::uint32_t, std::string>>> sync_fetch_headers(imap::ImapSession& session,
                                                                             const std::vector<std::uint32_t>& uids);

}  // namespace torvelle::statesync
