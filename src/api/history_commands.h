// The history and body commands: load the next older chunk of a folder, its whole history, or
// the whole history of an account's folders (all through sync::folder_history_load, which owns
// the progress entries, the cancel marks and the retries); estimate what is left to load and how
// many bodies still fit under the storage limit; and show, pause or resume the background body
// loader. The Store lock is taken only for the short reads and writes here, never while a load
// runs. The whole-history loads start the body loader afterwards, for the bodies they deferred.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "sync/history_load.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::api {

// The summary in its ten keys: "loaded", "headersOnly", "moved", "movedTo", "flagged",
// "failedMoves", "folders", "cancelled", "error" (null when none), "more".
Json history_summary_json(const sync::HistoryLoadReport& report);

Result<Json> folder_load_older(App& app, store::Store& store, std::int64_t id);
Result<Json> folder_load_all(App& app, store::Store& store, std::int64_t id);
Result<Json> account_load_all(App& app, store::Store& store, std::int64_t account_id);
Result<Json> history_estimate(store::Store& store, std::vector<std::int64_t> folder_ids);
Result<Json> bodies_status(store::Store& store);
Status bodies_set_paused(App& app, store::Store& store, bool paused);

}  // namespace torvelle::api
