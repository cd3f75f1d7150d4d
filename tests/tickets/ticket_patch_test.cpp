/*
 * Checks how a JSON patch changes a ticket in two stages: ticket_patch_read turns the JSON into
 * typed changes or refuses it, and apply_ticket_patch writes them with history lines, an
 * updated_at stamp and, when closing calls for it, a row in close_jobs. A queued job also raises
 * the server job wake signal once the change is committed. The UI language and that signal outlive
 * a single test, so tests set or drain them before relying on them. Times come from clock_, which
 * tests advance to tell a fresh stamp from an old one.
 */
#include "tickets/ticket_patch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "mail/server_jobs_wake.h"
#include "runtime/wake_signal.h"
#include "tickets/ticket_status.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

class TicketPatch : public TicketsDb {
 protected:
  // The language is global to the process. Event texts below are expected in English, and the
  // destructor sets Polish again for tests that run afterwards.
  TicketPatch() { i18n::set_ui_language(i18n::kEnglish); }
  ~TicketPatch() override { i18n::set_ui_language(i18n::kPolish); }

  // Runs both stages as a caller would. A patch the reader refuses returns its error here and does
  // not reach the database.
  Status patch(std::int64_t id, std::string_view json, std::string_view actor = "user") {
    auto j = json_parse_strict(json);
    EXPECT_TRUE(j.ok());
    auto c = ticket_patch_read(*j);
    if (!c.ok()) return std::move(c).error();
    return apply_ticket_patch(conn_, id, *c, actor);
  }
  // A failed query also gives an empty list.
  std::vector<std::string> events(std::int64_t id) {
    auto v = store::query_all<std::string>(
        conn_, "SELECT actor || ': ' || what FROM ticket_events WHERE ticket_id = ?1 ORDER BY id", id);
    return v.ok() ? *v : std::vector<std::string>{};
  }
};

// Unknown keys such as "x" are ignored, and null is accepted for each of the known keys. Numbers
// must be JSON integers: 1e3 is refused although its value is whole, because the parser reads an
// exponent as floating point, and so is a number too large for 64 bits.
TEST_F(TicketPatch, ReaderTakesTheSixKeysAndRefusesWrongTypes) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"priority":2,"status":"open","onClose":"move","due":5,"snoozedUntil":null,"category":"A","x":[1]})", true},
      {R"({"priority":null,"status":null,"category":null,"onClose":null})", true},
      {R"({"priority":1.5})", false},
      {R"({"priority":"2"})", false},
      {R"({"due":1e3})", false},
      {R"({"due":99999999999999999999})", false},
      {R"({"snoozedUntil":"tomorrow"})", false},
      {R"({"status":3})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    auto j = json_parse_strict(c.json);
    ASSERT_TRUE(j.ok()) << c.json;
    EXPECT_EQ(ticket_patch_read(*j).ok(), c.ok) << c.json;
  }
  // due and snoozed_until have three states: absent leaves the field alone, cleared comes from
  // null, and set carries a value. For priority, null means the same as leaving the key out.
  auto full = ticket_patch_read(*json_parse_strict(R"({"priority":2,"due":5,"snoozedUntil":null,"category":"A"})"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->priority, 2);
  EXPECT_TRUE(full->due.is_set());
  EXPECT_EQ(full->due.value, 5);
  EXPECT_TRUE(full->snoozed_until.is_cleared());
  EXPECT_EQ(full->category, "A");
  auto nulls = ticket_patch_read(*json_parse_strict(R"({"priority":null,"due":null})"));
  EXPECT_FALSE(nulls->priority);
  EXPECT_TRUE(nulls->due.is_cleared());
  EXPECT_TRUE(nulls->snoozed_until.absent());
}

