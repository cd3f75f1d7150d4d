// Snoozing messages and tickets out of the way until a chosen time. A message snooze is one row
// of mail_snoozes per account and Message-ID, so every stored copy shares it and state sync can
// carry it; a cleared snooze keeps its row (until NULL) so the clearing travels too. A ticket
// snooze is the ticket's snoozed_until. The commands take the Store lock for their statements
// and announce "mail-changed" after releasing it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::tickets {

// The last second of the year 9999: the latest snooze time accepted.
inline constexpr std::int64_t kSnoozeMax = 253402300799;

// (account id, Message-ID or "" when the message has none), or none for a message that is gone.
Result<std::optional<std::pair<std::int64_t, std::string>>> message_msgid_load(store::Connection& conn,
                                                                               std::int64_t message_id);

// Sets (`until` given) or clears the snooze of each message; one entry per id, in order.
Result<Json> messages_snooze(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                             std::optional<std::int64_t> until);
// Clears a snooze whose time has come; false when none was due.
Result<bool> message_snooze_ack(App& app, store::Store& store, std::int64_t message_id);
Result<bool> ticket_snooze_ack(App& app, store::Store& store, std::int64_t ticket_id);
// The presets "later", "evening", "tomorrow", "monday" with their times from now; an evening
// less than 30 minutes ahead is left out.
Json snooze_options();

}  // namespace torvelle::tickets
