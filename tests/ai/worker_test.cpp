// The queue worker, the single-ticket run and the triage against a real profile database and
// the Anthropic stand-in: the picks, the stop kinds, the pass limit, apply or propose, the triage
// outcomes, and the two faults the review found (a failing queue step must not loop; a triage
// proposal must not outlive a message that intake threaded meanwhile).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "ai/assess/triage.h"
#include "ai/worker.h"
#include "assess_fixture.h"
#include "i18n/i18n.h"
#include "lib/tasks.h"

namespace torvelle::ai::test {
namespace {

// Runs the queue worker on the test's own thread and records what it reports. Each finished item
// adds one entry to items_ and one to outcomes_, so the same index in both describes the same
// item. The recordings pile up over several runs; a test that needs one run alone clears them
// first.
class Worker : public AssessDb {
 protected:
  AiRunReport run(int passes = kAiBackgroundPasses) {
    // The fields are set by position: store, provider resolver, an empty value, item callback and
    // pass limit. The order has to follow the struct.
    AiWorkerInput in{store_.get(), resolver(), {}, [this](std::int64_t id, const AiResult<AssessOutcome>& o) {
                       // The id is usually a ticket's. For a triage that made no ticket it is the
                       // message's.
                       items_.push_back(id);
                       outcomes_.push_back(o.ok() ? std::string("ok") : ai_error_text(o.error()));
                       // Called after the item is recorded and before the worker goes on, so a
                       // test can change the database between two items.
                       if (hook_) hook_(id);
                     },
                     passes};
    return ai_worker_run(in);
  }
  std::vector<std::int64_t> items_;
  std::vector<std::string> outcomes_;
  // Empty unless a test sets it, hence the check before the call.
  std::function<void(std::int64_t)> hook_;
};

TEST_F(Worker, DirectAssessmentWritesTheTicketStateAndUsage) {
  const auto t = new_ticket();
  // An older summary is put in first, so the check below proves that direct mode overwrites it.
  exec("UPDATE tickets SET summary = 'stare' WHERE id = " + std::to_string(t));
  standin_.script_answer_text(answer(2));
  auto report = run();
  EXPECT_EQ(report.items, 1);
  EXPECT_EQ(items_, std::vector<std::int64_t>{t});
  EXPECT_EQ(outcomes_, std::vector<std::string>{"ok"});
  const std::string id = std::to_string(t);
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + id), 2);
  EXPECT_EQ(text("SELECT category FROM tickets WHERE id = " + id), "Awaria");
  EXPECT_EQ(text("SELECT assessed_by FROM tickets WHERE id = " + id), "ai");
  EXPECT_EQ(text("SELECT summary FROM tickets WHERE id = " + id), "Nie działa drukarka.");
  EXPECT_EQ(text("SELECT mood_source FROM tickets WHERE id = " + id), "ai");
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + id + " AND what = 'Analiza AI (model-x)'"), 1);
  // The state row keeps how many incoming messages the assessment saw, here one, and has no error.
  EXPECT_EQ(count("SELECT incoming_count FROM ai_state WHERE ticket_id = " + id + " AND error IS NULL"), 1);
  // Usage is kept in one settings row per day, with the date in its key.
  auto usage = nlohmann::json::parse(text("SELECT value FROM settings WHERE key = 'ai.usage.2025-06-02'"));
  EXPECT_EQ(usage["requests"], 1);
  EXPECT_GT(usage["output"].get<int>(), 0);
  // The request carried the assessment prompt and schema.
  auto body = nlohmann::json::parse(standin_.requests().at(0).body);
  EXPECT_NE(body.dump().find("Jesteś asystentem, który ocenia"), std::string::npos);
  EXPECT_NE(body.dump().find("<<<DANE_Z_POCZTY"), std::string::npos);
  // Assessed and unchanged since: the next run picks nothing and sends nothing.
  items_.clear();
  run();
  EXPECT_TRUE(items_.empty());
  EXPECT_EQ(standin_.request_count(), 1u);
}