// The priority in the same patch is valid, yet it stays 0 and no event appears, so a bad close
// action must reject the patch as a whole.
TEST_F(TicketPatch, UnknownCloseActionFailsAndWritesNothing) {
  const auto id = add_ticket();
  auto st = patch(id, R"({"onClose":"archive","priority":3})");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "unknown close action: archive");
  i18n::set_ui_language(i18n::kPolish);
  st = patch(id, R"({"onClose":"x"})");
  EXPECT_EQ(st.error().text(), "nieznane działanie przy zamknięciu: x");
  EXPECT_EQ(count("SELECT priority FROM tickets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
}

// Values outside 0 to 5 are pulled to the nearest end: 9 becomes 5 and -2 becomes 0. Sending the
// stored value again counts as no change, so assessed_by stays empty instead of becoming "user".
TEST_F(TicketPatch, PriorityIsClampedAndAnUnchangedOneWritesNothing) {
  struct Case {
    int stored;
    const char* json;
    int priority;
    const char* assessed;
    const char* event;
  } cases[] = {
      {0, R"({"priority":9})", 5, "user", "user: Priorytet: Do oceny → Bez znaczenia"},
      {3, R"({"priority":-2})", 0, "user", "user: Priorytet: Normalny → Do oceny"},
      {2, R"({"priority":2})", 2, "", nullptr},
  };
  for (const auto& c : cases) {
    const auto id = add_ticket("new", c.stored);
    ASSERT_TRUE(patch(id, c.json).ok()) << c.json;
    auto ev = events(id);
    EXPECT_EQ(count(("SELECT priority FROM tickets WHERE id = " + std::to_string(id)).c_str()), c.priority);
    EXPECT_EQ(text(("SELECT assessed_by FROM tickets WHERE id = " + std::to_string(id)).c_str()), c.assessed);
    if (c.event) {
      ASSERT_EQ(ev.size(), 1u) << c.json;
      EXPECT_EQ(ev[0], c.event);
    } else {
      EXPECT_TRUE(ev.empty()) << c.json;
    }
  }
}

// The JSON lists snooze first and priority near the end, but the history runs priority, due date,
// snooze, so the order is fixed by the code and not by the sender. The category change adds no
// line, and its trimming covers the no-break space as well as plain ones.
TEST_F(TicketPatch, LinesComeInTheirOrderWithOneActor) {
  const auto id = add_ticket("new", 1);
  // Moves the clock past the ticket's creation, so the updated_at check can tell a new stamp from
  // the original.
  clock_.advance(std::chrono::seconds(90));
  ASSERT_TRUE(
      patch(id,
            R"({"snoozedUntil":2000000000,"due":1900000000,"status":"done","priority":2,"category":"  Awaria \u00a0"})",
            "mcp")
          .ok());
  EXPECT_EQ(events(id),
            (std::vector<std::string>{"mcp: Priorytet: Krytyczny → Wysoki", "mcp: Due date set", "mcp: Snoozed"}));
  EXPECT_EQ(text("SELECT category FROM tickets"), "Awaria");
  EXPECT_EQ(text("SELECT status FROM tickets"), "new");  // "done" is no status
  EXPECT_EQ(count("SELECT updated_at FROM tickets"), clock_.unix_seconds());
  // A due date from "mcp" counts as set by hand, unlike one from "ai".
  EXPECT_EQ(count("SELECT due_manual FROM tickets"), 1);
}

// A real status change drops trashed_status. Repeating the same status adds no second line.
TEST_F(TicketPatch, StatusLineUsesLabelsAndClearsTheTrashedStatus) {
  const auto id = add_ticket("open");
  exec("UPDATE tickets SET trashed_status = 'open'");
  ASSERT_TRUE(patch(id, R"({"status":"waiting"})").ok());
  EXPECT_EQ(events(id), (std::vector<std::string>{"user: Status: In progress → Waiting on customer"}));
  EXPECT_FALSE(opt_int("SELECT trashed_status FROM tickets"));
  ASSERT_TRUE(patch(id, R"({"status":"waiting"})").ok());
  EXPECT_EQ(events(id).size(), 1u);
}

// An onClose in the patch overrides the account's on_close in both directions: "nothing"
// suppresses a configured move, and "delete" queues a job where the account has none. Closing by
// "ai" queues nothing even with the account set to move. The ticket itself is closed in all five
// cases.
TEST_F(TicketPatch, ClosingQueuesTheCloseJobTheActionAndActorAllow) {
  struct Case {
    const char* account_on_close;
    const char* json;
    const char* actor;
    const char* job;  // nullptr: none
  } cases[] = {
      {"move", R"({"status":"closed"})", "user", "move"},
      {"move", R"({"status":"closed","onClose":"nothing"})", "user", nullptr},
      {"nothing", R"({"status":"closed","onClose":"delete"})", "trule", "delete"},
      {"move", R"({"status":"closed"})", "ai", nullptr},
      {"nothing", R"({"status":"closed"})", "user", nullptr},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM close_jobs; DELETE FROM tickets;");
    exec(std::string("UPDATE accounts SET on_close = '") + c.account_on_close + "'");
    const auto id = add_ticket("open");
    int wakes = 0;
    bool committed_at_wake = false;
    // The observer runs at the moment of the wake and checks that the transaction is over and the
    // job row is there. A wake sent before the commit could make a worker look too early and find
    // nothing to do.
    auto prev = mail::server_jobs_wake_observer([&] {
      ++wakes;
      committed_at_wake = !conn_.in_transaction() && count("SELECT count(*) FROM close_jobs") == 1;
    });
    // Take a permit left by an earlier case, so that the signal below is this patch's.
    (void)runtime::wait_any({&mail::server_job_wake()}, runtime::Clock::Instant{}, {});
    ASSERT_TRUE(patch(id, c.json, c.actor).ok()) << c.json;
    // The observer refers to variables of this loop pass, so the previous one must be put back
    // before they go out of scope.
    mail::server_jobs_wake_observer(prev);
    EXPECT_EQ(mail::server_job_wake().pending(), c.job != nullptr) << c.json;
    if (c.job) {
      EXPECT_EQ(text("SELECT action FROM close_jobs"), c.job) << c.json;
      EXPECT_EQ(count("SELECT queued_at FROM close_jobs"), clock_.unix_seconds());
      EXPECT_EQ(wakes, 1) << c.json;
      EXPECT_TRUE(committed_at_wake) << c.json;
    } else {
      EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 0) << c.json << " " << c.actor;
      EXPECT_EQ(wakes, 0) << c.json;
    }
    EXPECT_EQ(text("SELECT status FROM tickets"), "closed");
  }
}

