// Payment reminders on the fake clock in Warsaw time: the days before, on and after the due
// date, the morning start, the notification level and the item lines.
#include "bills/reminders.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/desktop_app.h"
#include "runtime/local_time.h"

namespace torvelle::bills {
namespace {

// Checks which payment reminders a pass makes, what it writes to a payment's two marker columns
// and what reaches the notifications. A test inserts payments with item(), moves the fake clock
// with at() and runs pass(), which collects the reminders under the store lock without showing
// them; markers() reads back what collecting wrote. Markers persist between passes, so the order
// of these calls matters. The last test runs payment_reminder_pass() instead and so covers showing
// too.
class Reminders : public test::DesktopApp {
 protected:
  Reminders() { runtime::local_zone_override("Europe/Warsaw"); }
  ~Reminders() override { runtime::local_zone_override(""); }

  // Local wall-clock time on 2025-06-<day> (CEST, UTC+2).
  void at(int day, int hour, int minute = 0) {
    // 1748736000 is 2025-06-01 00:00 UTC, and taking two hours off turns Warsaw summer time into
    // UTC: at(20, 7, 59) gives 1750399140, which is 05:59 UTC on the 20th.
    clock_.set_unix_seconds(1748736000 + (day - 1) * 86400 + (hour - 2) * 3600 + minute * 60);
  }
  std::int64_t item(std::string due, std::string status = "open") {
    exec("INSERT INTO payments (account_id, msgid, subject, sender, issuer, amount, currency, due, doc_number, "
         "received_at, status, created_at, updated_at) VALUES (1, 'm" +
         std::to_string(next_uid_++) + "', 'Faktura', 'a@b.example', 'Dostawca', 123456, 'PLN', '" + due +
         "', 'FV/7/2025', 1, '" + status + "', 1, 1)");
    return count("SELECT max(id) FROM payments");
  }
  std::vector<std::string> pass() {
    auto g = store::store_lock(*app_.store);
    auto items = payment_reminders_collect(g->conn(), clock_.unix_seconds());
    EXPECT_TRUE(items.ok()) << (items.ok() ? "" : error_debug(items.error()));
    std::vector<std::string> out;
    if (items.ok())
      for (const auto& i : *items) out.push_back(i.title + " / " + std::to_string(i.importance));
    return out;
  }
  // The due date for which each kind of reminder was last settled, the one ahead first, then the
  // one on the day; an empty side means not yet. A failed read gives "?".
  std::string markers(std::int64_t id) {
    auto g = store::store_lock(*app_.store);
    auto v = store::query_one<std::string>(
        g->conn(), "SELECT reminded_before || '|' || reminded_due FROM payments WHERE id = ?1", id);
    return v.ok() ? *v : "?";
  }
  void set(std::string_view key, std::string_view value) {
    auto g = store::store_lock(*app_.store);
    ASSERT_TRUE(store::settings_set(g->conn(), key, value).ok());
  }
  using Titles = std::vector<std::string>;
};

TEST_F(Reminders, AheadOnTheDayAndAfter) {
  const std::int64_t id = item("2025-06-20");
  item("2025-06-20", "paid");
  item("2025-06-20", "ignored");
  at(17, 9);
  EXPECT_EQ(pass(), Titles{});
  at(18, 9);
  // The 20th is now two days off, the first day inside the window; on the 17th it was still three.
  EXPECT_EQ(pass(), Titles{"Payment due in 2 days / 3"});
  EXPECT_EQ(markers(id), "2025-06-20|");
  at(19, 9);
  EXPECT_EQ(pass(), Titles{});
  at(20, 7, 59);
  EXPECT_EQ(pass(), Titles{});  // before eight nothing is shown or marked
  EXPECT_EQ(markers(id), "2025-06-20|");
  at(20, 8);
  EXPECT_EQ(pass(), Titles{"Payment due today / 2"});
  EXPECT_EQ(markers(id), "2025-06-20|2025-06-20");
  at(21, 9);
  EXPECT_EQ(pass(), Titles{});

  // A moved due date is reminded again.
  exec("UPDATE payments SET due = '2025-06-22' WHERE id = " + std::to_string(id));
  // Both markers still hold 2025-06-20, which no longer equals the due date, so the payment counts
  // as not yet reminded.
  EXPECT_EQ(pass(), Titles{"Payment due in 1 day / 3"});
}

TEST_F(Reminders, NoDaysAheadAndLateItems) {
  set("payments.remind_days", "0");
  item("2025-06-10");
  item("2025-06-11");
  item("2025-06-09");
  const std::int64_t long_overdue = item("2025-06-05");
  item("2025-06-12");
  item("2025-06-32");  // not a date: never marked
  at(10, 12);
  i18n::set_ui_language(i18n::kPolish);
  // Zero days ahead leaves out the 11th and 12th. One day late is still shown and five days late
  // is not, and the list runs by due date although the 10th was inserted before the 9th.
  EXPECT_EQ(pass(), (Titles{"Minął termin płatności / 2", "Dziś mija termin płatności / 2"}));
  // Too late to show still counts as settled: both markers are filled without a reminder.
  EXPECT_EQ(markers(long_overdue), "2025-06-05|2025-06-05");
  EXPECT_EQ(count("SELECT count(*) FROM payments WHERE reminded_due = '' AND reminded_before = ''"), 3);
}

TEST_F(Reminders, TheLevelOffMarksWithoutShowing) {
  const std::int64_t id = item("2025-06-10");
  set("notify.level", "off");
  at(10, 9);
  EXPECT_EQ(pass(), Titles{});
  EXPECT_EQ(markers(id), "2025-06-10|2025-06-10");
  set("notify.level", "normal");
  // The markers written while the level was off keep the reminder from turning up late once it is
  // on again.
  EXPECT_EQ(pass(), Titles{});
}

TEST_F(Reminders, ItemLines) {
  struct Case {
    std::uint8_t lang;
    const char* issuer;
    std::optional<std::int64_t> amount;
    const char* currency;
    const char* number;
    const char* want;
  };
  // Amounts are in hundredths: 5 becomes 0,05 and 1234567890 becomes 12 345 678,90 with no-break
  // spaces between the groups. A blank issuer gets the placeholder, a padded one keeps its spaces,
  // and a missing amount drops its currency too.
  const Case cases[] = {
      {i18n::kEnglish, "  ", 123456, "PLN", "FV/7/2025", "(unknown issuer) · 1\u00a0234.56 PLN · FV/7/2025"},
      {i18n::kPolish, "  ", 123456, "PLN", "FV/7/2025", "(nieznany wystawca) · 1\u00a0234,56 PLN · FV/7/2025"},
      {i18n::kPolish, "Dostawca", std::nullopt, "PLN", "", "Dostawca"},
      {i18n::kPolish, " Dostawca ", 5, "", "", " Dostawca  · 0,05"},
      {i18n::kGerman, "Dostawca", 1234567890, "EUR", "", "Dostawca · 12\u00a0345\u00a0678,90 EUR"},
  };
  for (const Case& c : cases) {
    i18n::set_ui_language(c.lang);
    EXPECT_EQ(reminder_line(c.issuer, c.amount, c.currency, c.number), c.want) << c.want;
  }
  i18n::set_ui_language(i18n::kEnglish);
}

TEST_F(Reminders, APassThatFailsLeavesNoMarkersAndShowsNothing) {
  const std::int64_t first = item("2025-06-10");
  const std::int64_t second = item("2025-06-10");
  // The second item's marker cannot be written: the first one's must not stay either.
  exec("CREATE TRIGGER refuse AFTER UPDATE ON payments WHEN NEW.id = " + std::to_string(second) +
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  at(10, 9);
  payment_reminder_pass(app_);
  // RAISE(ABORT) undoes just the statement that failed, so the first marker is gone only if the
  // whole pass is rolled back.
  EXPECT_EQ(markers(first), "|");
  // Nothing may be shown for a pass that is rolled back: the first item would appear now and again
  // on the next pass.
  EXPECT_TRUE(shell_.notes.shown.empty());

  exec("DROP TRIGGER refuse");
  payment_reminder_pass(app_);
  EXPECT_EQ(markers(first), "2025-06-10|2025-06-10");
  EXPECT_EQ(markers(second), "2025-06-10|2025-06-10");
  std::lock_guard lock(shell_.notes.mutex);
  ASSERT_EQ(shell_.notes.shown.size(), 2u);
  EXPECT_EQ(shell_.notes.shown[0].title, "Payment due today");
  EXPECT_EQ(shell_.notes.shown[0].body, "Dostawca · 1\u00a0234.56 PLN · FV/7/2025");
}

}  // namespace
}  // namespace torvelle::bills
