// Storing synced messages: one batch of fetched messages of a folder goes into the database in
// one transaction, with everything that hangs on a new message (keyword categories, read-receipt
// columns, a received read receipt, the full-text index entry, attachment texts, the calendar
// invitation, unsubscribe data, the automatic-reply queue, authentication data).
//
// Placeholders: a row of the folder with uid <= 0 and local_only 0 stands for a message moved
// into the folder locally whose server UID is not known yet. A fetched message with the same
// Message-ID completes that row (UID and server flags; pending local flag changes are applied
// again on top) instead of adding a second one.
//
// Incomplete messages: a UID the server listed but did not return, or whose content could not
// be read, is stored as an incomplete row (kept out of tickets and rules, no body, partial 1),
// so that the folder's last_uid never moves past a message that exists nowhere locally. The
// content download tries it again on demand; the flag scan removes it once the server no
// longer has it.
//
// The caller holds the Store lock for the whole call of each function.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachment_text/indexing.h"
#include "lib/error.h"
#include "mime/parse_message.h"
#include "search/mail_index.h"
#include "store/derived_schema.h"
#include "sync/folder_sync.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

struct SyncedMessage {
  std::optional<std::int64_t> internal_date;
  mime::ParsedMessage parsed;
  std::vector<attachment_text::AttachmentText> attachment_texts;
  std::vector<std::string> keywords;  // category keywords on the server, lower case, no repeats
  std::int64_t label = 0;
  bool seen = false;
  bool answered = false;
  bool flagged = false;
  bool forwarded = false;
  bool receipt_sent = false;  // $MDNSent on the server
  std::uint32_t uid = 0;
  std::uint32_t size = 0;
  bool has_body = false;
  bool partial = false;
  bool incomplete = false;
  // What the store step writes beside the parsed fields, made beforehand by
  // synced_message_texts_prepare on the thread that parsed the message; made by the step when
  // absent. Both ways write the same.
  struct Texts {
    std::string attachments;  // the attachment list as JSON
    std::string forwarded;    // the forwarded list as JSON, empty when none
    search::MailIndexEntry index;
    std::optional<store::AddressRows> addresses;  // from store::address_rows_of
  };
  std::optional<Texts> texts;
};

// Fills m.texts from m.parsed, off the Store lock.
void synced_message_texts_prepare(SyncedMessage& m);

// The record of a message whose content could not be fetched or read.
SyncedMessage incomplete_message(std::uint32_t uid, std::uint32_t size, std::optional<std::int64_t> internal_date);

// Stores the batch in order; the number of records that made a new row.
Result<std::size_t> synced_messages_store(store::Connection& conn, std::int64_t folder_id,
                                          const std::vector<SyncedMessage>& messages, const SyncWindow& window,
                                          bool from_history);

// One step of storing a batch under a lock that is given back between steps: the records from
// `from` on, in order, in one transaction, until about `budget` has passed (at least one record;
// the inserts stop at half of it, the full-text entries written after them take the rest). The
// caller repeats with `next` until it reaches the end. A step that fails leaves the steps
// before it stored.
struct StoreStep {
  std::size_t next = 0;   // the first record not stored yet
  std::size_t added = 0;  // records of this step that made a new row
};
Result<StoreStep> synced_messages_store_step(store::Connection& conn, std::int64_t folder_id,
                                             const std::vector<SyncedMessage>& messages, std::size_t from,
                                             const SyncWindow& window, bool from_history,
                                             std::chrono::milliseconds budget);

// [{"name","size","mime"[,"part"]}, ...]; "[]" for none or on failure.
std::string attachment_list_json(const std::vector<mime::Attachment>& attachments);
// [{"name","addr"[,"date"][,"subject"]}, ...]; empty text for none or on failure.
std::string forwarded_list_json(const std::vector<mime::Forwarded>& forwarded);

// The messages column a flag job of that name writes, from a fixed list; none for any other.
std::optional<std::string_view> flag_job_column(std::string_view flag);
// Applies the message's pending flag jobs again over what the server reported.
Status flag_jobs_reapply(store::Connection& conn, std::int64_t message_id);

}  // namespace torvelle::sync
