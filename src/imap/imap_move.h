// Moving and deleting messages on the server, on an open session.
// imap_move_messages moves UIDs from one folder to another in chunks of 50, with UID MOVE when
// the server offers it and UID COPY, UID STORE \Deleted and UID EXPUNGE (EXPUNGE when the server
// truly has no UIDPLUS) otherwise, or when the server refuses a MOVE. A NO refusal that says
// THROTTLED (the account is over its rate limit) is waited out on the process clock, 5, 15 and
// 45 seconds for one chunk, and the chunk goes on with the command that was refused: commands
// that succeeded are never sent twice, so no message is copied twice. A fourth refusal ends the
// move with a message that asks the user to try again later.
// imap_delete_uids marks the UIDs \Deleted and expunges them, in one set.
// Both leave the source folder selected; they hold no lock, and the caller owns the session.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::imap {

inline constexpr std::size_t kMoveChunk = 50;

// Called with true right before each throttle wait and with false right after it, on the
// calling thread.
using ThrottleObserver = std::function<void(bool waiting)>;

// Folder paths are the server's names (modified UTF-7). An empty UID list sends nothing. A stop
// request ends a throttle wait with the Io error "Interrupted".
Status imap_move_messages(ImapSession& session, std::string_view source, const std::vector<std::uint32_t>& uids,
                          std::string_view target, const ImapCapabilities& caps,
                          const ThrottleObserver& throttle_observer = {}, std::stop_token stop = {});

Status imap_delete_uids(ImapSession& session, std::string_view folder, const std::vector<std::uint32_t>& uids,
                        const ImapCapabilities& caps);

// Whether a server's refusal text says THROTTLED (ASCII letter case ignored).
bool imap_error_is_throttled(std::string_view text);

}  // namespace torvelle::imap
