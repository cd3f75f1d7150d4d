// The flag-job queue: marks changed on messages here (read, flagged, label, answered,
// forwarded, read receipt handled, mail categories) change the local columns at once and queue
// one job per message and mark in `flag_jobs`; the flag push carries them to the server later.
// A newer change of a mark replaces the queued one, so the server only ever gets the latest
// value. A label or category the folder's server will not keep as a keyword stays on the
// message locally (`label_local`, `message_categories.local`) and is never queued.
// Everything here runs on a connection the caller holds under the Store lock; message_flags_set
// and message_categories_set run in their own transaction, flag_job_enqueue joins the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

// Queues (message, flag) = value now; a queued change of the same flag is replaced and its
// attempts and error are reset. Returns the number of rows changed.
Result<int> flag_job_enqueue(store::Connection& conn, std::int64_t message_id, std::string_view flag,
                             std::int64_t value);

enum class KeywordAnswer : std::uint8_t { Allowed, Refused, Unknown };

// Whether a folder keeps `keyword`, from its stored PERMANENTFLAGS text (none: never selected
// yet). An empty list, "\*" or the keyword itself (ASCII case ignored) allow it.
KeywordAnswer permanent_flags_allow(const std::optional<std::string>& permanent_flags, std::string_view keyword);

// A change of marks; an absent member leaves that mark alone.
struct FlagChange {
  std::optional<bool> seen;
  std::optional<bool> flagged;
  std::optional<std::int64_t> label;  // 0 removes the label, 1 to 5 set one
};

struct FlagOutcome {
  std::int64_t message_id = 0;
  bool ok = false;
  bool label_local = false;
  std::optional<std::string> error;
};

struct CategoryOutcome {
  std::int64_t message_id = 0;
  bool ok = false;
  bool local = false;
  std::optional<std::string> error;
};

// Applies the change to every message in the order given, one outcome each; a label outside
// 0..5 refuses the whole call before anything changes. Any database failure rolls all back.
Result<std::vector<FlagOutcome>> message_flags_set(store::Connection& conn,
                                                   const std::vector<std::int64_t>& message_ids,
                                                   const FlagChange& change);

// Adds and removes mail categories (an id in both lists is only added). An unknown category
// fails the call before anything changes.
Result<std::vector<CategoryOutcome>> message_categories_set(store::Connection& conn,
                                                            const std::vector<std::int64_t>& message_ids,
                                                            const std::vector<std::int64_t>& add,
                                                            const std::vector<std::int64_t>& remove);

}  // namespace torvelle::sync
