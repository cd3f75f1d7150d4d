// The texts of single downloaded attachments: those of a known kind, at most 20 MiB and not indexed
// yet (no row of their name) are copied and extracted by a background task, which stores each
// text in place of the rows of its name. Callers must not hold the Store lock: it is taken here.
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
