/*
 * Checks snoozed mail and tickets: setting and clearing a snooze, the reminder when its time
 * comes, acknowledging it, and the clean-up of old rows. Commands write the snooze, and a waker
 * pass finds what is due, marks it with the time it reminded of, passes the reminders to a show
 * callback and announces the change. The fixture replaces that callback with a recorder and moves
 * a manual clock, so a pass runs at an exact second without waiting. The last test runs the real
 * waker as a task.
 */
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "runtime/task.h"
#include "tickets/reply_clock.h"
#include "tickets/snooze_commands.h"
#include "tickets/snooze_waker.h"
#include "tickets/ticket_patch.h"

namespace torvelle::tickets::test {
namespace {

// One call of the waker's show callback. The list of items can be empty, so the number of calls
// and the number of reminders are checked separately.
struct Shown {
  std::string profile;
  std::vector<notify::NotifyItem> items;
};

// Holds the waker's state between passes, as the clean-up time must carry over from one pass to
// the next. The callback captures the fixture, which owns the waker and so outlives it.
class Snoozes : public CommandsDb {
 protected:
  Snoozes() {
    waker_.show = [this](std::string_view profile, const std::vector<notify::NotifyItem>& items) {
      shown_.push_back({std::string(profile), items});
    };
    waker_.last_cleanup = clock_.unix_seconds();  // clean-up tested on its own
  }
  // Writes the message row directly, with no sync involved, and returns its id. The msgid is
  // stored as given, so tests can use empty or malformed ones and give two copies the same one.
  std::int64_t mail(std::string_view msgid, std::int64_t folder = kInbox, std::string_view from_name = "Jan",
                    std::string_view subject = "Awaria") {
    auto r = store::execute(conn_,
                            "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                            "date, preview, body_text, body_html) VALUES (?1, ?2, ?3, ?4, ?5, 'jan@klient.example', '', "
                            "0, '', '', '')",
                            folder, next_uid_++, msgid, subject, from_name);
    EXPECT_TRUE(r.ok());
    return conn_.last_insert_rowid();
  }
  // No time becomes a JSON null, which clears the snooze. The command as a whole must succeed, but
  // single entries of the returned text may still report a failure.
  std::string snooze(const std::vector<std::int64_t>& ids, std::optional<std::int64_t> until) {
    Json a = Json::object();
    a["messageIds"] = ids;
    a["until"] = until ? Json(*until) : Json(nullptr);
    return ok("messages_snooze", a.dump()).dump();
  }
  // One "msgid/until/notified/updated_at" group per row, in id order. The outer coalesce turns an
  // empty table into an empty text, since group_concat over no rows gives NULL.
  std::string rows() {
    return text("SELECT coalesce(group_concat(msgid || '/' || coalesce(until, 'null') || '/' || coalesce(notified, "
                "'null') || '/' || updated_at, ' '), '') FROM (SELECT * FROM mail_snoozes ORDER BY id)");
  }
  void pass() { snooze_wake_pass(app_, waker_); }
  // Flattens the reminders of all calls so far, so earlier passes of the same test are included.
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& s : shown_) {
      for (const auto& i : s.items) out.push_back(i.title + " | " + i.body);
    }
    return out;
  }

  SnoozeWaker waker_;
  std::vector<Shown> shown_;
};

TEST_F(Snoozes, TheTimeMustLieAheadAndBeforeTheYear10000) {
  const auto m = mail("a@x");
  const auto now = clock_.unix_seconds();
  // The present second is refused as well, so the time must be later than now. The upper limit
  // itself is accepted, as the snooze after the loop shows.
  for (std::int64_t until : {now, now - 1, kSnoozeMax + 1}) {
    SCOPED_TRACE(until);
    EXPECT_EQ(fails("messages_snooze", R"({"messageIds":[)" + std::to_string(m) + R"(],"until":)" +
                                           std::to_string(until) + "}"),
              "Wybierz czas w przyszłości.");
  }
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(mail_changed(), 0u);
  snooze({m}, kSnoozeMax);
  EXPECT_EQ(rows(), "a@x/" + std::to_string(kSnoozeMax) + "/null/" + std::to_string(now));
}

