// Fetching new messages of one folder into the database, in batches: 100 per batch in mode
// 'headers' (headers, structure and the first 2048 bytes of the preview part; stored without a
// body), 20 in every other mode (whole messages up to 5 MiB; above that the headers and the
// text parts only, stored partial). The batches are stored in order, each in transactions of its
// own of about 20 ms under short Store holds; while one is stored the next ones are read and the
// one after them is already fetched (see batch_pipeline.h). A failure keeps the batches (and the
// steps of its own batch) before it and stores none after it.
// Every UID handed in ends up as a row: one the server does not return or whose content cannot
// be read is stored as an incomplete message (see message_store.h), so the caller may move the
// folder's last_uid past it without losing it.
// The caller has examined the folder on `session`. The Store lock is taken only to read a
// setting and to store a batch, never during network traffic or text extraction; parsing runs on
// the pipeline's prepare stage and the task pool, not on the thread that talks to the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "imap/imap_fetch.h"
#include "imap/message_summary.h"
#include "lib/error.h"
#include "mime/parse_message.h"
#include "sync/folder_sync.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

inline constexpr std::uint32_t kWholeMessageLimit = 5242880;  // 5 MiB: larger ones stay partial
inline constexpr std::size_t kHeadersBatch = 100;
inline constexpr std::size_t kFullBatch = 20;
inline constexpr std::uint32_t kPreviewBytes = 2048;

// How a history load follows a fetch: asked before each batch whether to stop, told after each
// batch how many of the UIDs are handled. Folder sync passes none.
struct FetchProgress {
  std::function<bool()> cancelled;
  std::function<void(std::size_t handled)> advance;
};

// The number of messages newly stored, or the first error.
Result<std::size_t> fetch_new_messages(imap::ImapSession& session, const SyncStore& store, const FolderSyncRow& folder,
                                       const std::vector<std::uint32_t>& uids, const SyncWindow& window,
                                       bool from_history, const FetchProgress* progress = nullptr);

// Headers and whole text parts of the messages, without attachments: one pair per answered
// message in answer order; the summary is none when its header block cannot be read.
Result<std::vector<std::pair<imap::FetchedSummary, std::optional<mime::ParsedMessage>>>> fetch_message_summaries(
    imap::ImapSession& session, const std::vector<std::uint32_t>& uids);

// The preview part of a message: its first non-attachment text/plain part, else its first
// non-attachment text/html part.
const imap::BodyPart* preview_part(const std::vector<imap::BodyPart>& parts);

}  // namespace torvelle::sync