// Closing an already closed ticket is no status change, so neither a job nor an event is written
// even though the account asks for a move.
TEST_F(TicketPatch, ClosingAClosedTicketAndReopeningOne) {
  exec("UPDATE accounts SET on_close = 'move'");
  const auto id = add_ticket("closed");
  ASSERT_TRUE(patch(id, R"({"status":"closed"})").ok());
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 0);
  EXPECT_TRUE(events(id).empty());
  // Job 1 is marked done and job 2 is left pending. Reopening must withdraw job 2 and keep job 1
  // as history, which is why the remaining id is checked and not just the count.
  exec(
      "INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (1, 'move', 1), (1, 'move', 1);"
      "UPDATE close_jobs SET done_at = 2 WHERE id = 1;");
  ASSERT_TRUE(patch(id, R"({"status":"open"})").ok());
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 1);
  EXPECT_EQ(count("SELECT id FROM close_jobs"), 1);
  EXPECT_FALSE(opt_int("SELECT closed_at FROM tickets"));
}

// AI dates go to ai_due, and due follows them unless a person has set one. The user's 1700000000
// therefore holds while the AI's 1900000000 is stored beside it, and removing the manual date
// brings due to 1900000000.
TEST_F(TicketPatch, UserAndAiDueDates) {
  const auto id = add_ticket("open");
  exec("UPDATE tickets SET last_incoming_at = 100");
  ASSERT_TRUE(patch(id, R"({"due":1800000000})", "ai").ok());
  EXPECT_EQ(count("SELECT ai_due FROM tickets"), 1800000000);
  EXPECT_EQ(count("SELECT due FROM tickets"), 1800000000);  // refreshed from ai_due
  ASSERT_TRUE(patch(id, R"({"due":1700000000})").ok());
  ASSERT_TRUE(patch(id, R"({"due":1900000000})", "ai").ok());
  EXPECT_EQ(count("SELECT due FROM tickets"), 1700000000);
  EXPECT_EQ(count("SELECT ai_due FROM tickets"), 1900000000);
  ASSERT_TRUE(patch(id, R"({"due":null})").ok());
  EXPECT_EQ(count("SELECT due_manual FROM tickets"), 0);
  EXPECT_EQ(count("SELECT due FROM tickets"), 1900000000);
  // A ticket waiting on the customer has no due date, so due becomes empty here although ai_due is
  // still stored.
  ASSERT_TRUE(patch(id, R"({"status":"waiting"})").ok());
  EXPECT_FALSE(opt_int("SELECT due FROM tickets"));
  ASSERT_TRUE(patch(id, R"({"due":null})", "ai").ok());
  EXPECT_EQ(events(id), (std::vector<std::string>{
                            "ai: Due date from AI analysis", "user: Due date set", "ai: Due date from AI analysis",
                            "user: Manually set due date removed", "user: Status: In progress → Waiting on customer",
                            "ai: AI removed the due date"}));
}