// A snooze is stored under the Message-ID, so a message without a usable one cannot be snoozed.
// Blank ids, ids with control characters and ids over 600 characters are refused one by one, while
// the other entries of the call go through.
TEST_F(Snoozes, EachMessageAnswersForItselfAndAMissingMessageIdFailsAlone) {
  const auto good = mail("a@x");
  const auto none = mail("");
  const auto blank = mail("   ");
  const auto tab = mail("a\tb@x");
  // These two bytes are U+0085 in UTF-8, a control character outside ASCII. A check for bytes
  // below 32 alone would let it pass.
  const auto c1 = mail("a\xC2\x85@x");
  const auto longest = mail(std::string(600, 'x'));
  const auto too_long = mail(std::string(601, 'x'));
  const std::string no_id = "Tej wiadomości nie da się odłożyć: nie ma identyfikatora Message-ID.";
  const auto until = clock_.unix_seconds() + 3600;
  const Json answer = Json::parse(snooze({good, none, blank, tab, c1, longest, too_long, 999}, until));
  std::vector<std::string> got;
  for (const auto& e : answer) {
    got.push_back(std::to_string(e["messageId"].get<std::int64_t>()) + " " + (e["ok"].get<bool>() ? "ok" : "fail") +
                  " " + (e["error"].is_null() ? "null" : e["error"].get<std::string>()));
  }
  const auto s = [](std::int64_t id) { return std::to_string(id); };
  // The answers come in the order of the request, and the unknown id 999 gets its own message
  // without stopping the call.
  EXPECT_EQ(got, (std::vector<std::string>{s(good) + " ok null", s(none) + " fail " + no_id, s(blank) + " fail " + no_id,
                                           s(tab) + " fail " + no_id, s(c1) + " fail " + no_id, s(longest) + " ok null",
                                           s(too_long) + " fail " + no_id, "999 fail nie ma takiej wiadomości"}));
  EXPECT_EQ(answer[0].dump(), R"({"messageId":)" + s(good) + R"(,"ok":true,"error":null})");
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes"), 2);
  // One event for the whole call, however many entries it had. An empty list raises one as well,
  // which the last check counts.
  EXPECT_EQ(mail_changed(), 1u);
  EXPECT_EQ(ok("messages_snooze", R"({"messageIds":[]})").dump(), "[]");
  EXPECT_EQ(mail_changed(), 2u);
}

TEST_F(Snoozes, OneRowPerMessageIdReArmedBySnoozingAgainAndClearedInPlace) {
  const auto m = mail("a@x");
  // The copy in the trash has the same Message-ID, so snoozing either of them works on the same
  // row.
  const auto copy = mail("a@x", kTrash);
  const auto t0 = clock_.unix_seconds();
  snooze({copy}, t0 + 60);
  clock_.advance(std::chrono::seconds(60));
  pass();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].profile, "default");
  ASSERT_EQ(shown_[0].items.size(), 1u);
  EXPECT_EQ(shown_[0].items[0].message, m) << "the reminder carries the copy with the smaller id";
  EXPECT_EQ(shown_[0].items[0].importance, 1);
  EXPECT_EQ(bodies(), std::vector<std::string>{"Przypomnienie | Jan: Awaria"});
  pass();
  EXPECT_EQ(shown_.size(), 1u) << "one reminder per snooze time";

  snooze({m}, t0 + 600);
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes"), 1);
  // Snoozing again sets the new time and empties the mark in the same row. The empty mark is what
  // lets the next pass remind again.
  EXPECT_EQ(rows(), "a@x/" + std::to_string(t0 + 600) + "/null/" + std::to_string(t0 + 60));
  clock_.advance(std::chrono::seconds(540));
  pass();
  EXPECT_EQ(shown_.size(), 2u) << "a new time reminds again";

  snooze({m}, std::nullopt);
  // Clearing keeps the row and renews updated_at, from which the clean-up later counts its thirty
  // days.
  EXPECT_EQ(rows(), "a@x/null/null/" + std::to_string(t0 + 600));
  const auto never = mail("b@x");
  // Clearing a message that was never snoozed also leaves a row, with no time in it.
  snooze({never}, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes WHERE msgid = 'b@x' AND until IS NULL"), 1);
}

