/*
 * Tests the local-time, working-hours, reply-deadline and snooze-preset code mostly on pinned
 * zones and fixed instants, so results depend neither on the machine's zone nor on the real time.
 * Expected values are worked out by hand: utc() gives them without a zone, while warsaw() reads
 * the zone in force, so a test using it pins the zone first. UI language and the zone pin are
 * process-wide state that tests put back for the next one. The last group runs on the fixture's
 * database, where the fake clock decides whether a snooze is still active.
 */
#include "tickets/working_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "runtime/local_time.h"
#include "tickets/reply_clock.h"
#include "mail/snooze.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

// Pins a zone for one test and restores TZ-or-system afterwards.
class Zone {
 public:
  explicit Zone(const char* name) { EXPECT_TRUE(runtime::local_zone_override(name)) << name; }
  // The name pinned before is not remembered, so Zone objects do not nest: when an inner one ends,
  // the outer one's pin is gone as well.
  ~Zone() { runtime::local_zone_override(""); }
};

std::int64_t utc(int y, int mo, int d, int h, int mi = 0) { return civil_seconds(y, mo, d, h, mi); }

// Days since 1970-01-01, the day number that local_day_of returns and local_instant takes. The
// division is exact because the instant is midnight UTC.
std::int64_t day_of(int y, int mo, int d) { return utc(y, mo, d, 0) / 86400; }

// Days run from 1 for Monday to 7 for Sunday and times are minutes from midnight: 08:00 to 16:00,
// which makes 28800 seconds a day and 144000 a week. The trailing flag switches the hours on; with
// false, plain elapsed seconds count.
const WorkingTime kOffice{Hours{{1, 2, 3, 4, 5}, 480, 960}, true};

