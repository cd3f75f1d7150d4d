// Queueing a message: outbox_queue proves the message can be built, stores the row as
// "preparing", copies the attachments into the item's folder, makes it "waiting", reads it back
// and only then wakes the worker (with no undo delay the worker may otherwise send and delete
// it first). The Store lock is held only for single statements, never while files are copied or
// the message is built. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "outbox/outbox_items.h"
#include "outbox/send_input.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::outbox {

inline constexpr std::int64_t kLastSendAt = 253402300799000;

// Copies each source into item_dir / position / file name; the copies' paths in order.
Result<std::vector<std::string>> outbox_attachments_copy(const std::filesystem::path& item_dir,
                                                         const std::vector<std::string>& sources);

// The queueing itself, for a given files root (the command passes the active profile's).
Result<OutboxItem> outbox_queue_into(store::Store& store, const std::filesystem::path& root, SendInput input,
                                     std::optional<std::int64_t> send_at);

// Starts the replaced-draft removal of a scheduled item as a tracked task of the profile.
void outbox_draft_cleanup_start(App& app, std::int64_t id);

AppError pick_future_time_error();

}  // namespace torvelle::outbox
