// What mail synchronisation uses of folders and server-side jobs: the flag-change queue.
// flag_job_enqueue is the queue's one writer of a single change; push_flag_jobs sends the
// account's queued changes to the server. The flag-job subsystem fills push_flag_jobs in (UID
// STORE per folder, PERMANENTFLAGS, retries); until then it sends nothing and leaves the queue
// as it is, so no local change is lost. Both run on the caller's thread; flag_job_enqueue on a
// connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}
namespace torvelle::imap {
class ImapSession;
}

namespace torvelle::services {

// Queues (message, flag) = value now; a queued change of the same flag is replaced and its
// attempts and error are reset.
Status flag_job_enqueue(store::Connection& conn, std::int64_t message_id, std::string_view flag, std::int64_t value);

// Sends the account's queued flag and label changes on the open session and drops the jobs that
// are done; the first error that stopped it.
Status push_flag_jobs(std::int64_t account_id, const sync::SyncStore& store, imap::ImapSession& session);

}  // namespace torvelle::services
