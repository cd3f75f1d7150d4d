/*
 * Picks the readable attachments out of a message, has their text extracted and writes the results
 * to attachment_texts. There are two routes: index_attachment_texts extracts on the calling thread
 * and hands the texts back, while attachment_text_task extracts on a blocking worker and stores
 * them itself through store_texts. The slow extraction runs without the Store lock, so the
 * message, the setting and the stop request are checked again once the lock is held.
 */
#include "attachment_text/indexing.h"

#include <cstdio>
#include <optional>

#include "lib/error.h"
#include "lib/unicode.h"
#include "mime/headers.h"
#include "mime/mime_message.h"
#include "runtime/blocking_call.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::attachment_text {

namespace {

constexpr const char* kInsertAttachmentText =
    "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, ?2, ?3)";

// Returns success without writing when stopped, when the message no longer qualifies or when
// indexing is off; an error means a statement or the lock failed.
Status store_texts(std::int64_t message_id, const std::vector<AttachmentText>& texts, bool replace,
                   store::Store& store, std::stop_token stop) {
  auto g = TV_TRY(store::store_lock(store));
  // Waiting for the lock can take time, so a stop that arrives meanwhile is caught here.
  if (stop.stop_requested()) return {};
  const char* exists = replace ? "SELECT EXISTS (SELECT 1 FROM messages WHERE id = ?1 AND has_body = 1 AND partial = 0)"
                               : "SELECT EXISTS (SELECT 1 FROM messages WHERE id = ?1)";
  const bool present = TV_TRY(store::query_one<bool>(g.conn(), exists, message_id));
  // Read under the same lock as the writes, so switching indexing off during a long extraction
  // still keeps its texts out.
  if (!present || !indexing_on(g.conn())) return {};
  if (replace) return attachment_texts_store(g.conn(), message_id, texts);
  for (const auto& t : texts) {
    // Deleting by name inside the loop means that of two texts named "a.pdf" in one list only the
    // later stays.
    TV_TRY(store::execute(g.conn(), "DELETE FROM attachment_texts WHERE message_id = ?1 AND name = ?2", message_id,
                          t.name));
    TV_TRY(store::execute(g.conn(), kInsertAttachmentText, message_id, t.name, t.text));
  }
  return {};
}

}  // namespace

void report_indexing_error(const AppError& e) {
  std::fprintf(stderr, "tekst załączników: %s\n", error_display(e).c_str());
}

bool indexing_on(store::Connection& conn) {
  auto v = store::settings_get(conn, "search.attachments");
  // An absent setting, a failed read and a value such as "1" give true.
  return !(v.ok() && *v && **v == "0");
}

std::vector<ExtractableAttachment> extractable_attachments(std::string_view raw_message) {
  auto mime = mime::MimeMessage::parse(raw_message);
  if (!mime) return {};
  return extractable_attachments(*mime);
}

std::vector<ExtractableAttachment> extractable_attachments(const mime::MimeMessage& mime) {
  std::vector<ExtractableAttachment> out;
  if (mime.messages().empty()) return out;
  const auto& parts = mime.parts();
  for (std::size_t index : mime.messages().front().attachments) {
    // Counts accepted items, not attachments looked at: a document behind thirty skipped images is
    // still taken.
    if (out.size() >= kMaxExtractPerMessage) break;
    const mime::MimePart& part = parts[index];
    if (!part.file_name) continue;
    const std::string name(unicode::trim(*part.file_name));
    if (name.empty()) continue;
    const std::string type = part.has_content_type ? part.content_type : "application/octet-stream";
    auto kind = mime::attachment_text_kind(name, type);
    if (!kind) continue;
    // Checked before the content is fetched below, so an oversized part is never copied into an
    // item.
    if (mime.part_size(index) > attachment_text::kMaxDocumentBytes) continue;
    ExtractableAttachment item;
    item.name = name;
    item.kind = *kind;
    item.data = *kind == mime::ExtractKind::Text ? mime.part_text(index) : mime.part_bytes(index);
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<AttachmentText> index_attachment_texts(std::string_view raw_message, bool extraction_on) {
  if (!extraction_on) return {};
  auto items = extractable_attachments(raw_message);
  if (items.empty()) return {};
  return attachment_text::run_text_extractor(std::move(items));
}

Status attachment_texts_store(store::Connection& conn, std::int64_t message_id,
                              const std::vector<AttachmentText>& texts) {
  // Runs even for an empty list, which is how a message's texts are cleared.
  TV_TRY(store::execute(conn, "DELETE FROM attachment_texts WHERE message_id = ?1", message_id));
  for (const auto& t : texts) TV_TRY(store::execute(conn, kInsertAttachmentText, message_id, t.name, t.text));
  return {};
}

void attachment_text_task(store::Store& store, std::int64_t message_id, std::vector<ExtractableAttachment> attachments,
                          bool replace, std::stop_token stop) {
  if (attachments.empty()) return;
  // The extraction blocks for up to 20 s per document, so it runs on a blocking worker. A worker
  // that ends without an answer stores nothing: an empty list would delete the message's texts.
  auto outcome = runtime::run_blocking_until(
      [items = std::move(attachments)]() mutable -> std::optional<std::vector<AttachmentText>> {
        try {
          return attachment_text::run_text_extractor(std::move(items));
        } catch (...) {
          return std::nullopt;
        }
      },
      runtime::Deadline::never(), stop);
  // The inner optional is empty when extraction threw. An empty vector is a real answer and
  // passes: with replace it clears the message's texts.
  if (outcome.status != runtime::WaitResult::Ready || !outcome.value || !*outcome.value) return;
  if (stop.stop_requested()) return;
  if (Status s = store_texts(message_id, **outcome.value, replace, store, stop); !s) report_indexing_error(s.error());
}

}  // namespace torvelle::attachment_text
