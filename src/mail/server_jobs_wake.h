// The mail room (src/mail/): the mail model that the features above share, below tickets, sync
// and every command: what marks, sorts and wakes work on a profile's stored messages, and who
// their senders are. It knows the store and the ground floor, nothing above.
//
// The server-job wake-up. The signal is the process-wide wake-up of the server-job task
// (sync's server_job_loop waits on it): whatever queues server work (a close job, flag or
// category changes, a sent message, a notification action, an MCP tool call) signals it after its
// own database work is committed, and the task then pushes within seconds instead of at its next
// 60-second pass. server_jobs_wake signals it and then calls the observer that tests install, on
// the writer's thread. Signalling never blocks; any thread may call these.
#pragma once

#include <functional>

#include "runtime/wake_signal.h"

namespace torvelle::mail {

runtime::WakeSignal& server_job_wake();

void server_jobs_wake();
// Installs (or with an empty function removes) the observer; returns the previous one.
std::function<void()> server_jobs_wake_observer(std::function<void()> observer);

}  // namespace torvelle::mail
