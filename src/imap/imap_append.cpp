// APPEND, the answered flag and the search by Message-ID.
#include "imap/imap_append.h"

#include <algorithm>
#include <set>

#include "imap/imap_common.h"

namespace torvelle::imap {
namespace {

// A search string that stays one quoted string in one command line: nothing that could end the
// line or the string early, and no 8-bit bytes, which a quoted string may not carry.
bool message_id_is_safe(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
}

}  // namespace

Status imap_append(ImapSession& session, std::string_view folder, std::string_view flags, std::string_view message) {
  if (flags.find_first_of("\r\n") != std::string_view::npos)
    return AppError::imap(ImapErrorKind::Validate, "a flag list cannot contain a line break");
  std::string command = "APPEND " + TV_TRY(imap_quote(folder));
  command += ' ';
  command += flags;
  command += " {" + std::to_string(message.size()) + '}';
  std::string tag = TV_TRY(imap_run_command(session, command));
  ImapResponse first = TV_TRY(imap_read_completion(session, tag, {}, true));
  if (!first.is_continuation()) {
    // Refused before the message went out (over quota, no such folder).
    TV_TRY(imap_completion_ok(first));
    return AppError::imap(ImapErrorKind::Append, "the server ended APPEND without asking for the message");
  }
  std::string literal;
  literal.reserve(message.size() + 2);
  literal.append(message);
  literal += "\r\n";
  TV_TRY(session.client().write(literal));
  ImapResponse done = TV_TRY(imap_read_completion(session, tag));
  return imap_completion_ok(done);
}

Status imap_mark_answered(ImapSession& session, std::string_view folder, std::uint32_t uid) {
  TV_TRY(detail::select_folder(session, folder));
  return detail::store_flags(session, std::to_string(uid), "+FLAGS (\\Answered)");
}

Result<std::vector<std::uint32_t>> imap_find_uid_by_message_id(ImapSession& session, std::string_view folder,
                                                               std::string_view message_id) {
  if (!message_id_is_safe(message_id))
    return msg_error("nieprawidłowy identyfikator wiadomości", "invalid message ID");
  TV_TRY(detail::select_folder(session, folder));
  std::string bracketed;
  bracketed.reserve(message_id.size() + 2);
  bracketed += '<';
  bracketed += message_id;
  bracketed += '>';
  std::string command = "UID SEARCH HEADER Message-ID " + TV_TRY(imap_quote(bracketed));
  std::set<std::uint32_t> found;
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty() || !r.data.front().is_atom("SEARCH")) return false;
    for (std::size_t i = 1; i < r.data.size(); ++i)
      if (auto uid = r.data[i].as_u32()) found.insert(*uid);
    return true;
  }));
  return std::vector<std::uint32_t>(found.begin(), found.end());
}

}  // namespace torvelle::imap
