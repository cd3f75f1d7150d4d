// Notifications of tickets the AI or the owner has just given a priority: the decision for one
// ticket (level, earlier priority, closed, read elsewhere, muted contact, notified once), the
// batch of an acceptance, and the worker's item hook with its three-per-run limit and the summary
// at the end of the run, recorded by the shell's notification backend behind notify_show.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/assessed_notify.h"
#include "review_fixture.h"
#include "store/sqlite.h"

namespace torvelle::ai {
namespace {

// Drives the notification code at three levels against real rows: the decision function directly,
// the worker's hook call by call, and the batch function. Priority 1 is the most urgent and 0
// means none yet, so a ticket is announced when its new priority meets the configured level and
// its earlier one did not. An announcement leaves notified_at and notified_priority on the ticket,
// which is what stops a second one. Taking the recorded notes also empties the list, so each check
// sees only what came after the one before.
class AssessedNotify : public test::ReviewDb {
 protected:
  std::int64_t urgent_ticket(int priority, std::string_view email = "k@klient.example") {
    auto t = add_ticket(priority, "ai");
    exec("INSERT OR IGNORE INTO clients (name, email, domain) VALUES ('Klient', '" + std::string(email) +
         "', 'klient.example')");
    exec("UPDATE tickets SET subject = 'Awaria " + std::to_string(t) + "', client_id = (SELECT id FROM clients WHERE "
         "email = '" + std::string(email) + "') WHERE id = " + std::to_string(t));
    add_message(t, kNow - 10, "Nie działa");
    return t;
  }
  // A before of 0 stands for a ticket that had no priority until now.
  AiResult<AssessOutcome> applied(std::int64_t before = 0) {
    AssessOutcome o;
    o.priority_before = before;
    o.applied = true;
    return o;
  }
};

TEST_F(AssessedNotify, TheDecisionForOneTicket) {
  struct Case {
    const char* name;
    const char* level;  // nullptr: unset
    int priority;
    int before;
    const char* setup;  // SQL on ticket ?, or nullptr
    bool shown;
  };
  // The level is a threshold that has to be crossed. With "normal", going from 4 to 3 crosses it
  // and is shown, while 2 to 1 is not, because 2 already met it. The last four rows would be shown
  // at "high" if their setup did not block them.
  const Case cases[] = {
      {"unset level admits critical", nullptr, 1, 0, nullptr, true},
      {"unset level is critical only", nullptr, 2, 0, nullptr, false},
      {"an unknown level is critical", "loud", 1, 0, nullptr, true},
      {"an unknown level admits no high", "loud", 2, 0, nullptr, false},
      {"off", "off", 1, 0, nullptr, false},
      {"all leaves it to the sync", "all", 1, 0, nullptr, false},
      {"normal admits 4 to 3", "normal", 3, 4, nullptr, true},
      {"normal: 2 to 1 had met the level", "normal", 1, 2, nullptr, false},
      {"normal: 4 is below it", "normal", 4, 0, nullptr, false},
      {"high admits a new 2", "high", 2, 0, nullptr, true},
      {"not assessed", "low", 0, 0, nullptr, false},
      {"closed", "high", 1, 0, "UPDATE tickets SET status = 'closed' WHERE id = ?", false},
      {"already notified", "high", 1, 0, "UPDATE tickets SET notified_at = 1 WHERE id = ?", false},
      {"read elsewhere", "high", 1, 0, "UPDATE messages SET read_elsewhere = 1 WHERE ticket_id = ?", false},
      {"muted contact", "high", 1, 0,
       "INSERT INTO contact_notes (email, muted, updated_at) VALUES ('k@klient.example', 1, 0)", false},
  };
  for (const auto& c : cases) {
    // The cases share one database and one client, so a level or a muted contact left by one case
    // would decide the next.
    exec("DELETE FROM contact_notes; DELETE FROM settings WHERE key = 'notify.level'");
    if (c.level) exec("INSERT INTO settings (key, value) VALUES ('notify.level', '" + std::string(c.level) + "')");
    const auto t = urgent_ticket(c.priority);
    // Runs after the ticket and its message exist, since most setups update those rows. Only the
    // first ? is replaced, so a setup can name the ticket once.
    if (c.setup) {
      std::string sql = c.setup;
      if (auto q = sql.find('?'); q != std::string::npos) sql.replace(q, 1, std::to_string(t));
      exec(sql);
    }
    auto level = assessed_notify_level(conn_);
    ASSERT_TRUE(level.ok());
    auto item = ticket_assessed_notification(conn_, *level, t, c.before);
    ASSERT_TRUE(item.ok()) << c.name << error_debug(item.error());
    // Must be an ASSERT: the shown branch dereferences the item.
    ASSERT_EQ(item->has_value(), c.shown) << c.name;
    const bool marked = count("SELECT notified_at IS NOT NULL FROM tickets WHERE id = " + std::to_string(t)) == 1;
    if (c.shown) {
      EXPECT_TRUE(marked) << c.name;
      EXPECT_EQ(count("SELECT notified_priority FROM tickets WHERE id = " + std::to_string(t)), c.priority);
      // Indexed by priority, with slot 0 as filler. The shown cases use 1 to 3; one with priority
      // 4 needs another title here first.
      const char* titles[] = {"", "New critical ticket", "New ticket: high priority", "New ticket: normal priority"};
      EXPECT_EQ((*item)->title, titles[c.priority]) << c.name;
      EXPECT_EQ((*item)->body, "Klient: Awaria " + std::to_string(t)) << c.name;
      EXPECT_EQ((*item)->message, count("SELECT max(id) FROM messages WHERE ticket_id = " + std::to_string(t)));
      // Announced once: the same decision again gives nothing.
      auto again = ticket_assessed_notification(conn_, *level, t, 0);
      ASSERT_TRUE(again.ok());
      EXPECT_FALSE(again->has_value()) << c.name;
    } else if (!c.setup || std::string(c.setup).find("notified_at") == std::string::npos) {
      // The "already notified" case sets notified_at itself, so the mark proves nothing there and
      // the check is left out.
      EXPECT_FALSE(marked) << c.name;
    }
  }
}

TEST_F(AssessedNotify, TheWorkerShowsThreePerRunAndSumsUpTheRest) {
  AiJobDoneNotify hook(&app_, *store_, "default");
  std::vector<std::int64_t> tickets;
  for (int i = 0; i < 5; ++i) tickets.push_back(urgent_ticket(1));
  const auto proposal = urgent_ticket(1);
  AssessOutcome kept;
  kept.applied = false;
  // Neither a proposal that was not applied nor a failed assessment is shown. The failure also
  // leaves tickets[0] unmarked, so it can still be announced in the loop below.
  hook(proposal, kept);
  hook(tickets[0], AiError::unavailable(503));
  EXPECT_TRUE(shell_.notes.take().empty());
  for (auto t : tickets) hook(t, applied());
  const auto shown = shell_.notes.take();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].first, "New critical ticket");
  // Five applied tickets against a limit of three leave two held, the number in the summary text.
  EXPECT_EQ(hook.held(), 2u);
  hook.run_end();
  const auto summary = shell_.notes.take();
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0], (std::pair<std::string, std::string>{"Torvelle", "and 2 more…"}));
  EXPECT_EQ(hook.shown(), 0u);
  EXPECT_EQ(hook.held(), 0u);
  // The events do not depend on notifications: the proposal, the error and five applied tickets
  // make 7 of each, and run_end adds none.
  EXPECT_EQ(shell_.count("mail-changed"), 7u);
  EXPECT_EQ(shell_.count("ai-queue"), 7u);
  // A new run starts counting afresh.
  hook(urgent_ticket(1), applied());
  EXPECT_EQ(shell_.notes.take().size(), 1u);
}