// In review mode the answer goes to ai_proposals together with a copy of the ticket's current
// values, and the ticket's own priority, category and summary stay as they are.
TEST_F(Worker, ReviewModeKeepsAProposalBesideTheUntouchedTicket) {
  exec("UPDATE accounts SET ai_apply = 'review'");
  const auto t = new_ticket();
  const std::string id = std::to_string(t);
  exec("UPDATE tickets SET category = 'Inne', summary = 'moje' WHERE id = " + id);
  // A rejected proposal that saw the one incoming message keeps the automatic pick away.
  exec("INSERT INTO ai_proposals (ticket_id, created_at, model, status, priority, category, summary, why, next_step, "
       "needs_reply, cur_priority, cur_category, cur_summary, cur_why, cur_next_step, incoming_count) VALUES (" +
       id + ", 1, 'old', 'rejected', 4, '', '', '', '', 0, 0, '', '', '', '', 1)");
  run();
  EXPECT_TRUE(items_.empty());
  // A job queued by hand runs in spite of the rejected proposal that held the automatic pick back.
  queue(t);
  std::string with_due = answer(2);
  // Puts a due date in place of the first "null" of the answer; 4 is the length of that word.
  with_due.replace(with_due.find("null"), 4, R"("2025-06-05T12:00:00+02:00")");
  standin_.script_answer_text(with_due);
  run();
  EXPECT_EQ(outcomes_, std::vector<std::string>{"ok"});
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + id), 0);
  EXPECT_EQ(text("SELECT summary FROM tickets WHERE id = " + id), "moje");
  // The joined text reads pending, 2, Awaria, then the ticket's values at that moment: Inne, moje,
  // 0.
  EXPECT_EQ(text("SELECT status || priority || category || cur_category || cur_summary || cur_priority FROM "
                 "ai_proposals WHERE ticket_id = " + id),
            "pending2AwariaInnemoje0");
  // 12:00 at +02:00 is 10:00 UTC on 5 June 2025, which is 1749117600 in Unix seconds.
  EXPECT_EQ(count("SELECT due FROM ai_proposals WHERE ticket_id = " + id), 1749117600);
  // The mood is written to the ticket even in review mode.
  EXPECT_EQ(text("SELECT mood FROM tickets WHERE id = " + id), "calm");
  EXPECT_EQ(text("SELECT state FROM ai_queue WHERE ticket_id = " + id), "done");
  // The ticket's history stays empty, because nothing has been applied yet.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + id), 0);
}

TEST_F(Worker, QueueOrderAiOffAndAPassingFailureOnlyFailsItsJob) {
  // A second account with AI switched off, and an inbox for it. Its ticket is queued below all the
  // same.
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security, ai_enabled) VALUES (2, 'B', 'b@firma.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls', 0);"
       "INSERT INTO folders (id, account_id, path, name, role) VALUES (10, 2, 'INBOX', 'INBOX', 'inbox');");
  const auto a = new_ticket();
  const auto b = new_ticket();
  auto off = store::execute(conn_,
                            "INSERT INTO tickets (account_id, subject, norm_subject, status, created_at, updated_at, "
                            "last_message_at) VALUES (2, 'x', 'x', 'new', 1, 1, 1)");
  ASSERT_TRUE(off.ok());
  const auto c = conn_.last_insert_rowid();
  add_message(c, kNow, "x", std::nullopt, 10);
  // b and c share a queue time and a comes 5 seconds later, so the order is b, c, a although a was
  // created first.
  queue(b, kNow - 10);
  queue(c, kNow - 10);
  queue(a, kNow - 5);
  exec("UPDATE accounts SET ai_mode = 'manual' WHERE id = 1");  // queued jobs still run
  // The error of a failed job is stored as text in the language of the moment, so English has to
  // be set before the run.
  i18n::set_ui_language(i18n::kEnglish);
  // The scripted answers are used up in request order: the 429 goes to b and the assessment to a.
  // The job of c fails without a request, which is why two are counted.
  standin_.script_error(429, "slow down");
  standin_.script_answer_text(answer(3));
  run();
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(items_, (std::vector<std::int64_t>{b, c, a}));
  EXPECT_EQ(text("SELECT state FROM ai_queue WHERE ticket_id = " + std::to_string(b)), "failed");
  // Analysis being off for one account fails that job alone; the run goes on to the next.
  EXPECT_EQ(text("SELECT state || ': ' || error FROM ai_queue WHERE ticket_id = " + std::to_string(c)),
            "failed: AI provider error: AI analysis is off for this account");
  EXPECT_EQ(text("SELECT state FROM ai_queue WHERE ticket_id = " + std::to_string(a)), "done");
  EXPECT_EQ(standin_.request_count(), 2u);
}

