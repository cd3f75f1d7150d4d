// Message content on demand: a message stored without its body (headers-only folders, history,
// bodies cleared by the storage limit, incomplete messages) gets it when something needs it.
// message_content_download does this for one message under a 60-second limit (or its caller's)
// on its own session; message_content_fetch reads one message by folder path and UID on an open session,
// after checking that the folder's UIDVALIDITY is still the one under which the UID was stored
// (after a renumbering the same UID names another message, whose body must never land in this
// row); message_body_store writes a fetched body into the row; spawn_tracked starts the
// deferred extraction of attachment texts.
// The Store lock is taken only for short database steps, never during network traffic.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "attachment_text/indexing.h"
#include "lib/error.h"
#include "mime/parse_message.h"
#include "runtime/deadline.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store
namespace torvelle::imap {
class ImapSession;
}

namespace torvelle::sync {

inline constexpr std::int64_t kContentDownloadSeconds = 60;

// An account's IMAP password by account id.
using PasswordSource = std::function<Result<std::string>(std::int64_t account_id)>;
// The credential store's password of the account under the profile current at the call.
PasswordSource default_password_source();

enum class ExtractionMode : std::uint8_t {
  None,   // attachments are left alone
  Now,    // their texts are extracted at once
  Later,  // the extractable ones are listed for a later task
};

struct MessageContent {
  mime::ParsedMessage parsed;
  bool partial = false;                                      // only the text parts were downloaded (message over 5 MiB)
  std::vector<attachment_text::AttachmentText> attachment_texts;    // mode Now
  std::vector<attachment_text::ExtractableAttachment> extractable;  // mode Later
};

struct ContentFetch {
  std::uint32_t uid_validity = 0;         // what EXAMINE reported
  std::optional<MessageContent> content;  // none: the message is gone, has no body or cannot be read
};

// Examines the folder; when `expected_uidvalidity` is given and differs from the server's, fails
// with "the folder changed on the server: wait for sync" without fetching.
Result<ContentFetch> message_content_fetch(imap::ImapSession& session, std::string_view folder_path, std::uint32_t uid,
                                           ExtractionMode mode, std::optional<std::uint32_t> expected_uidvalidity);

// Writes the bodies, attachment list and derived columns; keeps a preview that is already set.
// `texts` replaces the attachment texts when given and the body is whole.
Status message_body_store(store::Connection& conn, std::int64_t message_id, const mime::ParsedMessage& parsed,
                          bool partial, const std::vector<attachment_text::AttachmentText>* texts = nullptr);

// Makes sure the message's body is stored, downloading it when it is not: true when this call
// downloaded and stored it, false when it was stored already. `deadline` bounds the whole call,
// connecting included (by default 60 s for the download); a caller that shares one time limit
// among several downloads passes what is left of it.
Result<bool> message_content_download(const PasswordSource& passwords, store::Store& store, std::int64_t message_id,
                                      std::stop_token stop = {},
                                      std::optional<runtime::Deadline> deadline = std::nullopt);

// Starts the deferred attachment-text extraction of a message; nothing for an empty list.
void spawn_tracked(store::Store& store, std::int64_t message_id,
                   std::vector<attachment_text::ExtractableAttachment> attachments, bool replace);

}  // namespace torvelle::sync
