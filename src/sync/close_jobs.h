// Close jobs: the tidy-up of a closed ticket's mail on the server that its account asks for,
// moving it to the folder for closed tickets or deleting it (into the trash or for good,
// keeping or dropping the local copy). Closing the ticket only queues the job; run_close_jobs
// carries out the due ones, one session per account, records the outcome in the ticket's
// history with the actor "mail" and marks each job done or failed. A job whose account cannot be
// reached keeps its error and is tried again in the next run.
// The Store lock is taken around each database step and never across a server's answer. Runs
// inside the server-job task only, one run at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "lib/error.h"
#include "store/store.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

inline constexpr std::int64_t kCloseJobGraceSeconds = 10;

// The grace the server-job task gives a queued job, the Undo window of a close: 10 seconds
// unless set. Only torvelle-headless sets it, for test runs that would otherwise wait out every
// window; negative values count as 0. Any thread.
std::int64_t close_job_grace_seconds();
void close_job_grace_set(std::int64_t seconds);

struct CloseSettings {
  std::optional<std::int64_t> on_close_folder;
  std::string delete_mode;
  std::optional<std::pair<std::int64_t, std::string>> trash;  // folder id and path
  bool keep_local_copy = true;
  bool include_sent = false;
};

// The account's close settings and its trash folder (the primary selectable one, else the
// first); a missing account row is an error.
Result<CloseSettings> close_settings_get(store::Connection& conn, std::int64_t account_id);

// True unless the setting "search.attachments" holds exactly "0"; "profile is locked" without a
// database.
Result<bool> attachment_search_enabled(store::Store& store);

// Runs every close job queued at least `grace_seconds` ago that is not done yet; the number of
// jobs finished (done or failed) in this run.
Result<int> run_close_jobs(store::Store& store, const PasswordSource& passwords,
                           std::int64_t grace_seconds = kCloseJobGraceSeconds);

}  // namespace torvelle::sync