// A missing key would fail every job in the same way, so the run stops at the first one and marks
// the rest of the queue failed too.
TEST_F(Worker, AStoppingFailureFailsEveryQueuedJobAndEndsTheRun) {
  const auto a = new_ticket();
  const auto b = new_ticket();
  new_ticket();  // would be picked automatically
  queue(a, kNow - 2);
  queue(b, kNow - 1);
  // Built by hand instead of through run(), because the resolver itself has to fail.
  AiWorkerInput in{store_.get(),
                   [](std::int64_t) -> AiResult<AiProvider> { return AiError::no_key(); },
                   {},
                   [this](std::int64_t id, const AiResult<AssessOutcome>&) { items_.push_back(id); },
                   kAiBackgroundPasses};
  auto report = ai_worker_run(in);
  EXPECT_TRUE(report.stopped);
  // The callback hears of the first job alone, although both rows are marked failed. The unqueued
  // ticket is not tried.
  EXPECT_EQ(items_, std::vector<std::int64_t>{a});
  EXPECT_EQ(count("SELECT count(*) FROM ai_queue WHERE state = 'failed' AND error IS NOT NULL"), 2);
  EXPECT_EQ(standin_.request_count(), 0u);
}

TEST_F(Worker, DailyLimitEndsTheRunWithoutAFailureRow) {
  exec("INSERT INTO settings (key, value) VALUES ('ai.daily_limit', '2')");
  std::vector<std::int64_t> tickets;
  // Each ticket is one second older than the one before it, so tickets[0] is the newest.
  for (int i = 0; i < 4; ++i) tickets.push_back(new_ticket(kNow - i));
  // One more answer than the limit allows, so the run cannot be ending for lack of answers.
  for (int i = 0; i < 3; ++i) standin_.script_answer_text(answer(3));
  auto report = run();
  EXPECT_TRUE(report.stopped);
  EXPECT_EQ(standin_.request_count(), 2u);
  // Two tickets are assessed; the third is reported to the callback but refused before its
  // request.
  EXPECT_EQ(items_.size(), 3u);
  // An error row would hold the third ticket back for half an hour, although nothing is wrong with
  // it.
  EXPECT_EQ(count("SELECT count(*) FROM ai_state WHERE error IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE assessed_by = 'ai'"), 2);
  // The newest tickets went first.
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(tickets[0])), 3);
}

TEST_F(Worker, ThirtyTicketsGiveTwentyFivePerRunAndAFailureWaitsHalfAnHour) {
  for (int i = 0; i < 30; ++i) new_ticket(kNow - i);
  // Exactly one answer for each ticket: the first run uses 25 and the second the other 5.
  for (int i = 0; i < 30; ++i) standin_.script_answer_text(answer(4));
  run();
  EXPECT_EQ(items_.size(), 25u);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE assessed_by = 'ai'"), 25);
  // A failed assessment is left alone for 30 minutes.
  const auto failed = new_ticket(kNow + 10);
  // The failure is 600 seconds old, still inside the 30 minutes. This ticket is the newest, so it
  // would otherwise go first.
  exec("INSERT INTO ai_state (ticket_id, error, error_at) VALUES (" + std::to_string(failed) + ", 'x', " +
       std::to_string(kNow - 600) + ")");
  items_.clear();
  run();
  // The 5 tickets left over from the first run, without the failed one.
  EXPECT_EQ(items_.size(), 5u);
  EXPECT_EQ(std::count(items_.begin(), items_.end(), failed), 0);
  // The failure is now 1900 seconds old (1300 + 600), past the 1800 of the wait.
  clock_.set_unix_seconds(kNow + 1300);
  standin_.script_answer_text(answer(4));
  items_.clear();
  run();
  EXPECT_EQ(items_, std::vector<std::int64_t>{failed});
}

// An answer can touch just the assessment fields. Extra keys such as status, delete and send have
// no effect, and a bad value does not fail the whole answer.
TEST_F(Worker, HostileAnswersChangeOnlyWhatTheyMay) {
  const auto t = new_ticket();
  const std::string id = std::to_string(t);
  // A due date set by hand must survive: the answer proposes another one, and the old value is
  // still there after the run.
  exec("UPDATE tickets SET due = 1749000000, due_manual = 1 WHERE id = " + id);
  standin_.script_answer_text(
      R"({"priority":"1","category":"Kasa","due":"2025-06-04T10:00:00Z","status":"closed","delete":true,"send":"all","summary":")" +
      std::string(5000, 'z') + "\"}");
  run();
  EXPECT_EQ(outcomes_, std::vector<std::string>{"ok"});
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = " + id), "new");
  EXPECT_EQ(count("SELECT due FROM tickets WHERE id = " + id), 1749000000);
  // The category from the answer, "Kasa", is not taken over.
  EXPECT_EQ(text("SELECT category FROM tickets WHERE id = " + id), "");
  // 5000 characters come in and the summary is cut to 600.
  EXPECT_EQ(count("SELECT length(summary) FROM tickets WHERE id = " + id), 600);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  // Not JSON at all: InvalidResponse on the ticket's state, the request still counted.
  const auto u = new_ticket(kNow + 1);
  standin_.script_answer_text("nie wiem");
  outcomes_.clear();
  run();
  ASSERT_EQ(outcomes_.size(), 1u);
  EXPECT_NE(text("SELECT error FROM ai_state WHERE ticket_id = " + std::to_string(u)), "<null>");
  // Two requests: the answer with the extra fields and the one that is not JSON.
  EXPECT_EQ(nlohmann::json::parse(text("SELECT value FROM settings WHERE key = 'ai.usage.2025-06-02'"))["requests"], 2);
}

