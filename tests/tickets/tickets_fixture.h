// A profile database with one account (Inbox, Sent, Drafts, Trash) on the fake clock, pinned to
// Europe/Warsaw, and helpers that add tickets and messages with only the columns a test cares
// about.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "support/temp_dir.h"

namespace torvelle::tickets::test {

// Unix seconds of a wall-clock moment read as UTC.
std::int64_t civil_seconds(int y, int mo, int d, int h, int mi = 0, int s = 0);
// Unix seconds of a wall-clock moment in the zone now in force (the earlier of two); the
// fixture pins Europe/Warsaw.
std::int64_t warsaw(int y, int mo, int d, int h, int mi = 0, int s = 0);

class TicketsDb : public ::testing::Test {
 public:
  static constexpr std::int64_t kInbox = 1, kSent = 2, kDrafts = 3, kTrash = 4;

 protected:
  TicketsDb();
  ~TicketsDb() override;

  std::int64_t add_ticket(std::string_view status = "new", int priority = 0, std::int64_t account = 1);
  // A message of the ticket in folder `folder` (inbox, sent, drafts, trash).
  std::int64_t add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                           bool outgoing = false, std::string_view from = "klient@klient.example",
                           std::string_view subject = "Temat");
  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  std::string text(std::string_view sql);
  std::optional<std::int64_t> opt_int(std::string_view sql);

  torvelle::test::TempDir dir_{"torvelle-tickets"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Connection conn_;
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::tickets::test
