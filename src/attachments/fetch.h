// Attachment download from the server. Attachment bytes are never kept in the profile database:
// a stored message lists its attachments (messages.attachments, entries addressed by position),
// and attachment_fetch downloads the requested ones on demand over one IMAP session of its own:
// local checks first (index, local-only, unknown UID), then connect, EXAMINE, the UIDVALIDITY
// test, one header-and-structure fetch, and per attachment only its own section (found by the
// recorded section, then by name, then among nameless parts by type), falling back to the whole
// message at most once per call. Every fetch is BODY.PEEK, so \Seen never changes, and the
// session always ends with LOGOUT once it exists. Nothing is written anywhere.
// The Store lock is held only for the short reads; never across the network. Any thread; each
// call owns its session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imap/body_structure.h"
#include "lib/error.h"
#include "mime/parse_message.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::attachments {

using mime::Attachment;
using sync::PasswordSource;

// Where a stored message lives on the server.
struct MessageLocation {
  std::int64_t account_id = 0;
  std::string folder_path;                  // as sent in EXAMINE
  std::string folder_name;                  // shown in messages
  std::optional<std::int64_t> uid_validity;  // as last seen by sync; none when never recorded
  std::int64_t uid = 0;                      // 0 or less: not known yet (moved locally)
  bool local_only = false;                   // the server copy is gone
  std::vector<Attachment> attachments;       // empty when the stored list cannot be read
};

// On a connection the caller holds under the Store lock. "no such message" when there is no
// such row; the Db error otherwise.
Result<MessageLocation> message_location_load(store::Connection& conn, std::int64_t message_id);

// The stored attachment list; empty for text that is not a JSON array of {name, size, mime,
// part?} objects.
std::vector<Attachment> attachment_list_parse(std::string_view json);

// The structure part that holds entry `index` of `entries`: the recorded section when a part has
// exactly it; else the (k+1)-th part named like the entry (k = earlier entries of the same name;
// RFC 2047 words in the entry's name may be decoded); else, for a nameless entry, the (k+1)-th
// nameless attachment part of its type. None when nothing fits or the index is out of range.
std::optional<std::size_t> body_part_for(const std::vector<imap::BodyPart>& parts,
                                         const std::vector<Attachment>& entries, std::size_t index);

// The decoded bytes of entry `index` found inside a whole raw message, by the same rules on the
// MIME parser's parts of the message itself (attached messages are one part each, not searched
// inside). None when the index is out of range, the bytes are no message, or nothing fits.
std::optional<std::string> find_attachment_part(std::string_view raw, const std::vector<Attachment>& entries,
                                                std::size_t index);

struct FetchedAttachment {
  Attachment entry;  // copy of the stored entry
  std::string bytes;  // decoded
};

// The attachments at `indexes` (in request order; repeats allowed) of message `message_id`.
// Errors (texts in the UI language): "profile is locked", "no such message", "no such
// attachment", the deleted-message and not-yet-synced texts (no session opened), the password
// source's error, the connection text, the folder text, the moved-message text, an IMAP error
// unchanged, "Couldn't find this attachment in the message on the server.".
Result<std::vector<FetchedAttachment>> attachment_fetch(store::Store& store, std::int64_t message_id,
                                                        const std::vector<std::size_t>& indexes,
                                                        const PasswordSource& passwords, std::stop_token stop = {});

}  // namespace torvelle::attachments
