// Attachment text indexing as mail synchronisation and the downloads use it: which attachments of
// a message can be read for search, their extraction, the store of their texts and the background
// task of a message downloaded later. Built over run_text_extractor (PDF, DOCX and ODT read in
// child processes, plain text in this process).
// attachment_texts_store runs on a connection the caller holds under the Store lock; the others
// take no lock except the task, which takes it only for its check and its writes, never across
// the extraction. index_attachment_texts blocks for up to 20 s per document: sync threads only.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "attachment_text/extractor.h"
#include "lib/error.h"

namespace torvelle::mime {
class MimeMessage;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::attachment_text {

// An attachment whose text can be extracted: its name, kind and decoded bytes (for plain text,
// the text converted from its charset).
using ExtractableAttachment = ExtractItem;

// Attachments per message and call.
inline constexpr std::size_t kMaxExtractPerMessage = 10;

// The message's attachments of a known kind, with a name and at most 20 MiB, in message order, at
// most 10; empty for a source that does not parse. Reads no setting.
std::vector<ExtractableAttachment> extractable_attachments(std::string_view raw_message);
// The same for a message parsed already.
std::vector<ExtractableAttachment> extractable_attachments(const mime::MimeMessage& mime);
// The texts of the message's extractable attachments; empty at once with extraction off.
std::vector<AttachmentText> index_attachment_texts(std::string_view raw_message, bool extraction_on);
// Whether attachment texts are indexed: only the stored setting "0" turns it off, and a setting
// that cannot be read counts as on. Runs on a connection the caller holds under the Store lock.
bool indexing_on(store::Connection& conn);
// Indexing is a background matter that never fails its caller: its errors go to stderr.
void report_indexing_error(const AppError& e);

// Replaces the message's attachment texts with these (an empty list clears them).
Status attachment_texts_store(store::Connection& conn, std::int64_t message_id,
                              const std::vector<AttachmentText>& texts);

// The deferred extraction of a message's attachments, run as a background task. With `replace`
// (a whole message) the texts replace all of the message's texts, stored only while it still has
// its whole body; without, each text replaces those of the same name. Nothing is stored with
// extraction off, when the message is gone, when the task is stopped before storing, or when the
// extraction gave no answer at all.
void attachment_text_task(store::Store& store, std::int64_t message_id, std::vector<ExtractableAttachment> attachments,
                          bool replace, std::stop_token stop);

}  // namespace torvelle::attachment_text
