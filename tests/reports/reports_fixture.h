// A profile database for the report tests: two accounts (Pomoc counting plain elapsed time,
// Sprzedaż counting working hours), Pomoc's folders with every role and one without a role, the
// fake clock, the zone pinned to Europe/Warsaw, and a Store with its own connection to the same
// file for the command bodies. Helpers add tickets and messages with the columns a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::reports::test {

// Unix seconds of a wall-clock moment read as UTC.
std::int64_t civil_seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);
// The instant of a wall-clock moment in the pinned zone (the earlier of two).
std::int64_t local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);
// Days since 1970-01-01 of a civil date.
std::int64_t civil_day(int y, int mo, int d);

struct TicketSeed {
  std::int64_t account = 1;
  std::string status = "open";
  int priority = 3;
  std::string subject = "Temat";
  std::optional<std::string> category;
  std::optional<std::int64_t> company;
  std::optional<std::int64_t> client;
  std::int64_t last_message_at = 0;
  std::optional<std::int64_t> closed_at;
  std::optional<std::int64_t> reply_due;
  std::optional<std::int64_t> due;
  std::optional<std::int64_t> snoozed_until;
  std::optional<std::string> mood;
  std::optional<std::string> mood_reason;
  std::optional<std::int64_t> last_incoming_at;
};

class ReportsDb : public ::testing::Test {
 public:
  static constexpr std::int64_t kInbox = 1, kSent = 2, kDrafts = 3, kTrash = 4, kJunk = 5, kPlain = 6;
  static constexpr std::int64_t kSalesInbox = 7;

 protected:
  ReportsDb();
  ~ReportsDb() override;

  std::int64_t add_ticket(const TicketSeed& seed);
  std::int64_t add_message(std::optional<std::int64_t> ticket, std::int64_t folder, std::int64_t date,
                           bool outgoing = false);
  // A ticket with its first incoming message at `first_in` (Inbox) and, when given, our reply.
  std::int64_t add_thread(std::int64_t first_in, std::optional<std::int64_t> reply = std::nullopt,
                          TicketSeed seed = {});
  std::int64_t add_company(std::string_view name);
  std::int64_t add_client(std::string_view email, std::string_view name, std::optional<std::int64_t> company = {});
  void exec(std::string_view sql);
  void set_now(std::int64_t t) { clock_.set_unix_seconds(t); }
  std::int64_t now() const { return clock_.unix_seconds(); }

  torvelle::test::TempDir dir_{"torvelle-reports"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Connection conn_;
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>();
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::reports::test
