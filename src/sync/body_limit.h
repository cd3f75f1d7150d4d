// The body-storage limit: the bytes of message bodies kept in the profile database stay under
// the user's limit ("storage.body_limit", 1 GiB by default). When the stored total exceeds it,
// the bodies of the oldest messages that belong to no open ticket and can be fetched again from
// the server are dropped, down to 90 % of the limit; headers, previews, flags and attachment
// lists stay. Both functions run on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

inline constexpr std::int64_t kDefaultBodyLimit = 1073741824;

// The limit in bytes: the stored decimal value when it is 1 or more, else the default.
Result<std::int64_t> body_limit_get(store::Connection& conn);

// Drops bodies beyond the limit in one transaction, oldest first, sparing `keep`; gives the
// number dropped (0 without writing anything while the total is within the limit).
Result<std::int64_t> body_storage_prune(store::Connection& conn, std::optional<std::int64_t> keep);

struct BodyStorageUsage {
  std::int64_t remaining = 0;     // 90 % of the limit minus the stored total; may be negative
  std::int64_t average_body = 0;  // at least 1024; 30720 with no stored body
};
Result<BodyStorageUsage> body_storage_usage_get(store::Connection& conn);

}  // namespace torvelle::sync
