// Full download of partially stored messages. A message the sync stored only in part
// (partial = 1: above the whole-message limit, only its text parts stored) lacks its attachment
// parts; download_full_message fetches the whole raw message (BODY.PEEK[]) over one session
// bounded by 600 s, stores it as the sync stores a whole message (partial = 0), keeps the stored
// bodies under their limit, starts the background text indexing of its attachments, and hands
// the raw message back so the forwarding of attachments can take them from it. Also the size
// query behind message_full_size. The Store lock is taken only for short steps, never while the
// session runs. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/error.h"
#include "mime/parse_message.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::attachments {

inline constexpr std::int64_t kFullDownloadSeconds = 600;

struct MessageSize {
  std::int64_t size = 0;
  bool partial = false;  // only part of the message is stored
};
// SELECT size, partial FROM messages WHERE id = ?1, on a connection the caller holds under the
// Store lock. "no such message" when there is no such row; the database error otherwise.
Result<MessageSize> message_size_partial(store::Connection& conn, std::int64_t message_id);

// Under one hold of the Store lock (taken again for the profile that was open at `generation`):
// the body as whole (partial = 0), then the body-storage pruning sparing this message. A failed
// pruning is written to standard error and does not fail the store: the body is whole by then,
// and the next sync prunes again.
Status full_message_store(store::Store& store, std::uint64_t generation, std::int64_t message_id,
                          const mime::ParsedMessage& parsed);

// None when the message is not partial (nothing is done); otherwise the raw message that was
// stored. Errors: "profile is locked", "no such message", the deleted-message and
// not-yet-synced texts, the password source's error, the connection, folder and moved-message
// texts, an IMAP error, the time-out text (also one diagnostics entry), "Couldn't read the
// downloaded message.".
Result<std::optional<std::string>> download_full_message(store::Store& store, const sync::PasswordSource& passwords,
                                                         std::int64_t message_id, std::stop_token stop = {});

}  // namespace torvelle::attachments
