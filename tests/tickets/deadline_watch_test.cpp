/*
 * Runs the reply-deadline watcher against a tickets database and checks which notifications are
 * shown and which stage lands in reply_warned. Each test places tickets at a chosen distance from
 * their deadline on the fixture's clock, runs a pass, then drains the shell's main-thread queue,
 * because notices are shown from there. A second pass usually follows to prove that a recorded
 * stage stays silent. The last test runs the watcher's loop as a task and steers it through the
 * clock.
 */
#include "tickets/deadline_watch.h"

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "runtime/task.h"

namespace torvelle::tickets::test {
namespace {

using Notes = std::vector<std::pair<std::string, std::string>>;
const std::string kSoon = "Termin odpowiedzi wkrótce mija";
const std::string kOver = "Minął termin odpowiedzi";

class Watcher : public CommandsDb {
 protected:
  Watcher() {
    // With working hours off, time left is simply reply_total minus the seconds since reply_start,
    // so the tests can pick exact distances.
    exec("UPDATE accounts SET sla_work = 0");
    // Marks the clocks as already computed. Without this row the first pass computes them itself
    // and records passed deadlines without a notice, which only the fresh-profile test wants.
    exec("INSERT INTO settings (key, value) VALUES ('sla.ready', '1')");
  }
  // A ticket whose calendar-time clock started `ago` seconds back with `total` seconds allowed.
  std::int64_t running(std::int64_t ago, std::int64_t total = 3600, std::string_view status = "open",
                       std::int64_t account = 1) {
    const auto t = add_ticket(status, 1, account);
    // The clock columns are written directly: 4000 s ago with 3600 s allowed makes a ticket 400 s
    // overdue, whatever its messages say.
    exec("UPDATE tickets SET reply_start = " + std::to_string(clock_.unix_seconds() - ago) +
         ", reply_total = " + std::to_string(total) + " WHERE id = " + std::to_string(t));
    return t;
  }
  // Returns only the notices of this pass: earlier ones are cleared first, and the queue is
  // drained before reading because nothing is shown until then.
  Notes pass() {
    shell_.notes.shown.clear();
    deadline_watch_pass(app_);
    shell_.drain();
    return shell_.notes.shown;
  }
  std::int64_t warned(std::int64_t t) {
    return *opt_int("SELECT reply_warned FROM tickets WHERE id = " + std::to_string(t));
  }
  // Adds account 2 with its own sla_work = 0, since the constructor's update reached only the
  // accounts present at that time.
  void second_account(std::string_view notify) {
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security, sla_work, sla_notify) VALUES (2, 'Cicho', 'cicho@firma.example', 'c', 'h', 993, "
        "'tls', 'h', 465, 'tls', 0, " +
        std::string(notify) + ")");
  }
};

TEST_F(Watcher, EachStageIsAnnouncedOncePerInterval) {
  const auto t = running(1000);         // 2600 s left of 3600: within time
  const auto late = running(4000);      // first seen already overdue
  EXPECT_EQ(pass(), (Notes{{kOver, "#" + std::to_string(late) + " Temat"}}));
  EXPECT_EQ(warned(t), 0);
  clock_.advance(std::chrono::seconds(1800));  // 800 s left: due soon
  EXPECT_EQ(pass(), (Notes{{kSoon, "#" + std::to_string(t) + " Temat"}}));
  EXPECT_EQ(pass(), Notes{});
  // Uses up exactly the remaining 800 s: 1000 + 1800 + 800 = 3600, so a clock with zero seconds
  // left already counts as overdue.
  clock_.advance(std::chrono::seconds(800));
  EXPECT_EQ(pass(), (Notes{{kOver, "#" + std::to_string(t) + " Temat"}}));
  EXPECT_EQ(warned(t), 2);
  EXPECT_EQ(pass(), Notes{});
}

TEST_F(Watcher, FourOrMoreNoticesAreGroupedAndCountedApart) {
  struct Case {
    int over;
    int soon;
    Notes notes;  // empty: expect singles
  };
  // The two stages are added up to decide on grouping: 2 over and 3 soon make 5 and one notice,
  // while 3 soon alone stay single. A stage with no tickets is left out of the grouped text.
  const Case cases[] = {
      {0, 3, {}},
      {0, 4, {{"Terminy odpowiedzi", "termin wkrótce: 4"}}},
      {2, 3, {{"Terminy odpowiedzi", "po terminie: 2 · termin wkrótce: 3"}}},
      {4, 0, {{"Terminy odpowiedzi", "po terminie: 4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.over) + " over, " + std::to_string(c.soon) + " soon");
    exec("DELETE FROM tickets");
    for (int i = 0; i < c.over; ++i) running(4000);
    // 3000 of 3600 s used leaves 600 s, which falls in the due-soon stage.
    for (int i = 0; i < c.soon; ++i) running(3000);
    const Notes got = pass();
    if (c.notes.empty()) {
      EXPECT_EQ(got.size(), static_cast<std::size_t>(c.over + c.soon));
    } else {
      EXPECT_EQ(got, c.notes);
    }
  }
}

TEST_F(Watcher, SilentAccountsAndTheOffLevelStillRecordTheStage) {
  second_account("0");
  for (int i = 0; i < 3; ++i) running(3000);
  // Counted in, this ticket would be the fourth and turn the three single notices into one grouped
  // notice.
  const auto quiet = running(4000, 3600, "open", 2);
  const std::size_t events = mail_changed();
  const Notes got = pass();
  EXPECT_EQ(got.size(), 3u) << "the silent account's ticket neither shows nor counts towards grouping";
  EXPECT_EQ(warned(quiet), 2);
  EXPECT_EQ(mail_changed(), events + 1);

  struct Case {
    const char* level;
    bool shown;
  };
  for (const Case c : {Case{"off", false}, Case{"low", true}, Case{"krytycznie", true}, Case{"critical", true}}) {
    SCOPED_TRACE(c.level);
    exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('notify.level', '") + c.level + "')");
    // Each level needs a new ticket, because the earlier ones have their stage recorded even when
    // nothing was shown.
    const auto t = running(4000);
    const std::size_t before = mail_changed();
    EXPECT_EQ(pass().size(), c.shown ? 1u : 0u);
    EXPECT_EQ(warned(t), 2);
    EXPECT_EQ(mail_changed(), before + 1);
  }
  EXPECT_EQ(pass(), Notes{});
  // One event from the first pass and one from each of the four levels make 5; the final pass adds
  // none.
  EXPECT_EQ(mail_changed(), events + 5) << "a pass that raised nothing announces nothing";
}

TEST_F(Watcher, OnlyRunningClocksOfOpenTicketsCount) {
  running(4000, 3600, "closed");
  running(4000, 0);
  const auto t = add_ticket("open", 1);
  exec("UPDATE tickets SET reply_total = 3600 WHERE id = " + std::to_string(t));
  // Waiting on the customer: the clock is paused and never comes due by itself.
  const auto waiting = running(4000, 3600, "waiting");
  // Paused 10 s after its start, this clock has used 10 of its 3600 s although 4000 s have gone
  // by.
  exec("UPDATE tickets SET reply_paused_at = reply_start + 10 WHERE id = " + std::to_string(waiting));
  EXPECT_EQ(pass(), Notes{});
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE reply_warned != 0"), 0);
}

TEST_F(Watcher, TheBodyNamesCompanyContactOrAddressAndFallsBackToNoSubject) {
  exec("INSERT INTO companies (id, name, created_at, updated_at) VALUES (1, 'Kowalski sp. z o.o.', 0, 0)");
  exec("INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@klient.example', '  ', 'klient.example'), "
       "(2, 'ewa@klient.example', 'Ewa Nowak', 'klient.example')");
  const auto bare = running(4000);
  exec("UPDATE tickets SET subject = '   ' WHERE id = " + std::to_string(bare));
  const auto company = running(4000);
  // Both links are set on purpose: the company's name must win over the client's name.
  exec("UPDATE tickets SET company_id = 1, client_id = 2 WHERE id = " + std::to_string(company));
  const auto address = running(4000);
  exec("UPDATE tickets SET client_id = 1 WHERE id = " + std::to_string(address));
  const auto id = [](std::int64_t t) { return "#" + std::to_string(t) + " "; };
  EXPECT_EQ(pass(), (Notes{{kOver, id(bare) + "(bez tematu)"},
                           {kOver, id(company) + "Kowalski sp. z o.o.: Temat"},
                           {kOver, id(address) + "jan@klient.example: Temat"}}));
}

TEST_F(Watcher, AFreshProfileComputesEveryClockAndAnnouncesNothingAlreadyPassed) {
  exec("DELETE FROM settings WHERE key = 'sla.ready'");
  exec("UPDATE accounts SET sla = '{\"1\":60}'");
  const auto t = add_ticket("open", 1);
  // The message is 7200 s old and the map allows 60 minutes, so the deadline has long passed when
  // the clock is first computed. The stage is recorded as 2 without a notice.
  add_message(t, kInbox, clock_.unix_seconds() - 7200);
  EXPECT_EQ(pass(), Notes{});
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'sla.ready'"), "1");
  EXPECT_EQ(warned(t), 2);
  EXPECT_EQ(pass(), Notes{});
}

TEST_F(Watcher, ASwitchOrLockBeforeTheNoticesAreShownDropsThem) {
  running(4000);
  deadline_watch_pass(app_);
  // The notice is already queued here, so the profile has to be compared again when the queued
  // work runs, not just during the pass.
  switch_profile("p00000001");
  shell_.drain();
  EXPECT_TRUE(shell_.notes.shown.empty());
  switch_profile("default");
  running(4000);
  deadline_watch_pass(app_);
  app_.profiles->locked = true;
  shell_.drain();
  EXPECT_TRUE(shell_.notes.shown.empty());
  // A locked profile is skipped altogether.
  running(4000);
  deadline_watch_pass(app_);
  EXPECT_EQ(shell_.queued_count(), 0u);
}

TEST_F(Watcher, TheFirstPassComesAtOnceAndTheNextSixtySecondsAfterTheLastEnded) {
  running(3000);
  std::stop_source stop;
  auto task = runtime::spawn([&](std::stop_token token) { reply_deadline_watcher(app_, token); });
  // Once the watcher waits on the clock its first pass is over, so the ticket added below can only
  // be met by the second.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(shell_.queued_count(), 1u) << "the first pass ran before the first wait";
  const auto late = running(3590);  // overdue in 10 s
  // At 59 s the late ticket is 49 s overdue yet still unrecorded, which shows that the interval,
  // not the deadline, starts a pass.
  clock_.advance(std::chrono::seconds(59));
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(shell_.queued_count(), 1u);
  EXPECT_EQ(warned(late), 0);
  clock_.advance(std::chrono::seconds(1));
  // The pass runs on the task's thread, so the test waits in real time for its notice to reach the
  // queue.
  ASSERT_TRUE(shell_.wait_queued(2)) << "the second pass came sixty seconds after the first";
  EXPECT_EQ(warned(late), 2);
  task.abort();
  // The task refers to app_ and must have ended before the fixture goes away.
  task.join();
  shell_.drain();
  EXPECT_EQ(shell_.notes.shown.size(), 2u);
}

}  // namespace
}  // namespace torvelle::tickets::test
