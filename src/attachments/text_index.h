// Seam: attachment text indexing fills this in (the texts of single downloaded attachments,
// extracted in the background and stored when not indexed yet). Until then it keeps nothing.
// Callers must not hold the Store lock: the indexing takes it itself.
#pragma once

#include <cstdint>
#include <vector>

#include "attachments/fetch.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::attachments {

// Offers downloaded attachments to text indexing; copies what it keeps, never fails, does not
// wait for the extraction.
void index_fetched_attachments(store::Store& store, std::int64_t message_id,
                               const std::vector<FetchedAttachment>& fetched);

}  // namespace torvelle::attachments
