// A profile database behind a Store for the tool tests, on the fake clock, pinned to
// Europe/Warsaw and the English UI, with a recording tool host. The small generated ticket profile
// (tests/support/ticket_profile) fills it on request; helpers add the rows a case needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/tools/dispatch.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/tool_host.h"

namespace torvelle::test {

class ToolDb : public ::testing::Test {
 protected:
  ToolDb();
  ~ToolDb() override;

  // The generated profile (account 1, its folders, tickets in every state) around now().
  void generate(int tickets = 80);
  // Runs a statement under the Store lock, released afterwards.
  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  // Account 1 with INBOX (1), Sent (2), Drafts (3), Trash (4), Archive (5, not watched).
  void basic_account();
  std::int64_t add_ticket(std::string_view status, int priority, std::string_view subject = "Temat");
  std::int64_t add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                           std::string_view message_id = {}, std::string_view subject = "Temat");
  std::int64_t now() const { return clock_.unix_seconds(); }

  mcp::tools::ToolResult call(std::string_view name, const Json& args = Json::object());
  // The result of a call that must succeed, or null after a failed expectation.
  Json ok(std::string_view name, const Json& args = Json::object());
  // The message of a call that must fail with Failed.
  std::string failed(std::string_view name, const Json& args = Json::object());

  TempDir dir_{"torvelle-mcp"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
  RecordingToolHost host_{store_};
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::test