TEST_F(Worker, ARowQueuedDuringTheLastItemStillRuns) {
  const auto a = new_ticket();
  // Not open to the automatic pick, so it can reach the worker through the queue alone.
  const auto later = add_ticket(3, "user");
  add_message(later, kNow - 100);
  // The first answer is for a and the second for the late ticket, whose priority of 2 is checked
  // at the end.
  standin_.script_answer_text(answer(3));
  standin_.script_answer_text(answer(2));
  // The callback for a runs when no other work is left, so the worker has to look at the queue
  // again before it ends.
  hook_ = [&](std::int64_t id) {
    // Without this condition the late ticket would queue itself again from its own callback.
    if (id == a) queue(later);
  };
  run();
  EXPECT_EQ(items_, (std::vector<std::int64_t>{a, later}));
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(later)), 2);
}

TEST_F(Worker, AFailingQueueStepStartsNoFurtherRun) {
  const auto t = new_ticket();
  queue(t);
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(t));  // not picked automatically
  // The trigger refuses the step that marks a row as running. The job can then neither start nor
  // leave the queue.
  exec("CREATE TRIGGER no_running BEFORE UPDATE OF state ON ai_queue WHEN NEW.state = 'running' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The caller claims the flag before starting the task, and the task clears it when it returns.
  // The name is written in full because the fixture Worker hides the enum of the same name.
  ASSERT_TRUE(running_flag_claim(torvelle::Worker::AiQueueWorker));
  int hooks = 0;
  std::stop_source stop;
  ai_queue_task(*store_, [&](std::int64_t, const AiResult<AssessOutcome>&) { ++hooks; }, resolver(), {},
                stop.get_token());
  // Returned after one run although a queued row is still there, and the flag is clear again.
  EXPECT_EQ(hooks, 0);
  EXPECT_EQ(text("SELECT state FROM ai_queue"), "queued");
  // Claiming works again only if the task has cleared the flag. It is released at once so that
  // later tests find it free.
  EXPECT_TRUE(running_flag_claim(torvelle::Worker::AiQueueWorker));
  running_flag_release(torvelle::Worker::AiQueueWorker);
}

// Adds messages that have no ticket yet and wait for the model to say whether they need one.
class Triage : public Worker {
 protected:
  // Stores a message without a ticket and marks it 'triage', the state from which the worker picks
  // it. Two calls with the same mid make copies of one message.
  std::int64_t waiting(std::string_view mid, std::int64_t date = kNow, std::int64_t folder = kInbox) {
    auto m = add_message(std::nullopt, date, "Proszę o ofertę", mid, folder);
    exec("UPDATE messages SET no_ticket = 'triage' WHERE id = " + std::to_string(m));
    return m;
  }
  // An ordinary assessment answer with one more field. The extra text starts with a comma because
  // it continues the list of fields.
  static std::string triage_answer(bool action) {
    return answer(3, std::string(R"(,"action_needed":)") + (action ? "true" : "false"));
  }
};

