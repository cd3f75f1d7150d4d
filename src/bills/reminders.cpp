/*
 * Turns open items that are close to or past their due date into notifications, from a background
 * task that waits ten minutes between passes. A pass needs a store and an unlocked profile,
 * collects the notices in one transaction and shows them after the commit. The columns
 * reminded_before and reminded_due hold the due date a notice was settled for, so later passes
 * stay quiet, and moving the date makes the item eligible again.
 */
#include "bills/reminders.h"

#include <chrono>

#include "bills/payment_text.h"
#include "bills/payments.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/unicode.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "runtime/local_time.h"

namespace torvelle::bills {
namespace {

constexpr std::uint8_t kDueLevel = 2;
constexpr std::uint8_t kComingLevel = 3;
constexpr int kFirstHour = 8;

// Takes hundredths, zero or more, since the two decimal digits are made from the remainder.
std::string amount_text(std::int64_t amount, std::string_view currency) {
  const std::string units = std::to_string(amount / 100);
  std::string grouped;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A no-break space goes in where the digits left are a multiple of three, so the number can't
    // wrap: 123456789 has the units 1234567, split before the 2 and the 5, and reads "1 234
    // 567,89".
    if (i > 0 && (units.size() - i) % 3 == 0) grouped += "\xC2\xA0";
    grouped += units[i];
  }
  const std::int64_t cents = amount % 100;
  grouped += i18n::ui_language() == i18n::kEnglish ? '.' : ',';
  grouped += static_cast<char>('0' + cents / 10);
  grouped += static_cast<char>('0' + cents % 10);
  if (!currency.empty()) {
    grouped += ' ';
    grouped += currency;
  }
  return grouped;
}

std::string coming_title(std::int64_t days) {
  const i18n::FmtArg n(static_cast<long long>(days));
  // One day needs its own wording in both languages. The caller passes 1 or more.
  if (days == 1) return i18n::trf("Termin płatności za {} dzień", "Payment due in {} day", {n});
  return i18n::trf("Termin płatności za {} dni", "Payment due in {} days", {n});
}

}  // namespace

// Reads by position, in the order of the select in payment_reminders_collect. That query leaves
// out rows without a due date, so due can be read as plain text.
Result<ReminderRow> reminder_row_read(const store::Statement& row) {
  ReminderRow r;
  r.id = TV_TRY(row.get<std::int64_t>(0));
  r.due = TV_TRY(row.get<std::string>(1));
  r.issuer = TV_TRY(row.get<std::string>(2));
  r.amount = TV_TRY(row.get<std::optional<std::int64_t>>(3));
  r.currency = TV_TRY(row.get<std::string>(4));
  r.doc_number = TV_TRY(row.get<std::string>(5));
  r.reminded_before = TV_TRY(row.get<std::string>(6));
  r.reminded_due = TV_TRY(row.get<std::string>(7));
  return r;
}

// The amount and the number appear only when present, as in "Issuer · 1 234,56 PLN · FV 12". A
// currency without an amount is not shown.
std::string reminder_line(std::string_view issuer, std::optional<std::int64_t> amount, std::string_view currency,
                          std::string_view doc_number) {
  std::string line = unicode::trim(issuer).empty() ? i18n::tr("(nieznany wystawca)", "(unknown issuer)")
                                                   : std::string(issuer);
  if (amount) line += " · " + amount_text(*amount, currency);
  if (!doc_number.empty()) {
    line += " · ";
    line += doc_number;
  }
  return line;
}

