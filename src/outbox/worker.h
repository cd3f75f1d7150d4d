// The outbox worker: one task per open profile. At its start it repairs what a stopped program
// left (rows being prepared or sent, half-finished after-send steps, unowned folders), then runs
// passes for ever: send every due item oldest first, publish the notices, sleep until the next
// item is due (at most 30 s) or outbox_wake. The worker belongs to the profile that was open
// when it started: it takes the Store lock for each step by store_relock of that generation and
// ends as soon as the profile changed, so no statement of it ever reaches a closing connection
// or the next profile's database. Also here: the undo flush (profile switch, lock and exit) and
// the exit guard that holds the program's exit while undo items are waiting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "outbox/outbox_items.h"
#include "outbox/send.h"

namespace torvelle {
struct App;
class Shell;
struct SyncState;
}  // namespace torvelle

namespace torvelle::outbox {

// What publishing reaches, captured once: the worker outlives nothing it does not own, so it
// never keeps the App itself (tests drop theirs while an aborted task is still winding down).
struct NoticeTargets {
  Shell* shell = nullptr;  // lives as long as the process
  std::shared_ptr<SyncState> sync;
};
// The task body; started by the profile lifecycle.
void outbox_worker(App& app, std::stop_token stop);
// What the worker takes from the application, read when it is started (on the starting thread),
// so the task never reaches the App itself.
struct WorkerContext {
  std::shared_ptr<store::Store> store;
  std::filesystem::path root;
  std::string profile_id;
  NoticeTargets targets;
};
WorkerContext outbox_worker_context(App& app);
void outbox_worker(WorkerContext context, std::stop_token stop);

// The start-up repair on `generation`; returns the interrupted items' notices, or none when the
// profile changed or a statement failed.
std::optional<std::vector<OutboxNotice>> outbox_start_repair(store::Store& store, const std::filesystem::path& root,
                                                             std::uint64_t generation, const PasswordLookup& passwords,
                                                             std::stop_token stop = {});
// Removes the numbered folders under `root` that no row owns and that were last written 24 h ago
// or earlier.
void outbox_folders_clean(const std::filesystem::path& root, const std::vector<std::int64_t>& ids,
                          std::filesystem::file_time_type now);

// One due pass at `now` (Unix ms).
std::vector<OutboxNotice> outbox_send_due(store::Store& store, const std::filesystem::path& root,
                                          const PasswordLookup& passwords, std::int64_t now,
                                          std::optional<std::uint64_t> generation = {}, std::stop_token stop = {});

NoticeTargets notice_targets(const App& app);
void outbox_publish_notices(const NoticeTargets& targets, const std::vector<OutboxNotice>& notices);
void outbox_publish_notices(App& app, const std::vector<OutboxNotice>& notices);

// Sends every waiting "undo" item now (a pass limited to 30 s), publishing its notices.
void outbox_flush_undo(App& app);

// The shell's exit guard: true holds the exit (a flush runs, then the program exits with 0).
bool outbox_exit_guard(App& app, int code);
// For tests: forget that an exit was held.
void outbox_exit_flag_reset();

}  // namespace torvelle::outbox