TEST_F(AssessedNotify, NothingForAProfileNoLongerActive) {
  AiJobDoneNotify hook(&app_, *store_, "other");
  const auto t = urgent_ticket(1);
  hook(t, applied());
  // The hook belongs to profile "other", so the note is withheld but the mail-changed event still
  // goes out. The ticket stays unmarked, so its one announcement is not used up.
  EXPECT_TRUE(shell_.notes.take().empty());
  EXPECT_EQ(shell_.count("mail-changed"), 1u);
  EXPECT_EQ(count("SELECT notified_at IS NULL FROM tickets WHERE id = " + std::to_string(t)), 1);
}

TEST_F(AssessedNotify, AnAcceptanceBatchShowsTheMostUrgentThreeAndASummary) {
  // With "low", priority 4 also qualifies; under a stricter level nothing would be left over for
  // the summary.
  exec("INSERT INTO settings (key, value) VALUES ('notify.level', 'low')");
  std::vector<std::pair<std::int64_t, std::int64_t>> batch;
  // Each pair is a ticket and its earlier priority. The order is deliberately mixed, because the
  // three shown must come out as 1, 2, 3, with the 4 counted in the summary.
  for (int p : {4, 3, 1, 2}) batch.emplace_back(urgent_ticket(p), 0);
  batch.emplace_back(urgent_ticket(1), 1);  // was critical before: not announced again
  notify_assessed_tickets(app_, *store_, batch);
  const auto shown = shell_.notes.take();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].first, "New critical ticket");
  EXPECT_EQ(shown[1].first, "New ticket: high priority");
  EXPECT_EQ(shown[2].first, "New ticket: normal priority");
  EXPECT_EQ(shown[3].second, "and 1 more…");
}

}  // namespace
}  // namespace torvelle::ai
