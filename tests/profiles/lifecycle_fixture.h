// An application for the profile lifecycle tests: a data directory with two profiles ("default"
// and p00000001), Profiles with a scripted system verifier, an empty Store, the managed objects
// the reset touches, and a sink that keeps every event with its payload. The sink is the process
// event sink and the application the process application while the fixture lives.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/events.h"
#include "lib/json_fwd.h"
#include "profile_fixture.h"
#include "runtime/task.h"

namespace torvelle::test {

struct Event {
  std::string name;
  std::string payload;  // dumped JSON
};

class PayloadSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<Event> events() const;
  // The payloads of the events called `name`, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

struct LifecycleFixture {
  LifecycleFixture();
  ~LifecycleFixture();

  // Protects profile `id` (system verification only) with the given auto-lock period.
  void protect(const std::string& id, std::uint32_t auto_lock_minutes = 0, bool ask_at_start = true);
  bool store_open();
  // Waits for the MCP restart that an open spawns (it announces "mcp-changed" when it ends).
  void mcp_restart_join();

  TempDir dir{"torvelle-lifecycle"};
  FakeSystemAuth::State auth;
  App app;
  PayloadSink sink;
};

// Whether the task ends within `limit` of real time (an aborted loop ends at its next wait).
bool ends_within(const runtime::TaskHandle& task, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace torvelle::test
