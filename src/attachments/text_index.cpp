#include "attachments/text_index.h"

namespace torvelle::attachments {

void index_fetched_attachments(store::Store& store, std::int64_t message_id,
                               const std::vector<FetchedAttachment>& fetched) {
  (void)store;
  (void)message_id;
  (void)fetched;
}

}  // namespace torvelle::attachments
