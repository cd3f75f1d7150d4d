// The outbox's front-end commands: queueing, the Scheduled view's list, preview and item
// actions, notices, the undo delay, the send-later presets and direct sending. Each takes the
// Store lock only for its own statements; the item actions test the status and change the row in
// one statement, so an item the worker is sending is never changed under it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "outbox/outbox_items.h"
#include "outbox/send.h"
#include "outbox/send_input.h"

namespace torvelle {
struct App;
struct SyncState;
}  // namespace torvelle
namespace torvelle::store {
class Store;
}

namespace torvelle::outbox {

Result<OutboxItem> outbox_queue(App& app, store::Store& store, SendInput input, std::optional<std::int64_t> send_at);
Result<Json> outbox_status(store::Store& store);
Result<Json> outbox_preview(App& app, store::Store& store, std::int64_t id);
Result<OutboxItem> outbox_reschedule(App& app, store::Store& store, std::int64_t id, std::int64_t send_at);
Status outbox_send_now(store::Store& store, std::int64_t id);
Result<Json> outbox_take_back(store::Store& store, std::int64_t id);
Status outbox_delete(App& app, store::Store& store, std::int64_t id);
Status outbox_notice_dismiss(std::uint64_t id);
Result<std::int64_t> outbox_undo_get(store::Store& store);
Result<std::int64_t> outbox_undo_set(store::Store& store, std::uint32_t seconds);
Json outbox_later_options();
// The presets for a given time (Unix seconds), in the process's local zone.
Json outbox_later_options_at(std::int64_t now);

Result<DirectSendResult> send_message(App& app, store::Store& store, SyncState& sync, SendInput input);

Result<bool> draft_autosave_get(store::Store& store);
Result<bool> draft_autosave_set(store::Store& store, bool enabled);
// The picked files' names and sizes; the first path that is no readable regular file fails it.
Result<Json> attachment_info(std::vector<std::string> paths);

// One LocalFile per attachment path (size 0 when unreadable), as the JSON array.
Json outbox_attachment_files(const std::vector<std::string>& paths);

}  // namespace torvelle::outbox
