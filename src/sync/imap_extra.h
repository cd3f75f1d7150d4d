// The few IMAP commands that mail synchronisation builds itself on the session's command
// primitives: UID SEARCH with a criterion, GETQUOTAROOT, and the one safe way to search by a
// Message-ID that came from outside mail.
// A Message-ID is text from the sender: it must never put a line break, a NUL or 8-bit bytes
// into a command line, where it could end the command early or start another one. Search
// criteria for it are built only by message_id_search_criterion, which refuses such ids.
// The functions run on the caller's session, one command at a time, without any lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::imap {
class ImapSession;
struct ImapResponse;
}  // namespace torvelle::imap

namespace torvelle::sync {

// UID SEARCH with the criterion (written by the caller) on the selected folder; the matching
// UIDs, empty when none.
Result<std::set<std::uint32_t>> imap_uid_search(imap::ImapSession& session, std::string_view criterion);

// The criterion HEADER Message-ID "<id>", or none when the id holds a byte below 32, DEL or a
// byte of 128 or above, or is empty: such an id never reaches a command.
std::optional<std::string> message_id_search_criterion(std::string_view message_id);

// The usage figures of a GETQUOTAROOT answer; none where the server reported nothing.
struct QuotaFigures {
  std::optional<std::int64_t> used_bytes;
  std::optional<std::int64_t> limit_bytes;
  std::optional<std::int64_t> messages;
  std::optional<std::int64_t> messages_limit;
};

// Folds one untagged QUOTA response into the figures (STORAGE in units of 1024 bytes, MESSAGE
// as counts; a later resource of a name replaces an earlier one). False when the response is a
// QUOTA response that cannot be read.
bool quota_response_apply(const imap::ImapResponse& response, QuotaFigures& figures);
// GETQUOTAROOT "INBOX": the figures, or the error when the command cannot be sent, is refused or
// its answers cannot be read.
Result<QuotaFigures> imap_quota_inbox(imap::ImapSession& session);

}  // namespace torvelle::sync