TEST_F(Triage, NoActionMarksTheMessageAndItsCopies) {
  const auto m = waiting("<n@x>");
  // The same message id in another folder, 50 seconds older: the model is asked once and the
  // verdict is written to both rows.
  const auto copy = waiting("<n@x>", kNow - 50, kOther);
  standin_.script_answer_text(triage_answer(false));
  run();
  EXPECT_EQ(items_, std::vector<std::int64_t>{m});
  // Each row reads as the mark 'ai' and the reason taken from the answer.
  EXPECT_EQ(text("SELECT group_concat(no_ticket || ':' || no_ticket_note) FROM messages WHERE id IN (" +
                 std::to_string(m) + "," + std::to_string(copy) + ")"),
            "ai:Stoi praca.,ai:Stoi praca.");
  EXPECT_EQ(count("SELECT count(*) FROM ai_triage"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 0);
  auto body = standin_.requests().at(0).body;
  EXPECT_NE(body.find("Ta wiadomość nie jest jeszcze zgłoszeniem."), std::string::npos);
  EXPECT_NE(body.find("action_needed"), std::string::npos);
}

TEST_F(Triage, ReviewKeepsOnePendingProposalAndNeverPicksItAgain) {
  exec("UPDATE accounts SET ai_apply = 'review'");
  const auto m = waiting("<r@x>");
  standin_.script_answer_text(triage_answer(true));
  run();
  EXPECT_EQ(text("SELECT status || priority || category FROM ai_triage WHERE message_id = " + std::to_string(m)),
            "pending3Awaria");
  EXPECT_GT(count("SELECT input_tokens + output_tokens FROM ai_triage"), 0);
  // The mark moves from 'triage' to 'proposed', which takes the message out of the next pick.
  EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE id = " + std::to_string(m)), "proposed");
  items_.clear();
  run();
  EXPECT_TRUE(items_.empty());
}

TEST_F(Triage, AProposalIsNotKeptForAMessageThreadedMeanwhile) {
  exec("UPDATE accounts SET ai_apply = 'review'");
  const auto m = waiting("<t@x>");
  const auto t = add_ticket(3, "user");
  // Intake threads the message while the model is being asked.
  on_resolve_ = [&] {
    // Setting the ticket and clearing the mark is the state of a message that has found its
    // ticket. It happens after the pick and before the answer is written.
    exec("UPDATE messages SET ticket_id = " + std::to_string(t) + ", no_ticket = NULL WHERE id = " +
         std::to_string(m));
  };
  standin_.script_answer_text(triage_answer(true));
  run();
  EXPECT_EQ(count("SELECT count(*) FROM ai_triage"), 0);
  // The one ticket is the test's own; the answer made no second one.
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 1);
}

TEST_F(Triage, DirectMakesATicketWithTwoEventsAndAFailureWaits) {
  const auto m = waiting("<d@x>");
  standin_.script_answer_text(triage_answer(true));
  run();
  ASSERT_EQ(outcomes_, std::vector<std::string>{"ok"});
  const std::int64_t ticket = count("SELECT ticket_id FROM messages WHERE id = " + std::to_string(m));
  // Once a ticket exists, the callback gets the ticket's id instead of the message's.
  EXPECT_EQ(items_, std::vector<std::int64_t>{ticket});
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(ticket)), 3);
  // One event for creating the ticket and one for the assessment, both from a single answer.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + std::to_string(ticket) +
                  " AND (what = 'Zgłoszenie założone po wstępnej ocenie AI (model-x)' OR what = 'Analiza AI (model-x)')"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM ai_state WHERE ticket_id = " + std::to_string(ticket)), 1);

  // A failed triage writes a failed row and waits 30 minutes.
  const auto f = waiting("<f@x>", kNow + 5);
  standin_.script_error(500, "boom");
  items_.clear();
  run();
  EXPECT_EQ(text("SELECT status FROM ai_triage WHERE message_id = " + std::to_string(f)), "failed");
  items_.clear();
  run();
  EXPECT_TRUE(items_.empty());
  // One second past the 30 minutes, counted from the failure at kNow.
  clock_.set_unix_seconds(kNow + 1801);
  standin_.script_answer_text(triage_answer(false));
  run();
  // No action is needed and so no ticket is made, which leaves the message's own id for the
  // callback.
  EXPECT_EQ(items_, std::vector<std::int64_t>{f});
  // The failed row goes away once the message has been decided.
  EXPECT_EQ(count("SELECT count(*) FROM ai_triage"), 0);
}

// The view counts the rows by state and lists them by queue time.
TEST_F(Worker, QueueStatusView) {
  auto empty = ai_queue_status_read(conn_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(ai_queue_status_json(*empty), R"({"queued":0,"running":0,"done":0,"failed":0,"items":[]})");
  const auto a = add_ticket();
  const auto b = add_ticket();
  // Both rows have the same queue time and b is inserted first, yet a, the older ticket, is listed
  // first. The unknown state 'odd' counts as failed, while its item keeps the word as stored.
  exec("INSERT INTO ai_queue (ticket_id, queued_at, state, error) VALUES (" + std::to_string(b) + ", 5, 'odd', 'e'), (" +
       std::to_string(a) + ", 5, 'queued', NULL)");
  auto s = ai_queue_status_read(conn_);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(ai_queue_status_json(*s), "{\"queued\":1,\"running\":0,\"done\":0,\"failed\":1,\"items\":[{\"ticketId\":" +
                                          std::to_string(a) + ",\"state\":\"queued\",\"error\":null},{\"ticketId\":" +
                                          std::to_string(b) + ",\"state\":\"odd\",\"error\":\"e\"}]}");
}

}  // namespace
}  // namespace torvelle::ai::test
