// What the sending side needs on the server: storing a whole message in a folder (sent copies,
// drafts, automatic replies, state-sync entries), marking an answered message \Answered, and
// finding a message's UIDs by its Message-ID. All on the caller's session; no locks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::imap {

// APPEND with a synchronizing literal; `flags` is a parenthesised flag list such as "(\Seen)" or
// "(\Draft \Seen)"; `message` a complete message with CR LF line ends. The selected folder stays.
Status imap_append(ImapSession& session, std::string_view folder, std::string_view flags, std::string_view message);

// SELECT, then UID STORE <uid> +FLAGS (\Answered).
Status imap_mark_answered(ImapSession& session, std::string_view folder, std::uint32_t uid);

// SELECT, then UID SEARCH HEADER Message-ID "<id>" (`message_id` without angle brackets): the
// matching UIDs ascending, possibly none. An id with UTF-8 in it is sent as a literal under
// CHARSET UTF-8. The id comes from outside mail, so one that is empty or holds a line break, a
// double quote, a backslash or a NUL is refused with "invalid message ID" before anything is sent.
Result<std::vector<std::uint32_t>> imap_find_uid_by_message_id(ImapSession& session, std::string_view folder,
                                                               std::string_view message_id);

}  // namespace torvelle::imap