// A patch without changes still moves updated_at but writes no event. For a ticket that does not
// exist even "{}" must fail, and the failure must not leave a transaction open.
TEST_F(TicketPatch, EmptyPatchStillStampsAndAMissingTicketFailsWithNothingLeft) {
  const auto id = add_ticket("open");
  clock_.advance(std::chrono::seconds(30));
  ASSERT_TRUE(patch(id, "{}").ok());
  EXPECT_EQ(count("SELECT updated_at FROM tickets"), clock_.unix_seconds());
  EXPECT_FALSE(patch(999, R"({"snoozedUntil":5})").ok());
  EXPECT_FALSE(patch(999, "{}").ok());
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
}

// An action given by the caller wins over the account's "delete", but the ticket is looked up all
// the same, so a missing one fails even when the answer was supplied.
TEST_F(TicketPatch, CloseActionReadsTheAccountEvenWhenChosen) {
  exec("UPDATE accounts SET on_close = 'delete'");
  const auto id = add_ticket();
  EXPECT_EQ(*ticket_close_action(conn_, id, std::nullopt), "delete");
  EXPECT_EQ(*ticket_close_action(conn_, id, "move"), "move");
  EXPECT_FALSE(ticket_close_action(conn_, 42, "move").ok());
}

// Runs without the fixture, so it sets each language itself and ends on Polish for later tests. A
// status outside the known set, the empty string included, is labelled "?".
TEST(TicketLabels, StatusesAndPrioritiesInEachLanguage) {
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(ticket_status_label("waiting"), "Czeka na klienta");
  EXPECT_EQ(priority_label(1), "Krytyczny");
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(ticket_status_label("open"), "In progress");
  EXPECT_EQ(ticket_status_label("pending"), "?");
  EXPECT_EQ(ticket_status_label(""), "?");
  EXPECT_EQ(priority_label(5), "Unimportant");
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_FALSE(ticket_status_label("closed").empty());
  i18n::set_ui_language(i18n::kPolish);
}

// The event time comes from the test clock, and an event for a ticket that does not exist is
// refused.
TEST_F(TicketPatch, RecordEventNeedsATicket) {
  const auto id = add_ticket();
  ASSERT_TRUE(record_ticket_event(conn_, id, "sync", "x").ok());
  EXPECT_EQ(count("SELECT at FROM ticket_events"), clock_.unix_seconds());
  EXPECT_FALSE(record_ticket_event(conn_, 77, "sync", "x").ok());
}

}  // namespace
}  // namespace torvelle::tickets::test
