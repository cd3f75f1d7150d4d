// The commands that show and switch attachment text indexing: attachment_search_get answers
// {"enabled", "indexed"} (the setting and the number of stored texts), attachment_search_set
// stores "1" or "0" in search.attachments and nothing else: stored texts stay when indexing goes
// off, and nothing is indexed afresh when it comes back on. Each takes the Store lock for its one
// or two statements; any thread.
#pragma once

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::attachment_text {

Result<Json> attachment_search_get(store::Store& store);
Status attachment_search_set(store::Store& store, bool enabled);

}  // namespace torvelle::attachment_text
