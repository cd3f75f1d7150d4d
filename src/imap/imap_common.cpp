// Shared SELECT, STORE and EXPUNGE steps of the operations that change a folder.
#include "imap/imap_common.h"

#include <algorithm>
#include <vector>

namespace torvelle::imap::detail {

Status select_folder(ImapSession& session, std::string_view path) {
  std::string command = "SELECT " + TV_TRY(imap_quote(path));
  // EXISTS, FLAGS, the UIDVALIDITY code and the rest describe the folder; nothing here needs them.
  TV_TRY(imap_command(session, command, [](ImapResponse&) { return true; }));
  return {};
}

Result<bool> server_has_uidplus(ImapSession& session, bool flag, std::optional<bool>& known) {
  if (flag) return true;
  if (!known) {
    std::vector<std::string> atoms = TV_TRY(imap_capability_atoms(session.client()));
    known = std::any_of(atoms.begin(), atoms.end(), [](const std::string& a) { return iequals(a, "UIDPLUS"); });
  }
  return *known;
}

Status expunge_uids(ImapSession& session, std::string_view set, bool uidplus) {
  std::string command = uidplus ? "UID EXPUNGE " + std::string(set) : std::string("EXPUNGE");
  TV_TRY(imap_command(session, command, [](ImapResponse& r) { return iequals(r.keyword(), "EXPUNGE") && r.number(); }));
  return {};
}

Status store_flags(ImapSession& session, std::string_view set, std::string_view what) {
  std::string command = "UID STORE " + std::string(set) + ' ' + std::string(what);
  TV_TRY(imap_command(session, command, [](ImapResponse& r) { return iequals(r.keyword(), "FETCH") && r.number(); }));
  return {};
}

}  // namespace torvelle::imap::detail
