// The wiring of the application: the one place that fills the seams the lower rooms offer with
// the higher rooms' functions (what runs after mail changed, where notices go, what a profile's
// reset, opening and change do). The start-up calls it first, and every test fixture that builds
// an App calls it too, so that tests run the lists the program runs. The order inside each list
// is the contract (a test asserts it). Idempotent: a second call replaces the lists with the
// same ones. Main thread, before the first command.
#pragma once

namespace torvelle {
struct App;
}

namespace torvelle::app {

void app_wire(App& app);

// The per-profile tasks of an open profile, each through the task registry: the search indexer
// (unless it runs already), the sync scheduler and the server-job runner; then the outbox worker.
// The start-up runs them for the profile it opens, the profile-opened hooks for every later one.
void profile_tasks_start(App& app);
void outbox_worker_start(App& app);

}  // namespace torvelle::app
