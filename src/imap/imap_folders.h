// The account's folder tree and one folder's counters, read on an open session.
// imap_list_folders reads the whole tree with one LIST and returns it sorted (the inbox first,
// then by lower-cased display name), each folder with its server name (`path`, used unchanged in
// every later command), its display name decoded from modified UTF-7, its delimiter, whether it
// can be selected, and a role: from the server's special-use attribute, "inbox" for INBOX, or
// guessed from the name in English, Polish or German. The state-sync folder is never listed.
// imap_folder_status reads MESSAGES, UIDNEXT, UIDVALIDITY and, on request, HIGHESTMODSEQ.
// Both take the caller's session for the length of the call; no locks. The naming functions
// below are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::imap {

struct ImapFolder {
  std::string path;                      // as the server sent it (modified UTF-7, delimiters included)
  std::string name;                      // the whole path decoded to UTF-8
  std::optional<std::string> delimiter;  // none when the server answered NIL
  std::optional<std::string> role;       // inbox, sent, drafts, trash, junk, archive
  bool selectable = true;                // no \Noselect
  bool role_by_name = false;             // the role was guessed from the name
};

struct FolderStatus {
  std::uint32_t messages = 0;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;  // only when asked for
};

// LIST "" * into sorted folders with their roles. Any failure of the command is an Imap error and
// no list; a name with an undecodable modified UTF-7 run is listed with that run as written.
Result<std::vector<ImapFolder>> imap_list_folders(ImapSession& session);

// STATUS of one folder; `with_modseq` adds HIGHESTMODSEQ (pass the condstore capability).
Result<FolderStatus> imap_folder_status(ImapSession& session, std::string_view path, bool with_modseq);

// The state-sync folder: exactly "Torvelle", or "Torvelle" directly under INBOX (any letter case
// of INBOX) with a non-empty delimiter.
bool is_sync_folder_name(std::string_view name, const std::optional<std::string>& delimiter);

// A name as the role table compares it: trimmed, fully lower-cased, Polish and German letters
// folded to their base letters (ß to ss), white-space runs made one space.
std::string folder_name_key(std::string_view name);
// The display name split at every delimiter, empty pieces kept; the whole name without one.
std::vector<std::string> folder_segments(const ImapFolder& folder);
// Segments minus one, and one less again under INBOX, [Gmail] or [Google Mail].
unsigned folder_depth(const std::vector<std::string>& segments);
// Gives roles by name to folders without one, unless a server-marked folder of the role lies
// closer to the top; every candidate at the smallest depth gets it.
void folder_role_by_name(std::vector<ImapFolder>& folders);

}  // namespace torvelle::imap
