// What every part of the outbox shares: where a queued item's private files live, the worker's
// wake-up signal, the notices of outcomes (a process-wide list under its own lock, never held
// with the Store lock, with an atomic id counter), the list record of one queued item and the
// undo delay. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "runtime/wake_signal.h"

namespace torvelle::profiles {
class Profiles;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::outbox {

// data directory / "outbox" / active profile id.
std::filesystem::path outbox_files_root(const profiles::Profiles& profiles);
std::filesystem::path outbox_item_dir(const std::filesystem::path& root, std::int64_t id);
// Removes the item's folder with everything in it; errors are ignored.
void outbox_item_dir_remove(const std::filesystem::path& root, std::int64_t id);

// Raised after the queue's rows change; waited on by the worker only.
runtime::WakeSignal& outbox_wake();

struct OutboxNotice {
  std::uint64_t id = 0;
  std::int64_t outbox_id = 0;
  std::string kind;
  std::string subject;
  bool sent = false;
  bool late = false;
  bool saved_to_sent = false;
  std::optional<std::string> text;
  std::optional<std::int64_t> sent_folder_account;
};
Json to_json(const OutboxNotice& n);

std::uint64_t outbox_notice_next_id();
void outbox_notices_append(const std::vector<OutboxNotice>& notices);
std::vector<OutboxNotice> outbox_notices_copy();
void outbox_notices_remove(std::uint64_t id);
void outbox_notices_clear();

struct OutboxItem {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string kind;
  std::int64_t send_at = 0;  // Unix ms
  std::string to;
  std::string subject;
  std::int64_t attachments = 0;
  std::string status;
  std::optional<std::string> error;
  std::int64_t created_at = 0;  // Unix s
  std::optional<std::int64_t> ticket_id;
};
Json to_json(const OutboxItem& item);

// The two ways the list is read; fixed conditions, never text from outside.
enum class OutboxItems { Listed, ById };
Result<std::vector<OutboxItem>> outbox_items_load(store::Store& store, OutboxItems which, std::int64_t id = 0);
Result<std::optional<OutboxItem>> outbox_item_get(store::Store& store, std::int64_t id);

// compose.undo_seconds normalised to 0, 5, 10, 20 or 30; 10 otherwise.
Result<std::int64_t> undo_seconds_load(store::Connection& conn);
std::int64_t undo_seconds_normalise(const std::optional<std::string>& text);

// Unix milliseconds of the process clock.
std::int64_t now_ms();

}  // namespace torvelle::outbox
