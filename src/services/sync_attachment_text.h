// What mail synchronisation uses of attachment text extraction: which attachments of a message
// can be read for search, their extraction, and the store of their texts. The attachments
// subsystem fills in the extraction (PDF, DOCX and ODT read in child processes); until then no
// attachment counts as extractable, so nothing is extracted and no task is started. The store
// of texts is complete. attachment_texts_store runs on a connection the caller holds under the
// Store lock; the others need no lock.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::services {

struct AttachmentText {
  std::string name;
  std::string text;
};

// An attachment whose text can be extracted later: its name, content type, kind and bytes.
struct ExtractableAttachment {
  std::string name;
  std::string content_type;
  std::string kind;  // "pdf", "docx", "odt"
  std::string bytes;
};

std::vector<ExtractableAttachment> extractable_attachments(std::string_view raw_message);
// The texts of the message's extractable attachments; empty at once with extraction off.
std::vector<AttachmentText> index_attachment_texts(std::string_view raw_message, bool extraction_on);
// Replaces the message's attachment texts with these (an empty list clears them).
Status attachment_texts_store(store::Connection& conn, std::int64_t message_id,
                              const std::vector<AttachmentText>& texts);

// The deferred extraction of a downloaded message's attachments, run as a background task: the
// texts are stored only while the message still has its whole body and extraction is on.
void attachment_text_task(store::Store& store, std::int64_t message_id, std::vector<ExtractableAttachment> attachments,
                          bool replace, std::stop_token stop);

}  // namespace torvelle::services
