// The program's own automatic replies (any mode but "server"): after each sync of an account,
// run_autoreply takes up to 50 messages the mail store queued, skips those that deserve no reply
// (outgoing, own, role or no-reply senders, outside the window, old, answered within `days`,
// unknown senders when asked, forged senders), and answers the rest over SMTP with a copy in
// Sent. A sender is claimed in vacation_replied before the send and the claim undone when it
// fails, so one sender gets at most one reply per `days` days and a failure blocks no one.
// The Store lock is held only around database steps, never across SMTP or IMAP traffic. Runs
// inside the account's sync task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invites/vacation_settings.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::invites {

inline constexpr int kAutoreplyBatch = 50;
// The two header fields every automatic reply starts with (61 bytes).
inline constexpr std::string_view kAutoreplyPrefix = "Auto-Submitted: auto-replied\r\nX-Auto-Response-Suppress: All\r\n";

struct QueuedMessage {
  std::int64_t id = 0;
  std::string from_addr;
  std::int64_t date = 0;
  bool outgoing = false;
  std::string folder_role;
  std::optional<std::string> message_id;
  std::string refs;
  std::int64_t added = 0;
};

// What the skip tests read besides the message.
struct SkipFacts {
  std::string sender;  // trimmed, lower-cased
  std::vector<std::string> own_addresses;
  std::optional<std::int64_t> replied_at;
  bool known = false;        // sender_is_known_contact gave a reason (read only with known_only)
  bool spoofed = false;      // the message's authentication fails for its sender
};

// A no-reply, list-robot or bounce local part.
bool is_role_local_part(std::string_view local_part);
// Which skip test holds (1-based, in order), or 0 when the message gets a reply.
int autoreply_skip(const VacationRow& row, const QueuedMessage& m, const SkipFacts& facts, std::int64_t now);

// Whether the host is one whose server files sent mail itself (copies would appear twice).
bool host_files_sent_itself(std::string_view imap_host);

// The number of replies sent.
Result<int> run_autoreply(const sync::SyncStore& store, std::int64_t account_id, std::string_view password,
                          std::int64_t now);

}  // namespace torvelle::invites
