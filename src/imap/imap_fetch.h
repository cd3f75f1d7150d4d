// Opening a folder read-only and reading messages from it by UID, on an open session.
// imap_examine reports UIDVALIDITY (required) and UIDNEXT; imap_fetch_uids lists the UIDs of a
// set; imap_fetch_headers reads flags, internal date, size and, on request, the structure and the
// header block of each message; imap_fetch_bodies whole messages; imap_fetch_items one section
// of several messages, whole or its first bytes. Reads use UID FETCH with BODY.PEEK, so nothing
// here sets \Seen. Each call sends one command for all its UIDs.
// Answers are converted one at a time as they arrive (literals moved, not copied), so a fetch of
// many messages holds its results once and never the whole raw answer besides them. Only UIDs
// that were asked for are returned: a range "N:*" also names the highest message when its UID is
// below N, and such answers are dropped.
// Every operation takes the caller's session for the length of the call; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/body_structure.h"
#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::imap {

struct ExamineResult {
  std::optional<std::uint32_t> uid_next;
  std::uint32_t uid_validity = 0;
};

struct MessageFlags {
  bool seen = false;
  bool answered = false;
  bool flagged = false;
  bool forwarded = false;  // $Forwarded
  bool mdn_sent = false;   // $MDNSent
  std::int64_t label = 0;  // 1 to 5 from "$label<n>", the smallest; 0 for none
  std::vector<std::string> keywords;  // "$kzr." keywords, lower-case, first occurrence order
  bool operator==(const MessageFlags&) const = default;
};

struct FetchedSummary {
  std::uint32_t uid = 0;
  std::optional<std::int64_t> internal_date;  // Unix seconds (UTC)
  std::uint32_t size = 0;                     // RFC822.SIZE, 0 when not sent
  MessageFlags flags;
  std::vector<BodyPart> parts;  // empty without structure
  std::string header;           // raw header block, empty without structure
};

// EXAMINE: read-only. Without UIDVALIDITY in the answer: the Io error "the server didn't report
// UIDVALIDITY (connection dropped?)".
Result<ExamineResult> imap_examine(ImapSession& session, std::string_view path);

// UID FETCH <set> (UID): the UIDs that exist, ascending, without repeats. `uid_set` is the
// caller's ("N:*" for everything from N on); UIDs outside it are dropped.
Result<std::vector<std::uint32_t>> imap_fetch_uids(ImapSession& session, std::string_view uid_set);

// Summaries in the server's answer order; `with_structure` adds BODYSTRUCTURE and the header.
Result<std::vector<FetchedSummary>> imap_fetch_headers(ImapSession& session, const std::vector<std::uint32_t>& uids,
                                                       bool with_structure);

// Whole raw messages, (UID, bytes) in the server's answer order.
Result<std::vector<std::pair<std::uint32_t, std::string>>> imap_fetch_bodies(ImapSession& session,
                                                                             const std::vector<std::uint32_t>& uids);

// One section ("2", "1.2") of each message, whole or its first `limit` bytes: UID -> bytes. A
// section that is not a list of part numbers (such as TEXT) gives an empty map.
Result<std::map<std::uint32_t, std::string>> imap_fetch_items(ImapSession& session,
                                                              const std::vector<std::uint32_t>& uids,
                                                              std::string_view section,
                                                              std::optional<std::uint32_t> limit);

// UID FETCH low:high (UID FLAGS), or with CHANGEDSINCE the server's answers for messages whose
// mod-sequence is above `changed_since`: (UID, flags) in answer order, only UIDs inside the range.
Result<std::vector<std::pair<std::uint32_t, MessageFlags>>> imap_fetch_flags(
    ImapSession& session, std::uint32_t low, std::uint32_t high, std::optional<std::uint64_t> changed_since);

// The flags of one FETCH answer ("* n FETCH (...)"), or of its item list.
MessageFlags fetch_flags_read(const ImapResponse& fetch);
MessageFlags fetch_flags_read(const std::vector<ImapValue>& items);

}  // namespace torvelle::imap
