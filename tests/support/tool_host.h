// A ToolHost for tests: hands out a given Store, grants a chosen level, and counts what the
// dispatcher and the bodies ask of it (announcements, sync wake-ups) instead of reaching a front
// end. The secret answers with a fixed password per account (a test peer's), or fails as the
// credential store does without an entry. Single-threaded use.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "mcp/tools/dispatch.h"
#include "sync/sync_state.h"

namespace torvelle::test {

class RecordingToolHost : public mcp::tools::ToolHost {
 public:
  explicit RecordingToolHost(store::Store& store, mcp::tools::ToolLevel level = mcp::tools::ToolLevel::Organize,
                             std::string actor = "mcp")
      : store_(store), level_(level), actor_(std::move(actor)) {}

  store::Store& store() override {
    ++store_calls;
    return store_;
  }
  mcp::tools::ToolLevel level() override { return level_; }
  void mail_changed() override { ++mail_changed_calls; }
  void start_sync() override {
    ++start_sync_calls;
    if (sync_state != nullptr) sync::sync_now_signal(*sync_state);
  }
  bool syncing() override { return sync_state != nullptr ? sync::sync_is_running(*sync_state) : syncing_flag; }
  void mcp_changed() override { ++mcp_changed_calls; }
  Result<std::string> secret(std::int64_t account_id) override;
  std::string actor() override { return actor_; }
  std::stop_token call_stop() override { return stop.get_token(); }

  int store_calls = 0;
  int mail_changed_calls = 0;
  int start_sync_calls = 0;
  int mcp_changed_calls = 0;
  bool syncing_flag = false;
  // The call's stop, requested by a test to give up on a running call.
  std::stop_source stop;
  // When set, start_sync and syncing use it as both hosts do.
  SyncState* sync_state = nullptr;
  // The password of every account; none gives the missing-entry error.
  std::function<Result<std::string>(std::int64_t)> passwords;

 private:
  store::Store& store_;
  mcp::tools::ToolLevel level_;
  std::string actor_;
};

}  // namespace torvelle::test