// Marks items while it collects them, so the caller should run it in a transaction and show the
// result only after the commit.
Result<std::vector<notify::NotifyItem>> payment_reminders_collect(store::Connection& conn, std::int64_t now) {
  std::vector<notify::NotifyItem> items;
  const std::int64_t today = runtime::local_day_of(now);
  // Before eight in the morning local time nothing is read or marked, so the first pass after that
  // hour still finds the items.
  if (now >= runtime::local_hour_instant(today, kFirstHour)) {
    const PaySettings settings = TV_TRY(pay_settings_read(conn));
    // The rows are gathered first because the loop below updates the table they come from.
    std::vector<ReminderRow> rows;
    {
      auto st = TV_TRY(conn.prepare_cached(
          "SELECT id, due, issuer, amount, currency, doc_number, reminded_before, reminded_due FROM payments\n"
          "             WHERE status = 'open' AND due IS NOT NULL AND (reminded_due != due OR reminded_before != due) "
          "ORDER BY due, id"));
      while (TV_TRY(st.step())) rows.push_back(TV_TRY(reminder_row_read(st)));
    }
    for (const ReminderRow& r : rows) {
      const auto due = iso_date_parse(r.due);
      if (!due) continue;
      const std::int64_t days = date::sys_days{*due}.time_since_epoch().count() - today;
      notify::NotifyItem item;
      item.body = reminder_line(r.issuer, r.amount, r.currency, r.doc_number);
      if (days >= 1) {
        // With two days set, an item three days ahead is passed over unmarked and waits; at two
        // days it is announced and marked, and at one day the marker keeps it quiet. Zero turns
        // advance notices off.
        if (settings.remind_days < 1 || days > settings.remind_days || r.reminded_before == r.due) continue;
        TV_TRY(store::execute(conn, "UPDATE payments SET reminded_before = ?2 WHERE id = ?1", r.id, r.due));
        item.title = coming_title(days);
        item.importance = kComingLevel;
      } else {
        if (r.reminded_due == r.due) continue;
        // Both markers are set, as an advance notice has no use once the day has come; with only
        // one set, the query would return the row on every pass. Three days late still gives a
        // notice, four gives none.
        TV_TRY(store::execute(conn, "UPDATE payments SET reminded_due = ?2, reminded_before = ?2 WHERE id = ?1", r.id,
                              r.due));
        if (days < -3) continue;  // long overdue: marked without a word
        item.title = days == 0 ? i18n::tr("Dziś mija termin płatności", "Payment due today")
                               : i18n::tr("Minął termin płatności", "Payment overdue");
        item.importance = kDueLevel;
      }
      items.push_back(std::move(item));
    }
  }
  const auto level = TV_TRY(store::settings_get(conn, notify::kNotifyLevelKey));
  // Cleared after the marking, so switching notifications on later doesn't bring a burst of old
  // reminders.
  if (level && notify::notify_level_parse(*level) == notify::kNotifyOff) items.clear();
  return items;
}

void payment_reminder_pass(App& app) {
  if (!app.store || !app.profiles || app.profiles->locked.load()) return;
  {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
  }
  const std::string profile_id = app.profiles->active_id();
  const std::int64_t now = runtime::clock().unix_seconds();
  std::vector<notify::NotifyItem> items;
  {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    // The markers of a pass stand or fall together: a pass that fails half-way must not leave
    // items marked as reminded when nobody was told.
    auto tx = store::begin_transaction(g->conn());
    if (!tx.ok()) return;
    auto collected = payment_reminders_collect(g->conn(), now);
    if (!collected.ok() || !tx->commit().ok()) return;
    items = std::move(collected).value();
  }
  // Reached only after a successful commit, with the lock already released, so showing the notices
  // doesn't hold up other users of the store.
  notify::notify_show(app, profile_id, std::move(items));
}

void payment_reminder_task(App& app, std::stop_token stop) {
  if (!runtime::sleep_for(std::chrono::seconds(60), stop)) return;
  for (;;) {
    payment_reminder_pass(app);
    // A pass that gave up early is simply tried again after this wait; a false result ends the
    // task.
    if (!runtime::sleep_for(std::chrono::seconds(600), stop)) return;
  }
}

void payment_reminder_loop_start(App& app) {
  // The task keeps a reference to app, which therefore has to outlive it.
  runtime::spawn([&app](std::stop_token stop) { payment_reminder_task(app, stop); });
}

}  // namespace torvelle::bills
