/*
 * Checks the morning digest from its decision to its display. digest_pass_db decides on one
 * connection whether a digest is due, gathers the figures and records the day in digest.last and
 * the result in digest.pending. digest_notice turns a digest into text, digest_pass adds the event
 * and the notification, and digest_task repeats the pass on the clock. The fixture supplies an
 * unlocked profile and a shell that records events and notices, and most cases read the settings
 * table to see what a pass has written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/wiring.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "reports/digest.h"
#include "reports_fixture.h"
#include "runtime/task.h"
#include "store/settings.h"

// The ticket seeds name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::reports::test {
namespace {

class Notes final : public platform::NotificationBackend {
 public:
  void register_action_type(std::string, std::vector<platform::NotificationAction>) override {}
  void set_listener(Listener) override {}
  // Keeps title and body in order, so a case can count the notices as well as read them.
  void show(platform::Notification n) override { shown.emplace_back(n.title, n.body); }
  std::vector<std::pair<std::string, std::string>> shown;
};

// Records events and runs main-thread work at once.
class RecordingShell final : public Shell {
 public:
  void emit(std::string_view event, const Json&) override {
    // Events can arrive from the task's thread as well as from the test's own, hence the lock.
    std::lock_guard lock(m);
    events.emplace_back(event);
  }
  // Drops the target and records into the same list, so a case sees an event whichever way it was
  // sent.
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  platform::NotificationBackend& notifications() override { return notes; }
  std::mutex m;
  std::vector<std::string> events;
  Notes notes;
};

class MorningDigest : public ReportsDb {
 protected:
  MorningDigest() {
    app_.store = store_;
    profiles::Registry registry;
    registry.active = "default";
    app_.profiles = std::make_shared<profiles::Profiles>(dir_.path(), nullptr, registry);
    // Profiles start out locked, and a pass does nothing while they are.
    app_.profiles->locked = false;
    app::app_wire(app_);
    app_.shell = &shell_;
    // The event sink is a process-wide pointer to this fixture's shell, so the destructor must
    // reset it before shell_ goes.
    set_event_sink(&shell_);
    i18n::set_ui_language(i18n::kEnglish);
  }
  ~MorningDigest() override { set_event_sink(nullptr); }

  // An empty result means there is no such row. That differs from a stored empty text, which is
  // what dismissing a digest leaves behind.
  std::optional<std::string> setting(std::string_view key) {
    auto v = store::settings_get(conn_, key);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
  }
  // Moves the fake clock to the same time it passes in, so code that asks the clock agrees with
  // the argument. An empty result means no digest: not due yet, already done today, switched off
  // or nothing to tell.
  std::optional<Digest> pass_at(std::int64_t t) {
    set_now(t);
    auto r = digest_pass_db(conn_, t);
    EXPECT_TRUE(r.ok()) << error_debug(r.error());
    return r.ok() ? *r : std::nullopt;
  }

  RecordingShell shell_;
  App app_;
};

TEST_F(MorningDigest, DueFromTheTimeOnceADay) {
  add_ticket({.priority = 1});
  EXPECT_FALSE(pass_at(local(2025, 6, 4, 7, 59, 59)));
  // A pass before the set time must leave the day unrecorded, or the one at 08:00 would take it as
  // done.
  EXPECT_FALSE(setting("digest.last"));
  auto d = pass_at(local(2025, 6, 4, 8));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->date, "2025-06-04");
  EXPECT_EQ(setting("digest.last"), "2025-06-04");
  EXPECT_EQ(setting("digest.pending"),
            "{\"date\":\"2025-06-04\",\"urgent\":1,\"overdue\":0,\"followup\":0,\"longest\":null}");
  EXPECT_FALSE(pass_at(local(2025, 6, 4, 9)));
  // A later time set the same day does not bring a second one.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('digest.time', '10:00')");
  // 10:00 has passed, but digest.last already holds today's date, and that alone blocks a second
  // digest.
  EXPECT_FALSE(pass_at(local(2025, 6, 4, 11)));
  EXPECT_FALSE(pass_at(local(2025, 6, 5, 9, 59)));
  EXPECT_TRUE(pass_at(local(2025, 6, 5, 10)));

  // Off only with "0"; a date from the future waits.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('digest.enabled', '0')");
  EXPECT_FALSE(pass_at(local(2025, 6, 6, 12)));
  // 'false' is not '0', so the digest is on again from here.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('digest.enabled', 'false')");
  // The last date is compared by order, not just for equality: on the 6th it lies ahead and on the
  // 7th it is today, so both are refused; the 8th is the first later day.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('digest.last', '2025-06-07')");
  EXPECT_FALSE(pass_at(local(2025, 6, 6, 12)));
  EXPECT_FALSE(pass_at(local(2025, 6, 7, 12)));
  EXPECT_TRUE(pass_at(local(2025, 6, 8, 12)));
  // An unreadable time acts as 08:00.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('digest.time', '8.00')");
  EXPECT_FALSE(pass_at(local(2025, 6, 9, 7, 59)));
  EXPECT_TRUE(pass_at(local(2025, 6, 9, 8)));
}

TEST_F(MorningDigest, FiguresOfTheQueue) {
  set_now(local(2025, 6, 4, 9));
  // The blanks around the name are trimmed in the digest, as the expected longest wait shows.
  const std::int64_t client = add_client("anna@example.com", "  Anna  ");
  add_ticket({.priority = 2});
  add_ticket({.priority = 1, .snoozed_until = local(2025, 6, 5)});   // snoozed: nowhere
  add_ticket({.priority = 1, .snoozed_until = local(2025, 6, 3)});   // snooze over: counts
  add_ticket({.status = "closed", .priority = 1, .closed_at = 1});
  // This and the next two test both kinds of deadline against 09:00: 08:00 and 08:59 are overdue,
  // 10:00 is not.
  add_ticket({.due = local(2025, 6, 4, 8)});
  add_ticket({.reply_due = local(2025, 6, 4, 8, 59)});
  add_ticket({.due = local(2025, 6, 4, 10)});
  // The longest wait: incoming mail after our last real reply (a draft does not count).
  const std::int64_t waiting = add_ticket({.status = "new", .subject = "Faktura", .client = client});
  add_message(waiting, kInbox, local(2025, 5, 30, 9));
  add_message(waiting, kSent, local(2025, 5, 31, 9), true);
  // The wait is dated from here. The reply of 31 May ended the earlier one, this is the first
  // incoming mail after it, and neither the second mail on 2 June nor the draft moves the date.
  add_message(waiting, kInbox, local(2025, 6, 1, 9));
  add_message(waiting, kInbox, local(2025, 6, 2, 9));
  add_message(waiting, kDrafts, local(2025, 6, 3, 9), true);
  // This ticket and the next have unanswered mail from 1 May, older than the expected one, but a
  // priority of 5 and a status of waiting keep them out of the longest wait.
  const std::int64_t unimportant = add_ticket({.priority = 5});
  add_message(unimportant, kInbox, local(2025, 5, 1));
  const std::int64_t waiting_status = add_ticket({.status = "waiting"});
  add_message(waiting_status, kInbox, local(2025, 5, 1));
  const std::int64_t answered = add_ticket({});
  add_message(answered, kInbox, local(2025, 5, 1));
  add_message(answered, kSent, local(2025, 5, 2), true);

  auto d = pass_at(local(2025, 6, 4, 9));
  ASSERT_TRUE(d);
  // The ticket with priority 2 and the one whose snooze ended on 3 June; the snoozed and the
  // closed one are left out.
  EXPECT_EQ(d->urgent, 2);
  EXPECT_EQ(d->overdue, 2);
  EXPECT_EQ(d->followup, 1);  // the answered ticket, waiting on the customer for a month
  ASSERT_TRUE(d->longest);
  EXPECT_EQ(*d->longest, (DigestLongest{waiting, "Anna", "Faktura", local(2025, 6, 1, 9)}));
  // The stored text must read back to the same digest, since the pending one is later served from
  // this setting.
  EXPECT_EQ(digest_parse(*setting("digest.pending")), d);
}

TEST_F(MorningDigest, NothingToSayLeavesNothingPending) {
  const std::int64_t t = add_ticket({});
  // Unanswered mail on a ticket that is not urgent, overdue or waiting on the customer: a longest
  // wait alone makes no digest.
  add_message(t, kInbox, local(2025, 6, 1));
  EXPECT_FALSE(pass_at(local(2025, 6, 4, 9)));
  // The day is still recorded, so later passes on the same day don't gather the figures again.
  EXPECT_EQ(setting("digest.last"), "2025-06-04");
  EXPECT_FALSE(setting("digest.pending"));
}

TEST_F(MorningDigest, NoticeTexts) {
  const std::int64_t now = local(2025, 6, 4, 9);
  // The numbers are urgent, overdue and followup. Days are counted by the calendar: from 1 June
  // 23:00 to 4 June 09:00 is 58 hours, yet the text says 3 days. The followup of 0 is not listed.
  Digest d{"2025-06-04", 3, 1, 0, DigestLongest{1, "Anna", "x", local(2025, 6, 1, 23)}};
  auto n = digest_notice(d, now);
  EXPECT_EQ(n.title, "Morning digest");
  EXPECT_EQ(n.body, "Urgent: 3 \u00B7 overdue: 1\nWaiting longest for a reply: Anna, for 3 days");
  // Figures of 0 are left out, an empty name stays empty, and a time slightly ahead of now reads
  // as today, not as a negative number of days.
  Digest only_followup{"2025-06-04", 0, 0, 1, DigestLongest{1, "", "x", now + 100}};
  EXPECT_EQ(digest_notice(only_followup, now).body, "Waiting on customer: 1\nWaiting longest for a reply: , since today");
  i18n::set_ui_language(i18n::kPolish);
  // Little more than nine hours before now, but on the previous date, so the text says yesterday.
  d.longest->since = local(2025, 6, 3, 23, 59);
  n = digest_notice(d, now);
  EXPECT_EQ(n.title, "Podsumowanie dnia");
  EXPECT_EQ(n.body, "Pilne: 3 \u00B7 po terminie: 1\nNajdłużej na odpowiedź czeka Anna od wczoraj");
  i18n::set_ui_language(i18n::kGerman);
  d.longest->since = local(2025, 5, 30, 9);
  n = digest_notice(d, now);
  EXPECT_EQ(n.title, "Morgenübersicht");
  EXPECT_EQ(n.body, "Dringend: 3 \u00B7 überfällig: 1\nAm längsten wartet auf Antwort: Anna, seit 5 Tagen");
  d.urgent = 0;
  d.overdue = 0;
  d.followup = 2;
  EXPECT_TRUE(digest_notice(d, now).body.starts_with("Wartet auf Kunden: 2\n"));
}

TEST_F(MorningDigest, PassAnnouncesAndShowsOnce) {
  add_ticket({.priority = 1});
  set_now(local(2025, 6, 4, 8));
  digest_pass(app_);
  // The second pass finds today's date in digest.last, so neither the event nor the notice is
  // repeated.
  digest_pass(app_);
  EXPECT_EQ(shell_.events, (std::vector<std::string>{"digest-changed"}));
  ASSERT_EQ(shell_.notes.shown.size(), 1u);
  EXPECT_EQ(shell_.notes.shown[0].first, "Morning digest");
  // The seeded ticket has no mail, so there is no second line about the longest wait.
  EXPECT_EQ(shell_.notes.shown[0].second, "Urgent: 1");

  auto pending = digest_pending(*store_);
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ((*pending)["urgent"], 1);
  ASSERT_TRUE(digest_dismiss(*store_).ok());
  EXPECT_EQ(*digest_pending(*store_), nullptr);
  // Dismissing empties the value and keeps the row; digest_pending answers null for it.
  EXPECT_EQ(setting("digest.pending"), "");

  // A locked profile list: the pass does nothing.
  set_now(local(2025, 6, 5, 8));
  app_.profiles->locked = true;
  digest_pass(app_);
  // Still the day before: a pass that is skipped must not record the day, or the digest would be
  // lost once the profile is unlocked.
  EXPECT_EQ(setting("digest.last"), "2025-06-04");
  app_.profiles->locked = false;
  digest_pass(app_);
  EXPECT_EQ(setting("digest.last"), "2025-06-05");
  // Yesterday's digest is not today's.
  set_now(local(2025, 6, 6, 7));
  EXPECT_EQ(*digest_pending(*store_), nullptr);
  // The row of 5 June is still stored. It is the date inside it that keeps digest_pending from
  // serving it on the 6th.
  EXPECT_TRUE(setting("digest.pending"));
}

TEST_F(MorningDigest, TaskWaitsNinetySecondsThenEveryMinute) {
  add_ticket({.priority = 1});
  // Ninety seconds before 08:00, so the task's first pass falls exactly on the time the digest is
  // due.
  set_now(local(2025, 6, 4, 7, 58, 30));
  // The task's pass runs on its own thread; its write is what the test waits for.
  auto wait_for_last = [&](std::string_view day) {
    // Polls in real time, up to 2000 times 5 ms or about 10 seconds, because the fake clock says
    // nothing about when the other thread has written.
    for (int i = 0; i < 2000; ++i) {
      if (setting("digest.last") == day) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  runtime::TaskHandle task = runtime::spawn([this](std::stop_token stop) { digest_task(app_, stop); });
  // The clock may be moved once the task is asleep on it. Advancing earlier would make the task
  // count its 90 s from the later time, and the steps below would no longer fit.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  clock_.advance(std::chrono::seconds(89));
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_FALSE(setting("digest.last"));
  clock_.advance(std::chrono::seconds(1));  // 08:00:00
  ASSERT_TRUE(wait_for_last("2025-06-04"));
  // The task is waiting again, so its pass has ended, notice included, and the list of notices can
  // be read.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(shell_.notes.shown.size(), 1u);

  // The next pass comes 60 s after the previous one ended.
  exec("DELETE FROM settings WHERE key = 'digest.last'");
  clock_.advance(std::chrono::seconds(59));
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_FALSE(setting("digest.last"));
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(wait_for_last("2025-06-04"));
  task.abort();
  // The task works on app_ and the shell, so its thread must have ended before the fixture is
  // destroyed.
  task.join();
}

TEST_F(MorningDigest, SettingsCommands) {
  auto s = digest_settings_get(*store_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(to_json(*s).dump(), "{\"enabled\":true,\"time\":\"08:00\"}");
  // The time is trimmed and its hour padded to two digits before it is stored.
  auto set = digest_settings_set(*store_, false, "  7:30 ");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(to_json(*set).dump(), "{\"enabled\":false,\"time\":\"07:30\"}");
  EXPECT_EQ(setting("digest.time"), "07:30");
  EXPECT_EQ(setting("digest.enabled"), "0");
  (void)store::store_take(*store_);
  // The store is already taken out, yet a bad time is still what gets reported: the time is
  // checked before the store. A good time below then meets the lock.
  for (const char* bad : {"7.30", "24:00", "07:30:00", "07:60", "", "ab:cd"}) {
    auto r = digest_settings_set(*store_, true, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), "Enter the time as HH:MM, e.g. 08:00.") << bad;
  }
  auto locked = digest_settings_set(*store_, true, "08:15");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().text(), "profile is locked");
}

TEST(ProfileIsCurrent, ActiveAndUnlockedOnly) {
  profiles::Registry registry;
  registry.active = "work";
  profiles::Profiles p("/nonexistent", nullptr, registry);
  // Being the active profile is not enough while the list is still locked, which is how it starts.
  EXPECT_FALSE(profiles::profile_is_current(p, "work"));
  p.locked = false;
  EXPECT_TRUE(profiles::profile_is_current(p, "work"));
  EXPECT_FALSE(profiles::profile_is_current(p, "home"));
}

}  // namespace
}  // namespace torvelle::reports::test
