// The wake-up that ticket writers give the server-job task (sync::server_job_wake) after
// committing a close job, so that the job runs soon instead of at the task's next pass. Tests
// watch it through an observer, called on the writer's thread right after the signal. Any
// thread may call it.
#pragma once

#include <functional>

namespace torvelle::tickets {

void server_jobs_wake();
// Installs (or with an empty function removes) the observer; returns the previous one.
std::function<void()> server_jobs_wake_observer(std::function<void()> observer);

}  // namespace torvelle::tickets
