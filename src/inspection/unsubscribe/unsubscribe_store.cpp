// The message_unsubscribe row of one message.
#include "inspection/unsubscribe/unsubscribe_store.h"

#include "store/sqlite.h"

namespace torvelle::unsubscribe {

// An empty row differs from no row: unsubscribe_info fetches headers only when the row is missing,
// so `store_empty` records that there was nothing to find.
Status message_unsubscribe_store(store::Connection& conn, std::int64_t message_id,
                                 const std::optional<mime::UnsubscribeHeaders>& headers, bool store_empty) {
  if (!headers && !store_empty) return {};
  const std::string_view links = headers ? std::string_view(headers->links) : std::string_view();
  const std::string_view post = headers ? std::string_view(headers->post) : std::string_view();
  // Both texts are replaced together, so none of an earlier row's text remains.
  auto changed = store::execute(
      conn, "INSERT OR REPLACE INTO message_unsubscribe (message_id, links, post) VALUES (?1, ?2, ?3)", message_id,
      links, post);
  if (!changed) return std::move(changed).error();
  return {};
}

}  // namespace torvelle::unsubscribe
