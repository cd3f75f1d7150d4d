/*
 * Narrows fetched attachments down to those worth extracting and hands copies to a background
 * task. The tests of size and kind need no database and run before the lock is taken; the lookups
 * run under the lock, which is released before the task is started.
 */
#include "attachments/text_index.h"

#include <algorithm>

#include "attachment_text/indexing.h"
#include "mime/headers.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"

namespace torvelle::attachments {

void index_fetched_attachments(store::Store& store, std::int64_t message_id,
                               const std::vector<FetchedAttachment>& fetched) {
  std::vector<const FetchedAttachment*> candidates;
  for (const auto& f : fetched) {
    if (f.bytes.size() > attachment_text::kMaxDocumentBytes) continue;
    if (mime::attachment_text_kind(f.entry.name, f.entry.mime)) candidates.push_back(&f);
  }
  if (candidates.empty()) return;

  std::vector<attachment_text::ExtractableAttachment> items;
  {
    auto g = store::store_lock(store);
    if (!g.ok()) {
      attachment_text::report_indexing_error(g.error());
      return;
    }
    if (!attachment_text::indexing_on(g->conn())) return;
    for (const FetchedAttachment* f : candidates) {
      // The limit counts items kept, so attachments that are already indexed do not use it up.
      if (items.size() >= attachment_text::kMaxExtractPerMessage) break;
      auto indexed = store::query_one<bool>(
          g->conn(), "SELECT EXISTS (SELECT 1 FROM attachment_texts WHERE message_id = ?1 AND name = ?2)", message_id,
          f->entry.name);
      if (!indexed.ok()) {
        attachment_text::report_indexing_error(indexed.error());
        return;
      }
      if (*indexed) continue;
      // The query above cannot see names picked in this same call; of two attachments sharing a
      // name, the first is kept.
      if (std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.name == f->entry.name; })) continue;
      // The kind can be dereferenced because candidates holds only entries for which one was
      // found.
      items.push_back({f->entry.name, f->bytes, *mime::attachment_text_kind(f->entry.name, f->entry.mime)});
    }
  }
  sync::spawn_tracked(store, message_id, std::move(items), false);
}

}  // namespace torvelle::attachments
