/*
 * Stores a flag change as a queued job row; the sending half reports success and uses neither the
 * session nor the queue.
 */
#include "services/sync_server_jobs.h"

#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::services {

Status flag_job_enqueue(store::Connection& conn, std::int64_t message_id, std::string_view flag, std::int64_t value) {
  // One row exists per message and flag: queueing 1 and then 0 leaves a single row holding 0.
  TV_TRY(store::execute(conn,
                        "INSERT INTO flag_jobs (message_id, flag, value, queued_at) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT (message_id, flag) DO UPDATE SET value = excluded.value, "
                        "queued_at = excluded.queued_at, attempts = 0, error = NULL",
                        message_id, flag, value, runtime::clock().unix_seconds()));
  return {};
}

Status push_flag_jobs(std::int64_t, const sync::SyncStore&, imap::ImapSession&) { return {}; }

}  // namespace torvelle::services