TEST(LocalTime, ZoneComesFromTzUnlessPinned) {
  const char* old = std::getenv("TZ");
  // Copied at once because setenv may invalidate the pointer getenv returned. Afterwards the
  // pointer serves just to tell an unset TZ from an empty one.
  std::string saved = old ? old : "";
  setenv("TZ", ":Europe/Warsaw", 1);
  EXPECT_EQ(runtime::local_day_of(utc(2025, 6, 1, 22, 30)), day_of(2025, 6, 2));  // 00:30 CEST
  setenv("TZ", "UTC", 1);
  // The same instant must give another day once TZ changes, so a zone cached from the first call
  // would fail here.
  EXPECT_EQ(runtime::local_day_of(utc(2025, 6, 1, 22, 30)), day_of(2025, 6, 1));
  {
    // TZ still says UTC, so this shows the pin winning: 16:00 UTC is 01:00 the next day in Tokyo.
    Zone z("Asia/Tokyo");
    EXPECT_EQ(runtime::local_day_of(utc(2025, 6, 1, 16, 0)), day_of(2025, 6, 2));
  }
  EXPECT_FALSE(runtime::local_zone_override("Nowhere/Atlantis"));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(LocalTime, GapsMoveLaterAndOverlapsTakeTheEarlierInstant) {
  struct Case {
    const char* zone;
    int y, mo, d;
    // Wall-clock minutes from local midnight, not elapsed ones: 180 is 03:00 even on a day that
    // skips an hour.
    int minutes;
    std::int64_t by_local_instant;       // UTC instant
    std::int64_t by_local_hour_instant;  // for whole hours only; 0 = skip
  };
  const Case cases[] = {
      // Warsaw spring forward 02:00 -> 03:00: 02:00 and 02:30 do not exist.
      {"Europe/Warsaw", 2025, 3, 30, 120, utc(2025, 3, 30, 1), utc(2025, 3, 30, 1)},
      {"Europe/Warsaw", 2025, 3, 30, 150, utc(2025, 3, 30, 1, 30), 0},
      {"Europe/Warsaw", 2025, 3, 30, 180, utc(2025, 3, 30, 1), utc(2025, 3, 30, 1)},
      // Warsaw fall back 03:00 -> 02:00: 02:00 and 02:30 exist twice, the CEST one is earlier.
      {"Europe/Warsaw", 2025, 10, 26, 120, utc(2025, 10, 26, 0), utc(2025, 10, 26, 0)},
      {"Europe/Warsaw", 2025, 10, 26, 150, utc(2025, 10, 26, 0, 30), 0},
      {"Europe/Warsaw", 2025, 10, 26, 240, utc(2025, 10, 26, 3), utc(2025, 10, 26, 3)},
      // Lord Howe moves from 02:00 to 02:30 (+10:30 to +11:00): an hour later is 03:00, the
      // first quarter hour that exists is 02:30.
      {"Australia/Lord_Howe", 2025, 10, 5, 120, utc(2025, 10, 4, 16), utc(2025, 10, 4, 15, 30)},
      // Santiago skips midnight (00:00 -> 01:00, -04:00 to -03:00).
      {"America/Santiago", 2025, 9, 7, 0, utc(2025, 9, 7, 4), utc(2025, 9, 7, 4)},
  };
  for (const auto& c : cases) {
    // Pinned per row, before the calls that read it. The table itself is built with utc(), so no
    // zone has to be in force for it.
    Zone z(c.zone);
    const auto day = day_of(c.y, c.mo, c.d);
    // A time inside a gap is moved one hour on the wall clock: Warsaw's 02:30 becomes 03:30 CEST,
    // which is 01:30 UTC.
    EXPECT_EQ(runtime::local_instant(day, c.minutes), c.by_local_instant) << c.zone << " " << c.minutes;
    if (c.by_local_hour_instant != 0) {
      // The division loses nothing, as rows with a part hour carry 0 and are skipped.
      EXPECT_EQ(runtime::local_hour_instant(day, c.minutes / 60), c.by_local_hour_instant) << c.zone << " " << c.minutes;
    }
  }
}

TEST(WorkingTime, SundayHoursOnTheChangeDays) {
  Zone z("Europe/Warsaw");
  // Sunday 02:00 to 04:00, chosen to lie across both changes. In spring 02:00 resolves to 03:00
  // CEST, leaving one hour; in autumn it is the first 02:00, at 00:00 UTC, and 04:00 CET is 03:00
  // UTC, which makes three.
  const WorkingTime sunday{Hours{{7}, 120, 240}, true};
  EXPECT_EQ(working_seconds_between(sunday, utc(2025, 3, 29, 12), utc(2025, 3, 31, 0)), 3600);
  EXPECT_EQ(working_seconds_between(sunday, utc(2025, 10, 25, 12), utc(2025, 10, 27, 0)), 10800);
  // The same hours a week later count two hours.
  EXPECT_EQ(working_seconds_between(sunday, utc(2025, 4, 5, 12), utc(2025, 4, 7, 0)), 7200);
  // Santiago's Sunday from midnight: the day starts at 01:00.
  Zone s("America/Santiago");
  const WorkingTime midnight{Hours{{7}, 0, 120}, true};
  EXPECT_EQ(working_seconds_between(midnight, utc(2025, 9, 6, 12), utc(2025, 9, 8, 12)), 3600);
}

TEST(WorkingTime, FridayToMondayOverBothChangeWeekends) {
  // Needed before the calls to warsaw() below, which convert in the zone now in force.
  Zone z("Europe/Warsaw");
  struct Case {
    int fri_mo, fri_d, mon_mo, mon_d;
  } cases[] = {{3, 28, 3, 31}, {10, 24, 10, 27}, {6, 6, 6, 9}};
  for (const auto& c : cases) {
    const auto fri15 = warsaw(2025, c.fri_mo, c.fri_d, 15);
    const auto mon9 = warsaw(2025, c.mon_mo, c.mon_d, 9);
    // One hour on Friday and one on Monday, although the real time between them is 65, 67 and 66
    // hours in the three rows.
    EXPECT_EQ(working_seconds_between(kOffice, fri15, mon9), 7200) << c.fri_mo << "/" << c.fri_d;
    EXPECT_EQ(add_working_seconds(kOffice, fri15, 7200), mon9);
    // An amount that uses up the day exactly ends at Friday's close, not at Monday's opening,
    // which is the same point in working time.
    EXPECT_EQ(add_working_seconds(kOffice, fri15, 3600), warsaw(2025, c.fri_mo, c.fri_d, 16));
    // Before the day counts from its start, after its end from the next working day.
    EXPECT_EQ(working_seconds_between(kOffice, warsaw(2025, c.mon_mo, c.mon_d, 6), mon9), 3600);
    EXPECT_EQ(add_working_seconds(kOffice, warsaw(2025, c.fri_mo, c.fri_d, 18), 60),
              warsaw(2025, c.mon_mo, c.mon_d, 8, 1));
  }
}

TEST(WorkingTime, LongSpansSkipWholeWeeks) {
  Zone z("Europe/Warsaw");
  // 30 days from a Monday: four weeks and two more days, or across the spring change.
  EXPECT_EQ(working_seconds_between(kOffice, warsaw(2025, 6, 2, 0), warsaw(2025, 7, 2, 0)), 4 * 144000 + 2 * 28800);
  // 17 March is a Monday too; the lost hour falls on a Sunday night, outside office hours, so the
  // sum matches the line above.
  EXPECT_EQ(working_seconds_between(kOffice, warsaw(2025, 3, 17, 0), warsaw(2025, 4, 16, 0)), 4 * 144000 + 2 * 28800);
  const auto start = warsaw(2025, 6, 2, 8);
  // Three full weeks end on the third Friday at 16:00. Skipping whole weeks without care for a
  // zero remainder would give Monday 23 June at 08:00 instead.
  EXPECT_EQ(add_working_seconds(kOffice, start, 3 * 144000), warsaw(2025, 6, 20, 16));
  EXPECT_EQ(add_working_seconds(kOffice, start, 10 * 144000 + 28800), warsaw(2025, 8, 11, 16));
  const WorkingTime off{Hours{}, false};
  EXPECT_EQ(working_seconds_between(off, 100, 5000), 4900);
  EXPECT_EQ(add_working_seconds(off, 100, 5000), 5100);
  // Adding nothing returns the start unchanged, even outside working hours; it does not move on to
  // the next opening.
  EXPECT_EQ(add_working_seconds(kOffice, 100, 0), 100);
  // An end before the start counts as zero, never as a negative span.
  EXPECT_EQ(working_seconds_between(kOffice, 500, 100), 0);
}

TEST(WorkingHours, ChecksAndNormalises) {
  // The error texts compared below are translated, so the language must be set first; it goes back
  // to Polish at the end.
  i18n::set_ui_language(i18n::kEnglish);
  auto ok = work_hours_check(Hours{{7, 3, 3, 9, 0}, 480, 960});
  ASSERT_TRUE(ok.ok());
  // Days outside 1 to 7 are dropped, the rest sorted and made unique. If none is left, as with 0
  // and 8 below, the check fails.
  EXPECT_EQ(ok->days, (std::vector<std::uint8_t>{3, 7}));
  EXPECT_EQ(work_hours_check(Hours{{0, 8}, 480, 960}).error().text(), "Choose at least one working day.");
  const std::string start_before_end = "Working hours: the start must be before the end.";
  EXPECT_EQ(work_hours_check(Hours{{1}, 960, 960}).error().text(), start_before_end);
  // This many minutes times 60 does not fit in 64 bits, so the range has to be checked before any
  // conversion to seconds.
  EXPECT_EQ(work_hours_check(Hours{{1}, -9000000000000000000, 960}).error().text(), start_before_end);
  EXPECT_EQ(work_hours_check(Hours{{1}, -1, 960}).error().text(), start_before_end);
  // Limits outside 0 to 1440 get the same message as a reversed pair. 1440 itself is valid and
  // means the end of the day.
  EXPECT_EQ(work_hours_check(Hours{{1}, 1439, 1441}).error().text(), start_before_end);
  EXPECT_TRUE(work_hours_check(Hours{{1}, 0, 1440}).ok());
  EXPECT_TRUE(work_hours_check(Hours{{1}, 1439, 1440}).ok());

  const std::string times = "Response times must be positive and at most a year.";
  // Keys "0" to "5" pass and "6" does not; "12" shows that the whole key is compared, not its
  // first character. Values are minutes, up to 365 * 1440 = 525600.
  EXPECT_EQ(sla_times_check({{"6", 5}}).error().text(), times);
  EXPECT_EQ(sla_times_check({{"1", 0}}).error().text(), times);
  EXPECT_EQ(sla_times_check({{"1", 525601}}).error().text(), times);
  EXPECT_EQ(sla_times_check({{"12", 5}}).error().text(), times);
  EXPECT_TRUE(sla_times_check({{"0", 1}, {"5", 525600}}).ok());
  EXPECT_TRUE(sla_times_check({}).ok());
  i18n::set_ui_language(i18n::kPolish);
}

TEST(WorkingHours, DamagedStoredHoursReadAsTheOfficeWeek) {
  // One bad part discards the whole text: there is no mix of stored and default values. That
  // covers a repeated key, and day 300, which does not fit the 8-bit day type.
  const Hours office{};
  for (const char* text : {"{}", R"({"days":[],"from":480,"to":960})", "nie json", R"({"days":[1],"from":480})",
                           R"({"days":[1],"from":480,"to":960,"to":970})", R"({"days":[300],"from":1,"to":2})",
                           R"({"days":[1],"from":-5,"to":960})", "[[1],480]"})
    EXPECT_EQ(parse_work_hours(text), office) << text;
  // Surrounding spaces and unknown keys are tolerated, and days come back sorted and unique. The
  // array form below is read by position and needs all three values.
  EXPECT_EQ(parse_work_hours(R"( {"days":[6,6,1],"from":0,"to":60,"x":1} )"), (Hours{{1, 6}, 0, 60}));
  EXPECT_EQ(parse_work_hours("[[2],60,120]"), (Hours{{2}, 60, 120}));
  EXPECT_TRUE(parse_sla_times(R"({"1":1.5})").empty());
  EXPECT_TRUE(parse_sla_times("[1]").empty());
  // Parsing keeps the key "x"; which keys are allowed is a matter for sla_times_check.
  EXPECT_EQ(parse_sla_times(R"({"1":60,"x":5})"), (SlaTimes{{"1", 60}, {"x", 5}}));
}

TEST(DeadlineState, LevelsAtTheQuarterAndWhilePaused) {
  Zone z("Europe/Warsaw");
  const auto start = warsaw(2025, 6, 2, 8);  // Monday
  // Four working hours, so a Monday 08:00 start is due at 12:00 and the warning begins below 3600
  // seconds left.
  const std::int64_t total = 14400;
  const ReplyClock running{std::nullopt, std::nullopt, start, total, 0};
  const auto due = warsaw(2025, 6, 2, 12);
  struct Case {
    std::int64_t at;
    DeadlineState want;
  } cases[] = {
      {start + 10800, {due, 3600, DeadlineLevel::Ok}},    // left = total / 4
      {start + 10801, {due, 3599, DeadlineLevel::Warn}},  // one second less
      {due, {due, 0, DeadlineLevel::Over}},               // nothing left
      {warsaw(2025, 6, 3, 9), {due, -18000, DeadlineLevel::Over}},
  };
  // Lateness is counted in working time as well: from Monday 12:00 to Tuesday 09:00 is four hours
  // plus one, hence -18000.
  for (const auto& c : cases) EXPECT_EQ(reply_deadline_state(kOffice, running, c.at), c.want) << c.at;

  // Waiting on the customer three hours in: one hour kept, no due instant.
  ReplyClock waiting{warsaw(2025, 6, 2, 11), std::nullopt, start, total, 0};
  EXPECT_EQ(reply_deadline_state(kOffice, waiting, warsaw(2025, 6, 2, 15)),
            (DeadlineState{std::nullopt, 3600, DeadlineLevel::Paused}));
  // Snoozed until 13:00: the due instant already holds the two paused hours.
  ReplyClock snoozed = waiting;
  snoozed.resume_at = warsaw(2025, 6, 2, 13);
  // Resuming at 13:00 with 3600 seconds left gives 14:00. The level stays Paused until the snooze
  // ends.
  EXPECT_EQ(reply_deadline_state(kOffice, snoozed, warsaw(2025, 6, 2, 12)),
            (DeadlineState{warsaw(2025, 6, 2, 14), 3600, DeadlineLevel::Paused}));
  // From the snooze's end the clock runs again with the pause credited.
  EXPECT_EQ(reply_deadline_state(kOffice, snoozed, warsaw(2025, 6, 2, 13)),
            (DeadlineState{warsaw(2025, 6, 2, 14), 3600, DeadlineLevel::Ok}));
  EXPECT_EQ(reply_deadline_state(kOffice, snoozed, warsaw(2025, 6, 2, 13, 30)),
            (DeadlineState{warsaw(2025, 6, 2, 14), 1800, DeadlineLevel::Warn}));
  // Paused with nothing left is over.
  ReplyClock late{warsaw(2025, 6, 2, 13), std::nullopt, start, total, 0};
  // The clock stopped five working hours after the start, one more than allowed, so Over takes
  // precedence over Paused.
  EXPECT_EQ(reply_deadline_state(kOffice, late, warsaw(2025, 6, 2, 15)).level, DeadlineLevel::Over);
  // A reply at the due instant still meets the deadline, although the level at that same second is
  // already Over.
  EXPECT_TRUE(reply_met_at(kOffice, running, due));
  EXPECT_FALSE(reply_met_at(kOffice, running, due + 1));
  EXPECT_EQ(deadline_level_name(DeadlineLevel::Paused), "paused");
}

TEST(StoredClock, ResumesAtTheSnoozeOrWherePausedUnlessWaiting) {
  // No clock comes back when the third argument is empty or, in the next case, when the fourth is
  // 0.
  EXPECT_FALSE(stored_reply_clock("open", std::nullopt, std::nullopt, 100, 0, std::nullopt));
  EXPECT_FALSE(stored_reply_clock("open", std::nullopt, 5, 0, 0, std::nullopt));
  auto w = stored_reply_clock("waiting", 900, 5, 100, 7, 50);
  ASSERT_TRUE(w);
  // The snooze instant 900 is ignored while the status is "waiting", so the clock has no time to
  // resume at.
  EXPECT_FALSE(w->resume_at);
  EXPECT_EQ(w->paused, 7);
  EXPECT_EQ(stored_reply_clock("open", 900, 5, 100, 0, 50)->resume_at, 900);
  // Without a snooze it resumes at 50, the instant it stopped, so the pause has no length.
  EXPECT_EQ(stored_reply_clock("open", std::nullopt, 5, 100, 0, 50)->resume_at, 50);
}

TEST(SnoozePresets, OnTheChangeDaysAndAtTheMinuteEdges) {
  // The table below calls warsaw(), so the pin must come before it.
  Zone z("Europe/Warsaw");
  struct Case {
    const char* name;
    mail::SnoozePreset kind;
    std::int64_t now;
    bool available;
    std::int64_t until;
  } cases[] = {
      {"later 14:00:30", mail::SnoozePreset::Later, warsaw(2025, 6, 4, 14, 0, 30), true, warsaw(2025, 6, 4, 17, 1)},
      {"later 14:00:00", mail::SnoozePreset::Later, warsaw(2025, 6, 4, 14), true, warsaw(2025, 6, 4, 17)},
      // Three real hours across the gap: 01:00:30 CET + 3 h is 05:01 CEST.
      {"later spring", mail::SnoozePreset::Later, warsaw(2025, 3, 30, 1, 0, 30), true, warsaw(2025, 3, 30, 5, 1)},
      {"later autumn", mail::SnoozePreset::Later, warsaw(2025, 10, 26, 1), true, warsaw(2025, 10, 26, 3)},
      {"evening 17:29", mail::SnoozePreset::Evening, warsaw(2025, 3, 30, 17, 29), true, warsaw(2025, 3, 30, 18)},
      {"evening 17:30", mail::SnoozePreset::Evening, warsaw(2025, 3, 30, 17, 30), true, warsaw(2025, 3, 30, 18)},
      {"evening 17:31", mail::SnoozePreset::Evening, warsaw(2025, 10, 26, 17, 31), false, warsaw(2025, 10, 26, 18)},
      {"evening 19:00", mail::SnoozePreset::Evening, warsaw(2025, 10, 26, 19), false, warsaw(2025, 10, 26, 18)},
      {"tomorrow into spring", mail::SnoozePreset::Tomorrow, warsaw(2025, 3, 29, 23, 59), true, warsaw(2025, 3, 30, 9)},
      {"tomorrow into autumn", mail::SnoozePreset::Tomorrow, warsaw(2025, 10, 25, 0, 0), true, warsaw(2025, 10, 26, 9)},
      {"tomorrow year end", mail::SnoozePreset::Tomorrow, warsaw(2025, 12, 31, 23), true, warsaw(2026, 1, 1, 9)},
      {"tomorrow month end", mail::SnoozePreset::Tomorrow, warsaw(2025, 2, 28, 8), true, warsaw(2025, 3, 1, 9)},
      {"monday from sunday", mail::SnoozePreset::Monday, warsaw(2025, 3, 30, 12), true, warsaw(2025, 3, 31, 9)},
      {"monday from monday", mail::SnoozePreset::Monday, warsaw(2025, 10, 27, 8), true, warsaw(2025, 11, 3, 9)},
      {"monday from saturday", mail::SnoozePreset::Monday, warsaw(2025, 10, 25, 23, 30), true, warsaw(2025, 10, 27, 9)},
  };
  for (const auto& c : cases) {
    // Later adds three real hours and rounds up to a full minute. Evening is 18:00 the same day,
    // offered up to 17:30 inclusive. Tomorrow and Monday mean 09:00 on a local calendar day, and
    // from a Monday the next week's is taken even before 09:00.
    auto r = mail::snooze_until_preset(c.kind, c.now);
    EXPECT_EQ(r.available, c.available) << c.name;
    // Checked for unavailable presets too: the instant is still filled in, even when it has
    // already passed.
    EXPECT_EQ(r.until, c.until) << c.name;
  }
  // Seven calendar days on at 09:00, not 7 * 86400 seconds, with the spring change in between.
  EXPECT_EQ(mail::snooze_week_instant(warsaw(2025, 3, 25, 12)), warsaw(2025, 4, 1, 9));
}

TEST(SnoozePresets, LabelsFallBackToTheWeek) {
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(mail::snooze_preset_label("later"), "in 3 hours");
  EXPECT_EQ(mail::snooze_preset_label("evening"), "this evening");
  EXPECT_EQ(mail::snooze_preset_label("tomorrow"), "tomorrow morning");
  EXPECT_EQ(mail::snooze_preset_label("monday"), "on Monday");
  // Matching is case-sensitive, so "Monday" gets the fallback text.
  for (const char* k : {"week", "", "Monday", "x"}) EXPECT_EQ(mail::snooze_preset_label(k), "in a week") << k;
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(mail::snooze_preset_label("week"), "za tydzień");
}

class SnoozeFilter : public TicketsDb {
 protected:
  std::int64_t unread() {
    // Built anew for each count because its text depends on the stored snoozes. It refers to
    // columns through the alias m, which the query has to keep.
    auto cond = mail::mail_snooze_filter_sql(conn_);
    EXPECT_TRUE(cond.ok());
    return count(("SELECT count(*) FROM messages m WHERE " + *cond).c_str());
  }
};

TEST_F(SnoozeFilter, SnoozedMailLeavesTheUnreadCountUntilItIsTrashed) {
  const auto id = add_message(std::nullopt, kInbox, 100);
  add_message(std::nullopt, kInbox, 100);
  // Snoozes are tied to mail by Message-ID, so just this one of the two messages can be hidden by
  // the '<a@x>' row.
  exec("UPDATE messages SET message_id = '<a@x>' WHERE id = " + std::to_string(id));
  EXPECT_EQ(*mail::mail_snooze_filter_sql(conn_), "m.seen = 0");
  // A row without an end time does not count as an active snooze, so the condition stays in its
  // short form.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<b@x>', NULL)");
  EXPECT_EQ(*mail::mail_snooze_filter_sql(conn_), "m.seen = 0");
  EXPECT_EQ(unread(), 2);
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<a@x>', " +
       std::to_string(clock_.unix_seconds() + 60) + ")");
  EXPECT_EQ(unread(), 1);
  // Folder 4 is the trash. The snooze is still active, yet the message counts again.
  exec("UPDATE messages SET folder_id = 4 WHERE id = " + std::to_string(id));
  EXPECT_EQ(unread(), 2);
  // Back to the inbox before time moves on, so that the last count is due to the snooze running
  // out and not to the trash rule.
  exec("UPDATE messages SET folder_id = 1 WHERE id = " + std::to_string(id));
  clock_.advance(std::chrono::seconds(61));
  EXPECT_EQ(unread(), 2);
}

}  // namespace
}  // namespace torvelle::tickets::test