TEST_F(Snoozes, AcknowledgingClearsOnlyASnoozeWhoseTimeHasCome) {
  const auto m = mail("a@x");
  const auto t0 = clock_.unix_seconds();
  snooze({m}, t0 + 60);
  const std::size_t events = mail_changed();
  // The time is still ahead, so the answer is false, and neither this call nor the one for an
  // unknown id raises an event.
  EXPECT_EQ(ok("message_snooze_ack", R"({"messageId":)" + std::to_string(m) + "}"), Json(false));
  EXPECT_EQ(ok("message_snooze_ack", R"({"messageId":999})"), Json(false));
  EXPECT_EQ(mail_changed(), events);
  clock_.advance(std::chrono::seconds(60));
  pass();
  EXPECT_EQ(ok("message_snooze_ack", R"({"messageId":)" + std::to_string(m) + "}"), Json(true));
  // Acknowledging empties the time but keeps the mark, unlike clearing through messages_snooze,
  // which empties both.
  EXPECT_EQ(rows(), "a@x/null/" + std::to_string(t0 + 60) + "/" + std::to_string(t0 + 60));
  // One event comes from the waker pass and one from the acknowledgement.
  EXPECT_EQ(mail_changed(), events + 2);

  const auto t = add_ticket("open");
  exec("UPDATE tickets SET snoozed_until = " + std::to_string(t0 + 600) + " WHERE id = " + std::to_string(t));
  EXPECT_EQ(ok("ticket_snooze_ack", R"({"ticketId":)" + std::to_string(t) + "}"), Json(false));
  // 60 + 540 puts the clock exactly on the snooze time, which already counts as come.
  clock_.advance(std::chrono::seconds(540));
  EXPECT_EQ(ok("ticket_snooze_ack", R"({"ticketId":)" + std::to_string(t) + "}"), Json(true));
  EXPECT_EQ(opt_int("SELECT snoozed_until FROM tickets WHERE id = " + std::to_string(t)), std::nullopt);
  auto taken = store::store_take(*store_);
  EXPECT_EQ(fails("ticket_snooze_ack", R"({"ticketId":1})"), "profil jest zablokowany");
}

TEST_F(Snoozes, TicketsRemindOncePerTimeAndNeverWhenClosed) {
  exec("INSERT INTO companies (id, name, created_at, updated_at) VALUES (1, 'Kowalski', 0, 0)");
  const auto ten = warsaw(2025, 6, 2, 10);
  const auto eleven = warsaw(2025, 6, 2, 11);
  clock_.set_unix_seconds(ten - 60);
  const auto t = add_ticket("open");
  const auto named = add_ticket("waiting");
  exec("UPDATE tickets SET company_id = 1, subject = '' WHERE id = " + std::to_string(named));
  const auto closed = add_ticket("closed");
  // There is no WHERE, so the closed ticket gets the same time and could be reminded of if its
  // status were not checked.
  exec("UPDATE tickets SET snoozed_until = " + std::to_string(ten));
  pass();
  EXPECT_TRUE(shown_.empty()) << "not before 10:00";
  clock_.set_unix_seconds(ten + 5);
  pass();
  // Both reminders come from one pass. A ticket with a company shows its name before the subject,
  // and an empty subject is replaced by a placeholder.
  EXPECT_EQ(bodies(), (std::vector<std::string>{"Przypomnienie o zgłoszeniu | #" + std::to_string(t) + " Temat",
                                                "Przypomnienie o zgłoszeniu | #" + std::to_string(named) +
                                                    " Kowalski: (bez tematu)"}));
  // A ticket reminder carries no message id, which is how the mixed list in a later test tells
  // mail from tickets.
  EXPECT_FALSE(shown_[0].items[0].message);
  pass();
  EXPECT_EQ(shown_.size(), 1u);
  // The closed ticket is not marked either, so the pass leaves it out altogether.
  EXPECT_EQ(opt_int("SELECT snooze_notified FROM tickets WHERE id = " + std::to_string(closed)), std::nullopt);

  exec("UPDATE tickets SET snoozed_until = " + std::to_string(eleven) + " WHERE id = " + std::to_string(t));
  clock_.set_unix_seconds(eleven);
  pass();
  ASSERT_EQ(shown_.size(), 2u);
  // Only the first ticket got a new time. The other one still has its mark for 10:00 and stays
  // quiet.
  EXPECT_EQ(shown_[1].items.size(), 1u);
}

