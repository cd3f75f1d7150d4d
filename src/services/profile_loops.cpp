/*
 * Entry points that return at once without looking at the stop token; the indexer releases its
 * worker's running flag first.
 */
#include "services/profile_loops.h"

#include "lib/tasks.h"

namespace torvelle::services {

void search_indexer(App&, std::stop_token) { running_flag_release(Worker::SearchIndexer); }
void sync_scheduler(App&, std::stop_token) {}
void flag_pusher(App&, std::stop_token) {}
void outbox_worker(App&, std::stop_token) {}

}  // namespace torvelle::services
