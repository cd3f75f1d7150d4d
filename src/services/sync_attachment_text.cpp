/*
 * Stores the texts of a message's attachments as rows; the extraction functions return empty lists
 * and the task does nothing.
 */
#include "services/sync_attachment_text.h"

#include "store/sqlite.h"

namespace torvelle::services {

std::vector<ExtractableAttachment> extractable_attachments(std::string_view) { return {}; }

std::vector<AttachmentText> index_attachment_texts(std::string_view, bool) { return {}; }

void attachment_text_task(store::Store&, std::int64_t, std::vector<ExtractableAttachment>, bool, std::stop_token) {}

Status attachment_texts_store(store::Connection& conn, std::int64_t message_id,
                              const std::vector<AttachmentText>& texts) {
  // Deleting first keeps rows of an earlier extraction from staying beside the new ones.
  TV_TRY(store::execute(conn, "DELETE FROM attachment_texts WHERE message_id = ?1", message_id));
  for (const auto& t : texts) {
    // A failing insert returns at once. No transaction is opened here, so the delete and the
    // inserts belong to whatever the caller has open.
    TV_TRY(store::execute(conn, "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, ?2, ?3)", message_id,
                          t.name, t.text));
  }
  return {};
}

}  // namespace torvelle::services
