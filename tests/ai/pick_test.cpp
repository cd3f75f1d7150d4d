// The worker's two picks clause by clause (one ticket or message that only one clause keeps out,
// beside one that passes), and their query plans: the picks and the prompt's owner corrections
// run before every item, so each reads its partial index instead of the messages or tickets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/assess/input.h"
#include "ai/assess/triage.h"
#include "ai/worker.h"
#include "assess_fixture.h"

namespace torvelle::ai::test {
namespace {

// Runs the worker's SQL directly on the fixture's connection, without the worker itself.
class Picks : public AssessDb {
 protected:
  // Returns to the state in which a fresh ticket or message is picked: no rows left over and each
  // account automatic, with AI on and skipping mail read elsewhere. A case then changes what it is
  // about.
  void clear() {
    exec("DELETE FROM ai_queue; DELETE FROM ai_proposals; DELETE FROM ai_state; DELETE FROM ai_triage;"
         "DELETE FROM messages; DELETE FROM tickets;"
         "UPDATE accounts SET ai_enabled = 1, ai_mode = 'auto', ai_skip_read_elsewhere = 1;");
  }
  // The handled ids become part of the statement and the time is bound. An empty result means that
  // nothing qualified; a failing statement also returns it, but fails the test as well.
  std::optional<std::int64_t> auto_pick(const std::vector<std::int64_t>& handled = {}) {
    auto v = store::query_optional<std::int64_t>(conn_, ai_auto_pick_sql(handled), kNow);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error()));
    return v.ok() ? *v : std::nullopt;
  }
  // The policy statement runs first because it moves mail read elsewhere out of the triage before
  // the pick looks for waiting messages.
  std::optional<std::int64_t> triage_pick(const std::vector<std::int64_t>& handled = {}) {
    EXPECT_TRUE(conn_.exec(kTriagePolicySql).ok());
    auto v = store::query_optional<std::int64_t>(conn_, ai_triage_pick_sql(handled), kNow);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error()));
    return v.ok() ? *v : std::nullopt;
  }
  // Joins the detail column of the query plan, one step per line. The line break after each step
  // matters to the plan test: "SCAN m" directly followed by it is a walk of the table itself,
  // while a scan through an index has more text there.
  std::string plan(const std::string& sql) {
    std::string out;
    auto st = conn_.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(st.ok()) << sql;
    while (st.ok() && st->step().value_or(false)) out += std::string(st->column_text(3)) + "\n";
    return out;
  }
  std::string id(std::int64_t v) { return std::to_string(v); }
};