TEST_F(Snoozes, TheOffLevelStillMarksAndAnnouncesAndFiveRemindersGoInOneCall) {
  const auto t0 = clock_.unix_seconds();
  // Three messages and two tickets fall due at different seconds; the clock then moves 30 seconds,
  // past both times.
  for (int i = 0; i < 3; ++i) snooze({mail("m" + std::to_string(i) + "@x")}, t0 + 10);
  for (int i = 0; i < 2; ++i) {
    const auto t = add_ticket("open");
    exec("UPDATE tickets SET snoozed_until = " + std::to_string(t0 + 20) + " WHERE id = " + std::to_string(t));
  }
  exec("INSERT INTO settings (key, value) VALUES ('notify.level', 'off')");
  clock_.advance(std::chrono::seconds(30));
  const std::size_t events = mail_changed();
  pass();
  ASSERT_EQ(shown_.size(), 1u);
  // With notifications off the callback is still called, with an empty list. The marks are written
  // too, so turning notifications on later does not bring up old reminders.
  EXPECT_TRUE(shown_[0].items.empty());
  EXPECT_EQ(mail_changed(), events + 1);
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes WHERE notified = until"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE snooze_notified = snoozed_until"), 2);

  // Re-armed, with a level that lets them through: the five go out together, mail first.
  exec("UPDATE mail_snoozes SET notified = NULL; UPDATE tickets SET snooze_notified = NULL;"
       "UPDATE settings SET value = 'bogus' WHERE key = 'notify.level'");
  // The level is now an unknown word, and reminders go through as if notifications were on.
  pass();
  ASSERT_EQ(shown_.size(), 2u);
  ASSERT_EQ(shown_[1].items.size(), 5u);
  EXPECT_TRUE(shown_[1].items[0].message && shown_[1].items[2].message && !shown_[1].items[3].message);
  pass();
  EXPECT_EQ(shown_.size(), 2u) << "nothing due: no call, no event";
}

// The three rows lie around the limits: cleared 31 days ago, cleared 29 days ago, and changed 40
// days ago but still set. Only the first may go, because age counts for cleared snoozes alone.
TEST_F(Snoozes, ClearedSnoozesGoAfterThirtyDaysAtMostEverySixHours) {
  const auto now = clock_.unix_seconds();
  const auto day = 86400;
  exec("INSERT INTO mail_snoozes (id, account_id, msgid, until, updated_at) VALUES "
       "(1, 1, 'old@x', NULL, " + std::to_string(now - 31 * day) + "), (2, 1, 'young@x', NULL, " +
       std::to_string(now - 29 * day) + "), (3, 1, 'set@x', " + std::to_string(now + day) + ", " +
       std::to_string(now - 40 * day) + ")");
  exec("INSERT INTO sync_entities (account_id, kind, key, local_id) VALUES (1, 'ms', 'k1', 1), (1, 'ms', 'k2', 2), "
       "(1, 'tr', 'k3', 1)");
  // One second short of the interval, so this pass must not clean up.
  waker_.last_cleanup = now - kSnoozeCleanupEvery + 1;
  pass();
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes"), 3) << "less than six hours since the last clean-up";
  waker_.last_cleanup = 0;
  pass();
  EXPECT_EQ(text("SELECT group_concat(msgid, ',') FROM (SELECT * FROM mail_snoozes ORDER BY id)"), "young@x,set@x");
  // The sync entry of the removed row stays but loses its local id. The entry k3 has the same
  // local id under another kind and must keep it, so the update has to look at the kind as well.
  EXPECT_EQ(text("SELECT group_concat(key || ':' || coalesce(local_id, 'null'), ',') FROM (SELECT * FROM "
                 "sync_entities ORDER BY key)"),
            "k1:null,k2:2,k3:1");
  EXPECT_EQ(waker_.last_cleanup, now);
}

