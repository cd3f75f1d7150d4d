// APPEND, the answered flag and the search by Message-ID.
#include "imap/imap_append.h"

#include <algorithm>
#include <set>

#include "imap/imap_common.h"

namespace torvelle::imap {
namespace {

// A Message-ID that the search can carry: not empty, nothing that would end the command line,
// no double quote or backslash, and no NUL, which IMAP cannot transport in any form.
bool message_id_is_valid(std::string_view id) {
  if (id.empty()) return false;
  return id.find_first_of(std::string_view("\r\n\"\\\0", 5)) == std::string_view::npos;
}

// A quoted string carries 7-bit characters only; anything else goes as a literal.
bool is_seven_bit(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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
  if (!message_id_is_valid(message_id))
    return msg_error("nieprawidłowy identyfikator wiadomości", "invalid message ID");
  TV_TRY(detail::select_folder(session, folder));
  std::string bracketed;
  bracketed.reserve(message_id.size() + 2);
  bracketed += '<';
  bracketed += message_id;
  bracketed += '>';
  std::set<std::uint32_t> found;
  auto collect = [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty() || !r.data.front().is_atom("SEARCH")) return false;
    for (std::size_t i = 1; i < r.data.size(); ++i)
      if (auto uid = r.data[i].as_u32()) found.insert(*uid);
    return true;
  };
  if (is_seven_bit(bracketed)) {
    TV_TRY(imap_command(session, "UID SEARCH HEADER Message-ID " + TV_TRY(imap_quote(bracketed)), collect));
  } else {
    // An internationalised Message-ID (UTF-8 in the header): the search string goes as a literal
    // in the charset it is written in.
    std::string command = "UID SEARCH CHARSET UTF-8 HEADER Message-ID {" + std::to_string(bracketed.size()) + '}';
    std::string tag = TV_TRY(imap_run_command(session, command));
    ImapResponse first = TV_TRY(imap_read_completion(session, tag, collect, true));
    if (!first.is_continuation()) {
      TV_TRY(imap_completion_ok(first));
      return AppError::imap(ImapErrorKind::Parse, "the server ended SEARCH without asking for the search text");
    }
    bracketed += "\r\n";
    TV_TRY(session.client().write(bracketed));
    ImapResponse done = TV_TRY(imap_read_completion(session, tag, collect));
    TV_TRY(imap_completion_ok(done));
  }
  return std::vector<std::uint32_t>(found.begin(), found.end());
}

}  // namespace torvelle::imap
