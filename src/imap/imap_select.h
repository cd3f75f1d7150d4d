// The commands that change a folder or its messages, on an open session: SELECT (read-write)
// with the PERMANENTFLAGS the server announces, UID STORE of one store item, EXPUNGE, and DELETE
// and UNSUBSCRIBE of a folder. Each reads the server's answers up to the tagged completion.
// A tagged NO or BAD comes back as an Imap error of kind No or Bad whose detail keeps the
// server's text with its response code ("[NONEXISTENT] Mailbox doesn't exist"), so callers can
// tell a refusal from a broken connection (kinds Io, ConnectionLost, Parse) and a refusal for
// good from a passing one (imap_error_code). The caller owns the session; no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::imap {

struct SelectResult {
  // The PERMANENTFLAGS atoms as sent (\Seen, \*, $label1 ...); none when the answer had no list.
  std::optional<std::vector<std::string>> permanent_flags;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::uint32_t exists = 0;
};

// SELECT "<path>", read-write.
Result<SelectResult> imap_select(ImapSession& session, std::string_view path);

// UID STORE <uid_set> <item>, the item as written (+FLAGS.SILENT (\Seen)); FETCH answers are
// consumed.
Status imap_uid_store(ImapSession& session, std::string_view uid_set, std::string_view item);

// EXPUNGE of the selected folder.
Status imap_expunge(ImapSession& session);

// DELETE and UNSUBSCRIBE of a folder path (the server's name).
Status imap_delete_folder(ImapSession& session, std::string_view path);
Status imap_unsubscribe(ImapSession& session, std::string_view path);
// CREATE and SUBSCRIBE of a folder by its server path (modified UTF-7).
Status imap_create_folder(ImapSession& session, std::string_view path);
Status imap_subscribe(ImapSession& session, std::string_view path);

// The response code name of a NO or BAD error ("NONEXISTENT", "THROTTLED"), upper-cased; empty
// for other errors and for answers without a code.
std::string imap_error_code(const AppError& error);

// True for a NO or BAD whose code says the refusal passes (THROTTLED, UNAVAILABLE, INUSE, LIMIT):
// the same command may well succeed later, so work must not be dropped for it.
bool imap_refusal_is_passing(const AppError& error);

}  // namespace torvelle::imap
