// The per-profile background loops that opening a profile starts (through the task registry),
// each with the application and the stop token of its task.
#pragma once

#include <stop_token>

namespace torvelle {
struct App;
}

namespace torvelle::services {

// Search and navigation is not built yet: the indexer ends at once (clearing its running flag).
void search_indexer(App& app, std::stop_token stop);
// The sync scheduler of mail synchronisation (sync/schedule.h) with the application's objects.
void sync_scheduler(App& app, std::stop_token stop);

}  // namespace torvelle::services