// "Later" is three hours on, with started minutes rounded up: 10:00:30 gives 13:01. The evening
// option is 18:00 and is left out at 17:45, but offered at 17:00. Tomorrow and Monday are both at
// 9:00 local time, and on a Sunday they are the same moment.
TEST_F(Snoozes, OptionsFollowTheLocalClock) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::vector<std::pair<std::string, std::int64_t>> expected;
  };
  const auto at1745 = warsaw(2025, 6, 3, 17, 45);
  const auto at1700 = warsaw(2025, 6, 3, 17, 0);
  const auto spring = warsaw(2025, 3, 30, 10, 0, 30);  // the day the clocks go forward, a Sunday
  const Case cases[] = {
      {"17:45 leaves the evening out", at1745,
       {{"later", warsaw(2025, 6, 3, 20, 45)}, {"tomorrow", warsaw(2025, 6, 4, 9)}, {"monday", warsaw(2025, 6, 9, 9)}}},
      {"17:00 offers all four", at1700,
       {{"later", warsaw(2025, 6, 3, 20)},
        {"evening", warsaw(2025, 6, 3, 18)},
        {"tomorrow", warsaw(2025, 6, 4, 9)},
        {"monday", warsaw(2025, 6, 9, 9)}}},
      {"30 March", spring,
       {{"later", spring - 30 + 3 * 3600 + 60},
        {"evening", warsaw(2025, 3, 30, 18)},
        {"tomorrow", warsaw(2025, 3, 31, 9)},
        {"monday", warsaw(2025, 3, 31, 9)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.set_unix_seconds(c.now);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& o : ok("snooze_options")) got.emplace_back(o["preset"], o["until"]);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Snoozes, AnEndedTicketSnoozeLeavesTheDeadlineWhereItWas) {
  exec("UPDATE accounts SET sla = '{\"1\":60}', sla_work = 0");
  const auto t0 = clock_.unix_seconds();
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, t0);
  ASSERT_TRUE(recompute_reply_clock(conn_, t).ok());
  clock_.set_unix_seconds(t0 + 600);
  TicketChange snooze;
  snooze.snoozed_until = Change<std::int64_t>::set(t0 + 1800);
  ASSERT_TRUE(apply_ticket_patch(conn_, t, snooze, "user").ok());
  // The message allows 60 minutes and the snooze pauses the clock from t0 + 600 to t0 + 1800. The
  // deadline moves by those 1200 seconds, to t0 + 4800.
  const auto expected_due = t0 + 3600 + 1200;
  // Works out the deadline from the stored clock columns as of the current time, so it can be
  // compared before and after the pause is closed. Working hours are off here, as in the account.
  const auto shown_due = [&] {
    using Row = std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t,
                           std::int64_t, std::optional<std::int64_t>>;
    auto r = store::query_one<Row>(conn_,
                                   "SELECT status, snoozed_until, reply_start, reply_total, reply_paused, "
                                   "reply_paused_at FROM tickets WHERE id = ?1",
                                   t);
    EXPECT_TRUE(r.ok());
    const auto& [status, snoozed, start, total, paused, paused_at] = *r;
    auto clock = stored_reply_clock(status, snoozed, start, total, paused, paused_at);
    return reply_deadline_state(WorkingTime{Hours{}, false}, *clock, clock_.unix_seconds()).due;
  };
  EXPECT_EQ(shown_due(), expected_due);
  // The snooze ended 600 seconds ago. The pause must be counted up to its end and not up to the
  // acknowledgement, or the deadline would move to t0 + 5400.
  clock_.set_unix_seconds(t0 + 2400);
  ok("ticket_snooze_ack", R"({"ticketId":)" + std::to_string(t) + "}");
  EXPECT_EQ(shown_due(), expected_due);
  EXPECT_EQ(opt_int("SELECT reply_due FROM tickets WHERE id = " + std::to_string(t)), expected_due);

  // The waker closes the pause when it reminds of a snooze that ended.
  const auto u = add_ticket("open", 1);
  add_message(u, kInbox, t0 + 2400);
  ASSERT_TRUE(recompute_reply_clock(conn_, u).ok());
  clock_.set_unix_seconds(t0 + 3000);
  snooze.snoozed_until = Change<std::int64_t>::set(t0 + 3600);
  ASSERT_TRUE(apply_ticket_patch(conn_, u, snooze, "user").ok());
  clock_.set_unix_seconds(t0 + 4000);
  pass();
  // Snoozed at t0 + 3000 until t0 + 3600, so the pause is 600 seconds, although the pass runs only
  // at t0 + 4000.
  EXPECT_EQ(opt_int("SELECT reply_paused FROM tickets WHERE id = " + std::to_string(u)), 600);
  EXPECT_EQ(opt_int("SELECT reply_paused_at FROM tickets WHERE id = " + std::to_string(u)), std::nullopt);
  EXPECT_EQ(opt_int("SELECT reply_due FROM tickets WHERE id = " + std::to_string(u)), t0 + 2400 + 3600 + 600);
}

TEST_F(Snoozes, ADatabaseFailureStopsWithoutTheEventAndKeepsWhatWasWritten) {
  const auto a = mail("a@x");
  const auto b = mail("b@x");
  // The trigger refuses the second message only, so the call fails after the first has been
  // stored.
  exec("CREATE TRIGGER no_b BEFORE INSERT ON mail_snoozes WHEN NEW.msgid = 'b@x' BEGIN SELECT RAISE(ABORT, 'x'); END");
  const auto t0 = clock_.unix_seconds();
  fails("messages_snooze", R"({"messageIds":[)" + std::to_string(a) + "," + std::to_string(b) + R"(],"until":)" +
                               std::to_string(t0 + 10) + "}");
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes"), 1) << "the first entry's snooze stays";
  EXPECT_EQ(mail_changed(), 0u);

  // The waker: the message mark is written, the ticket step fails, nothing is shown or announced,
  // and the marked reminder is not raised again.
  const auto t = add_ticket("open");
  exec("UPDATE tickets SET snoozed_until = " + std::to_string(t0 + 10) + " WHERE id = " + std::to_string(t));
  exec("CREATE TRIGGER no_mark BEFORE UPDATE OF snooze_notified ON tickets BEGIN SELECT RAISE(ABORT, 'x'); END");
  clock_.advance(std::chrono::seconds(10));
  pass();
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(mail_changed(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes WHERE notified = until"), 1);
  exec("DROP TRIGGER no_mark");
  pass();
  ASSERT_EQ(shown_.size(), 1u);
  // The message reminder is missing because its mark was kept from the failed pass; the ticket had
  // no mark and is reminded of now.
  EXPECT_EQ(bodies(), std::vector<std::string>{"Przypomnienie o zgłoszeniu | #" + std::to_string(t) + " Temat"});
}

TEST_F(Snoozes, TheWakersFirstPassComesThirtySecondsAfterItStarts) {
  const auto m = mail("a@x");
  snooze({m}, clock_.unix_seconds() + 1);
  clock_.advance(std::chrono::seconds(1));
  // The waker runs as a separate task with its own state, so this test looks at the marks in the
  // database and not at the recorded calls.
  auto task = runtime::spawn([&](std::stop_token token) { snooze_waker(app_, token); });
  // Waits until the task is asleep on the clock. Moving the clock earlier would let its thirty
  // seconds start from a later time.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  clock_.advance(std::chrono::seconds(29));
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(count("SELECT count(*) FROM mail_snoozes WHERE notified IS NOT NULL"), 0);
  clock_.advance(std::chrono::seconds(1));
  bool marked = false;
  // The pass runs in the other task after the clock has moved, so the mark is polled for, with up
  // to 2000 sleeps of one millisecond.
  for (int i = 0; i < 2000 && !marked; ++i) {
    marked = count("SELECT count(*) FROM mail_snoozes WHERE notified IS NOT NULL") == 1;
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(marked);
  task.abort();
  // The join comes before the end of the test because the task uses the fixture's app, which must
  // not be destroyed while it runs.
  task.join();
}

}  // namespace
}  // namespace torvelle::tickets::test
