// The storage commands: how large the profile database is and how much of it are stored bodies,
// and a new body-storage limit applied at once (the bodies beyond it dropped by the prune of
// sync/body_limit.h). storage_usage_read runs on a connection the caller holds under the Store
// lock; the commands take the lock themselves, storage_set_limit from the settings write through
// the prune to the final reads, so nobody sees the new limit with the old bodies.
#pragma once

#include <cstdint>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::api {

// 50 MiB: the smallest limit the user can set.
inline constexpr std::int64_t kBodyLimitMin = 52428800;

struct StorageUsage {
  std::int64_t db_bytes = 0;
  std::int64_t body_bytes = 0;
  std::int64_t body_limit_bytes = 0;
  std::int64_t messages_with_body = 0;
  std::int64_t messages_without_body = 0;
  std::int64_t local_only_messages = 0;
};
// {"dbBytes", "bodyBytes", "bodyLimitBytes", "messagesWithBody", "messagesWithoutBody",
// "localOnlyMessages"}
Json to_json(const StorageUsage& usage);

Result<StorageUsage> storage_usage_read(store::Connection& conn);

Result<StorageUsage> storage_usage(store::Store& store);
// Refuses a limit below kBodyLimitMin before touching the database (also while locked).
Result<StorageUsage> storage_set_limit(App& app, store::Store& store, std::int64_t bytes);

}  // namespace torvelle::api
