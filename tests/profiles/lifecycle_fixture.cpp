/*
 * Builds the application that the lifecycle tests run against and takes it down in an order that
 * lets its tasks end first. The constructor wires the application, gives it fresh state objects
 * and registers it and the sink for the whole process; the destructor joins the tasks before it
 * withdraws both. Events are kept as text under a mutex, because tasks on other threads may emit
 * while a test reads.
 */
#include "lifecycle_fixture.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "ai/chat/state.h"
#include "app/wiring.h"
#include "lib/tasks.h"
#include "mcp/server/mcp_state.h"
#include "profiles/profiles.h"
#include "store/store.h"
#include "sync/sync_state.h"

namespace torvelle::test {

void PayloadSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload.dump()});
}

std::vector<Event> PayloadSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> PayloadSink::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

void PayloadSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

LifecycleFixture::LifecycleFixture() {
  app::app_wire(app);
  // The fake shares `auth` with the fixture, so a test can still script results and read the call
  // count once Profiles owns the verifier.
  app.profiles = std::make_shared<profiles::Profiles>(dir.path(), std::make_unique<FakeSystemAuth>(auth),
                                                      registry_of({"Main", "Second"}));
  app.store = std::make_shared<store::Store>();
  app.sync = std::make_shared<SyncState>();
  app.chat = std::make_shared<ChatState>();
  app.mcp = std::make_shared<McpState>();
  set_event_sink(&sink);
  set_process_app(&app);
}

LifecycleFixture::~LifecycleFixture() {
  profile_task_registry().drain_abort_and_join();
  // The restart task reaches the application: let it end before the application goes.
  runtime::TaskHandle restart;
  {
    // Only the handle is copied under the mutex. The join comes after its release, so the mutex is
    // not held for as long as the restart runs.
    std::lock_guard lock(app.mcp->restart_mutex);
    restart = app.mcp->restart;
  }
  restart.join();
  set_process_app(nullptr);
  set_event_sink(nullptr);
}

void LifecycleFixture::mcp_restart_join() {
  runtime::TaskHandle restart;
  {
    std::lock_guard lock(app.mcp->restart_mutex);
    restart = app.mcp->restart;
  }
  restart.join();
}

// An id that matches no profile changes nothing and is not reported.
void LifecycleFixture::protect(const std::string& id, std::uint32_t auto_lock_minutes, bool ask_at_start) {
  app.profiles->with_registry([&](profiles::Registry& r) {
    for (auto& p : r.profiles) {
      if (p.id != id) continue;
      p.is_protected = true;
      p.auto_lock_minutes = auto_lock_minutes;
      p.ask_at_start = ask_at_start;
    }
  });
}

// A Store without an open database refuses the lock, so getting the guard is the answer. It is
// released again before the return.
bool LifecycleFixture::store_open() { return store::store_lock(*app.store).ok(); }

bool ends_within(const runtime::TaskHandle& task, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The task is looked at before the deadline, so one that has already finished counts even with a
  // limit of zero.
  while (!task.is_finished()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace torvelle::test
