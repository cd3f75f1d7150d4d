// A profile database in a temporary folder behind a Store, on the fake clock and pinned to
// Europe/Warsaw, for the core command tests: account 1 with Inbox, Sent, Drafts and Trash, and
// helpers that add tickets and messages with only the columns a test cares about. The message
// list and filter tests of search share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::test {

// Unix seconds of a Warsaw wall-clock moment.
std::int64_t warsaw(int y, int mo, int d, int h, int mi = 0, int s = 0);

class ApiDb : public ::testing::Test {
 protected:
  ApiDb();
  ~ApiDb() override;

  // The connection under the Store lock, taken on first use and kept until unlock().
  store::Connection& conn();
  void unlock() { guard_.reset(); }
  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  std::string text(std::string_view sql);
  void add_account(std::int64_t id);
  std::int64_t add_ticket(std::string_view status = "new", int priority = 0, std::int64_t account = 1,
                          std::string_view subject = "Temat");
  std::int64_t add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                           bool outgoing = false, std::string_view from = "klient@klient.example",
                           std::string_view subject = "Temat", std::string_view body = "");

  static constexpr std::int64_t kInbox = 1, kSent = 2, kDrafts = 3, kTrash = 4;

  TempDir dir_{"torvelle-api"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
  std::optional<store::StoreGuard> guard_;
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::test
