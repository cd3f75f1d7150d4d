// The per-profile background loops that opening a profile starts (through the task registry),
// each with the application and the stop token of its task.
#pragma once

#include <stop_token>

namespace torvelle {
struct App;
}

namespace torvelle::sync_run {

// The sync scheduler (scheduler_task.h) with the application's objects.
void sync_scheduler(App& app, std::stop_token stop);

}  // namespace torvelle::sync_run