TEST_F(Picks, EachClauseOfTheAutomaticPick) {
  struct Case {
    const char* name;
    bool picked;
    // Makes a ticket with one customer message at kNow and changes what the case is about; returns
    // the run's handled ids.
    std::function<std::vector<std::int64_t>(std::int64_t ticket)> setup;
  };
  // Two numbers decide many of these rows. A failure blocks a ticket for half an hour, so 600
  // seconds ago is too recent and 1801 is long enough. The stored incoming_count is compared with
  // the customer messages there are now, and the ticket is picked again when there are more.
  const Case cases[] = {
      {"never assessed", true, [](std::int64_t) { return std::vector<std::int64_t>{}; }},
      {"closed", false,
       [this](std::int64_t t) {
         exec("UPDATE tickets SET status = 'closed' WHERE id = " + id(t));
         return std::vector<std::int64_t>{};
       }},
      {"account with AI off", false,
       [this](std::int64_t) {
         exec("UPDATE accounts SET ai_enabled = 0");
         return std::vector<std::int64_t>{};
       }},
      {"account in manual mode", false,
       [this](std::int64_t) {
         exec("UPDATE accounts SET ai_mode = 'manual'");
         return std::vector<std::int64_t>{};
       }},
      {"only our own mail", false,
       [this](std::int64_t t) {
         exec("UPDATE messages SET outgoing = 1 WHERE ticket_id = " + id(t));
         return std::vector<std::int64_t>{};
       }},
      {"assessed by the owner", false,
       [this](std::int64_t t) {
         exec("UPDATE tickets SET priority = 2, assessed_by = 'user' WHERE id = " + id(t));
         return std::vector<std::int64_t>{};
       }},
      {"a priority without an assessor", false,
       [this](std::int64_t t) {
         // A priority alone marks the ticket as assessed, even with no record of who set it.
         exec("UPDATE tickets SET priority = 2 WHERE id = " + id(t));
         return std::vector<std::int64_t>{};
       }},
      {"assessed by the AI, nothing new", false,
       [this](std::int64_t t) {
         // The state has seen one message and the ticket has one, so there is nothing new to
         // assess.
         exec("UPDATE tickets SET priority = 2, assessed_by = 'ai' WHERE id = " + id(t) +
                "; INSERT INTO ai_state (ticket_id, incoming_count) VALUES (" + id(t) + ", 1)");
         return std::vector<std::int64_t>{};
       }},
      {"assessed by the AI, a new customer message", true,
       [this](std::int64_t t) {
         exec("UPDATE tickets SET priority = 2, assessed_by = 'ai' WHERE id = " + id(t) +
                "; INSERT INTO ai_state (ticket_id, incoming_count) VALUES (" + id(t) + ", 1)");
         // Dated five seconds before the first message, yet it counts as new: the number of
         // messages goes from 1 to 2, and the dates play no part.
         add_message(t, kNow - 5, "Jeszcze raz", "m2@klient");
         return std::vector<std::int64_t>{};
       }},
      {"assessed by the AI, only a copy of the known message", false,
       [this](std::int64_t t) {
         exec("UPDATE messages SET message_id = 'm1@klient' WHERE ticket_id = " + id(t) +
                "; UPDATE tickets SET priority = 2, assessed_by = 'ai' WHERE id = " + id(t) +
                "; INSERT INTO ai_state (ticket_id, incoming_count) VALUES (" + id(t) + ", 1)");
         // The same Message-ID in another folder. Copies are counted once, so the count stays 1
         // and equals the stored one.
         add_message(t, kNow, "Dzień dobry", "m1@klient", kOther);
         return std::vector<std::int64_t>{};
       }},
      {"failed ten minutes ago", false,
       [this](std::int64_t t) {
         exec("INSERT INTO ai_state (ticket_id, error, error_at) VALUES (" + id(t) + ", 'x', " +
                std::to_string(kNow - 600) + ")");
         return std::vector<std::int64_t>{};
       }},
      {"failed over half an hour ago", true,
       [this](std::int64_t t) {
         exec("INSERT INTO ai_state (ticket_id, error, error_at) VALUES (" + id(t) + ", 'x', " +
                std::to_string(kNow - 1801) + ")");
         return std::vector<std::int64_t>{};
       }},
      {"a rejected proposal saw every message", false,
       [this](std::int64_t t) {
         // The ticket has no priority, so the proposal is what holds it back: its incoming_count
         // of 1 covers the one message there is, and being rejected does not open the ticket
         // again.
         exec("INSERT INTO ai_proposals (ticket_id, created_at, model, status, priority, category, summary, why, "
                "next_step, needs_reply, cur_priority, cur_category, cur_summary, cur_why, cur_next_step, "
                "incoming_count) VALUES (" + id(t) + ", 1, 'm', 'rejected', 4, '', '', '', '', 0, 0, '', '', '', '', 1)");
         return std::vector<std::int64_t>{};
       }},
      {"a proposal older than the newest message", true,
       [this](std::int64_t t) {
         exec("INSERT INTO ai_proposals (ticket_id, created_at, model, status, priority, category, summary, why, "
                "next_step, needs_reply, cur_priority, cur_category, cur_summary, cur_why, cur_next_step, "
                "incoming_count) VALUES (" + id(t) + ", 1, 'm', 'rejected', 4, '', '', '', '', 0, 0, '', '', '', '', 1)");
         // Two messages now stand against the proposal's count of 1, so the rejected proposal no
         // longer holds the ticket back.
         add_message(t, kNow - 5, "Jeszcze raz", "m2@klient");
         return std::vector<std::int64_t>{};
       }},
      {"newest customer message read elsewhere", false,
       [this](std::int64_t t) {
         exec("UPDATE messages SET read_elsewhere = 1 WHERE ticket_id = " + id(t));
         return std::vector<std::int64_t>{};
       }},
      {"read elsewhere, the account does not skip such mail", true,
       [this](std::int64_t t) {
         // The mark on the message is unchanged. It has no effect once the account's switch is
         // off.
         exec("UPDATE messages SET read_elsewhere = 1 WHERE ticket_id = " + id(t) +
                "; UPDATE accounts SET ai_skip_read_elsewhere = 0");
         return std::vector<std::int64_t>{};
       }},
      {"an older message read elsewhere, the newest not", true,
       [this](std::int64_t t) {
         exec("UPDATE messages SET read_elsewhere = 1 WHERE ticket_id = " + id(t));
         // Five seconds later than the marked message, so this unmarked one is the newest, and the
         // newest decides.
         add_message(t, kNow + 5, "Nowa", "m2@klient");
         return std::vector<std::int64_t>{};
       }},
      {"queued", false,
       [this](std::int64_t t) {
         queue(t);
         return std::vector<std::int64_t>{};
       }},
      {"running in the queue", false,
       [this](std::int64_t t) {
         // A job that has started blocks the ticket just as a waiting one does, while the finished
         // job in the next case does not.
         exec("INSERT INTO ai_queue (ticket_id, queued_at, state) VALUES (" + id(t) + ", 1, 'running')");
         return std::vector<std::int64_t>{};
       }},
      {"a finished queue job", true,
       [this](std::int64_t t) {
         exec("INSERT INTO ai_queue (ticket_id, queued_at, state) VALUES (" + id(t) + ", 1, 'done')");
         return std::vector<std::int64_t>{};
       }},
      {"handled earlier in this run", false,
       [](std::int64_t t) { return std::vector<std::int64_t>{7, t}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    // A new ticket for each case, made after the clearing, so it is the one candidate the pick can
    // find.
    const auto t = new_ticket();
    const auto handled = c.setup(t);
    const auto picked = auto_pick(handled);
    EXPECT_EQ(picked.has_value(), c.picked);
    if (picked) {
      // When something is picked it has to be this ticket, not merely some row.
      EXPECT_EQ(*picked, t);
    }
  }
}

TEST_F(Picks, EachClauseOfTheTriagePick) {
  struct Case {
    const char* name;
    bool picked;
    std::function<std::vector<std::int64_t>(std::int64_t message)> setup;
    // Most rows expect the mark to stay, because the pick itself changes nothing. Just the rows
    // that expect another value name it.
    const char* after = "triage";  // the message's no_ticket after the pick
  };
  auto none = [](std::int64_t) { return std::vector<std::int64_t>{}; };
  // Turns a statement into a setup function, with $m standing for the id of the message under
  // test.
  auto sql = [this](std::string statement) {
    // The statement is captured by value because the function is called long after the helper's
    // argument is gone.
    return [this, statement](std::int64_t m) {
      std::string s = statement;
      // Replaces every $m. The loop ends because an id is made of digits and never brings in a new
      // $m.
      for (std::size_t at; (at = s.find("$m")) != std::string::npos;) s.replace(at, 2, id(m));
      exec(s);
      return std::vector<std::int64_t>{};
    };
  };
  // Each row starts from a message that qualifies. The wait after a failure is the same half hour
  // as for tickets, counted here from created_at of the failed row.
  const Case cases[] = {
      {"waiting for triage", true, none},
      {"another reason", false, sql("UPDATE messages SET no_ticket = 'manual' WHERE id = $m"), "manual"},
      {"threaded into a ticket meanwhile", false,
       [this](std::int64_t m) {
         const auto t = add_ticket();
         // The message gets a ticket but keeps its triage mark, so the pick must look at both
         // columns.
         exec("UPDATE messages SET ticket_id = " + id(t) + " WHERE id = " + id(m));
         return std::vector<std::int64_t>{};
       }},
      {"account with AI off", false, sql("UPDATE accounts SET ai_enabled = 0")},
      {"account in manual mode", false, sql("UPDATE accounts SET ai_mode = 'manual'")},
      {"a pending proposal", false,
       sql("INSERT INTO ai_triage (message_id, account_id, created_at, status) VALUES ($m, 1, 1, 'pending')")},
      {"failed ten minutes ago", false,
       sql("INSERT INTO ai_triage (message_id, account_id, created_at, status) VALUES ($m, 1, " +
           std::to_string(kNow - 600) + ", 'failed')")},
      {"failed over half an hour ago", true,
       sql("INSERT INTO ai_triage (message_id, account_id, created_at, status) VALUES ($m, 1, " +
           std::to_string(kNow - 1801) + ", 'failed')")},
      // Mail read elsewhere in a skipping account leaves the triage for good.
      {"read elsewhere", false, sql("UPDATE messages SET read_elsewhere = 1 WHERE id = $m"), "policy"},
      {"read elsewhere, the account does not skip such mail", true,
       sql("UPDATE messages SET read_elsewhere = 1 WHERE id = $m; UPDATE accounts SET ai_skip_read_elsewhere = 0")},
      {"handled earlier in this run", false, [](std::int64_t m) { return std::vector<std::int64_t>{m}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    const auto m = add_message(std::nullopt, kNow, "Pytanie", "q@obcy", kInbox, false, "q@obcy.example");
    // The mark is what makes a message without a ticket wait for triage. It is set before the
    // setup, which may change it again.
    exec("UPDATE messages SET no_ticket = 'triage' WHERE id = " + id(m));
    const auto handled = c.setup(m);
    const auto picked = triage_pick(handled);
    EXPECT_EQ(picked.has_value(), c.picked);
    if (picked) {
      EXPECT_EQ(*picked, m);
    }
    // Read after the pick, so it also shows what the policy statement did: mail read elsewhere
    // ends as 'policy', and the account that does not skip such mail keeps 'triage'.
    EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE id = " + id(m)), c.after);
  }
  // The newest waiting message goes first, equal dates by the higher id.
  clear();
  // The insertion order is also the order of the ids, which the tie between the two later messages
  // depends on.
  const auto older = add_message(std::nullopt, kNow - 60, "a");
  const auto first = add_message(std::nullopt, kNow, "b");
  const auto second = add_message(std::nullopt, kNow, "c");
  exec("UPDATE messages SET no_ticket = 'triage'");
  EXPECT_EQ(triage_pick(), second);
  // Each handled id uncovers the next candidate, first the other message of the same time and then
  // the older one.
  EXPECT_EQ(triage_pick({second}), first);
  EXPECT_EQ(triage_pick({second, first}), older);
}

TEST_F(Picks, ThePicksAndTheOwnerCorrectionsReadTheirIndexes) {
  struct Case {
    const char* name;
    std::string sql;
    const char* index;
  };
  // The picks are built with two handled ids, so the plan is that of a statement with an exclusion
  // list. For the owner corrections the text also requires a search by account, not just use of
  // the index.
  const Case cases[] = {
      {"automatic pick", ai_auto_pick_sql({3, 4}), "INDEX tickets_ai_pick"},
      {"triage pick", ai_triage_pick_sql({3, 4}), "INDEX messages_triage"},
      {"read elsewhere", std::string(kTriagePolicySql), "INDEX messages_triage"},
      {"owner corrections", std::string(kOwnerCorrectionsSql), "INDEX tickets_owner_assessed (account_id=?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = plan(c.sql);
    EXPECT_NE(p.find(c.index), std::string::npos) << p;
    // Walked in the order asked for, so the first row that passes ends the statement.
    EXPECT_EQ(p.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << p;
    // No statement walks the messages table or the tickets table itself.
    EXPECT_EQ(p.find("SCAN m\n"), std::string::npos) << p;
    // m and t are the names the statements give the two tables, so a walk shows up in the plan
    // under those.
    EXPECT_EQ(p.find("SCAN t\n"), std::string::npos) << p;
    EXPECT_EQ(p.find("SCAN messages\n"), std::string::npos) << p;
  }
  // A profile from before these indexes gets them at its next open.
  exec("DROP INDEX messages_triage; DROP INDEX tickets_ai_pick; DROP INDEX tickets_owner_assessed");
  // Opening the store on the same file has to create the dropped indexes again, and all three must
  // then be in the schema.
  ASSERT_TRUE(store::open_store(dir_ / "p.db").ok());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN ('messages_triage', "
                  "'tickets_ai_pick', 'tickets_owner_assessed')"),
            3);
}

}  // namespace
}  // namespace torvelle::ai::test
