// New-ticket notifications (titles in every language, the state read and the notified mark)
// and the post-sync ticket hooks (candidates, bodies still missing, the resolved hint and its
// sources, the 300 limit).
#include "sync/ticket_notify.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "runtime/fake_clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "sync/ticket_hooks.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

// Checks the wording of ticket notifications first, then drives the ticket state and the post-sync
// hooks against a small database. The fixture's helpers insert tickets and incoming mail with
// plain SQL, run the hooks under the store lock and read ticket columns back joined into one
// string. A repeated call that returns 0 shows that a message is not handled twice. The interface
// language is set outside the test objects, so the guard here puts the previous one back when its
// scope ends, also after a failed assertion.
class UiLanguage {
 public:
  explicit UiLanguage(std::uint8_t lang) : saved_(i18n::ui_language()) { i18n::set_ui_language(lang); }
  ~UiLanguage() { i18n::set_ui_language(saved_); }

 private:
  std::uint8_t saved_;
};

// The body is the client, a colon and a space, then the subject. Without a client the subject
// stands alone; with a client and an empty subject the separator stays, which gives "Acme: ".
TEST(TicketNotification, TitlesBodiesAndKinds) {
  struct Case {
    std::uint8_t lang;
    std::int64_t priority;
    // With false, priority 2 reads as a new message in the ticket, yet priority 1 still reads as a
    // new critical ticket.
    bool new_ticket;
    const char* client;
    const char* subject;
    const char* title;
    const char* body;
    // Priorities 1 to 4 keep their own number here, but 0, whose title names no priority, becomes
    // 5, and that moves priority 5 to 6.
    std::uint8_t kind;
  } cases[] = {
      {i18n::kEnglish, 3, true, "Acme", "Invoice", "New ticket: normal priority", "Acme: Invoice", 3},
      {i18n::kPolish, 3, true, "Acme", "Invoice", "Nowe zgłoszenie: normalny priorytet", "Acme: Invoice", 3},
      {i18n::kGerman, 2, true, "", "Rechnung", "Neues Ticket: hohe Priorität", "Rechnung", 2},
      {i18n::kEnglish, 1, false, "", "Down", "New critical ticket", "Down", 1},
      {i18n::kEnglish, 2, false, "Acme", "", "New message in ticket", "Acme: ", 2},
      {i18n::kEnglish, 0, true, "", "", "New ticket", "", 5},
      {i18n::kEnglish, 5, true, "", "x", "New ticket: unimportant", "x", 6},
      {i18n::kPolish, 4, true, "", "x", "Nowe zgłoszenie: niski priorytet", "x", 4},
  };
  for (const Case& c : cases) {
    UiLanguage ui(c.lang);
    TicketNotifyState state;
    state.priority = c.priority;
    state.client = c.client;
    state.subject = c.subject;
    auto item = ticket_notification_text(state, c.new_ticket, 42);
    EXPECT_EQ(item.title, c.title) << c.priority;
    EXPECT_EQ(item.body, c.body) << c.priority;
    EXPECT_EQ(item.importance, c.kind) << c.priority;
    EXPECT_EQ(item.message, 42);
  }
}

class TicketSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_account(1);
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    db_.exec("INSERT INTO companies (id, name, created_at, updated_at) VALUES (1, 'Acme', 0, 0)");
    db_.exec("INSERT INTO clients (id, email, name, domain) VALUES (1, 'c@acme.test', 'Carol', 'acme.test')");
  }
  // The client is set but no company, so the notification state has to take its name from the
  // client.
  void ticket(std::int64_t id, const std::string& status = "open") {
    db_.exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
             "last_message_at, client_id) VALUES (" +
             std::to_string(id) + ", 1, 'Subject', 's', '" + status + "', 0, 0, 0, 1)");
  }
  // Adds a bare message row, then fills in the columns the tests vary. The text is spliced between
  // single quotes in the SQL, so it must not contain one. The UID grows with a counter, which
  // keeps several messages of one test apart in the same folder.
  std::int64_t incoming(std::int64_t ticket, std::int64_t date, const std::string& text, bool has_body = true) {
    std::int64_t id = db_.add_message(inbox_, 1000 + next_++);
    db_.exec("UPDATE messages SET ticket_id = " + std::to_string(ticket) + ", date = " + std::to_string(date) +
             ", body_text = '" + text + "', preview = 'preview', has_body = " + (has_body ? "1" : "0") +
             " WHERE id = " + std::to_string(id));
    return id;
  }
  // Returns the number handled, or -1 on failure, so that an error cannot pass for a run that
  // found nothing to do.
  std::int64_t hooks() {
    auto g = db_.lock();
    auto r = post_sync_ticket_hooks(g.conn(), 1);
    EXPECT_TRUE(r.ok()) << error_display(r.error());
    return r.ok() ? *r : -1;
  }
  // In SQL a join with || is NULL as soon as one part is NULL, so a caller that expects an unset
  // column has to wrap it in coalesce.
  std::string ticket_text(std::int64_t id, const std::string& columns) {
    return db_.text("SELECT " + columns + " FROM tickets WHERE id = " + std::to_string(id)).value_or("none");
  }

  // Declared before scoped_, which is built from it, and before db_, so the fake time is in place
  // when the database is created.
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0;
  int next_ = 0;
};

TEST_F(TicketSteps, NotifyStateAndMark) {
  ticket(1);
  const std::int64_t m = incoming(1, 5, "hello");
  db_.exec("UPDATE messages SET read_elsewhere = 1 WHERE id = " + std::to_string(m));
  auto g = db_.lock();
  auto state = ticket_notify_state_get(g.conn(), 1).value();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->client, "Carol");
  EXPECT_TRUE(state->read_elsewhere);
  EXPECT_FALSE(state->notified);
  // Once the ticket has a company, the company's name takes the place of the client's: "Carol"
  // becomes "Acme".
  ASSERT_TRUE(store::execute(g.conn(), "UPDATE tickets SET company_id = 1, status = 'closed' WHERE id = 1").ok());
  state = ticket_notify_state_get(g.conn(), 1).value();
  EXPECT_EQ(state->client, "Acme");
  EXPECT_TRUE(state->closed);
  EXPECT_EQ(ticket_last_incoming_get(g.conn(), 1).value(), m);
  ASSERT_TRUE(ticket_notified_set(g.conn(), 1, 3).ok());
  // Moving the clock makes the second mark differ in time from the first, so the checks below
  // prove that both the priority and the time are overwritten.
  clock_.advance(std::chrono::seconds(10));
  ASSERT_TRUE(ticket_notified_set(g.conn(), 1, 2).ok());
  EXPECT_EQ(*store::query_one<std::int64_t>(g.conn(), "SELECT notified_priority FROM tickets WHERE id = 1"), 2);
  EXPECT_EQ(*store::query_one<std::int64_t>(g.conn(), "SELECT notified_at FROM tickets WHERE id = 1"),
            clock_.unix_seconds());
  // An unknown ticket is a successful call with an empty result, not an error.
  EXPECT_FALSE(ticket_notify_state_get(g.conn(), 99).value());
}

TEST_F(TicketSteps, HooksWaitForTheBodyAndHandleEachMessageOnce) {
  ticket(1);
  ticket(2, "closed");
  const std::int64_t m = incoming(1, 5, "", false);
  incoming(2, 5, "thanks, solved");
  EXPECT_EQ(hooks(), 1);
  // While the body is missing, the mood is a guess and mood_msg holds the negated message id. That
  // records the guess without marking the message as handled for good.
  EXPECT_EQ(ticket_text(1, "mood || ' ' || mood_source || ' ' || mood_msg"), "calm guess " + std::to_string(-m));
  EXPECT_EQ(hooks(), 0);  // waits for the body
  EXPECT_EQ(ticket_text(2, "mood"), "");  // closed tickets are never touched

  db_.exec("UPDATE messages SET has_body = 1, body_text = 'Thanks, that solved it!' WHERE id = " + std::to_string(m));
  EXPECT_EQ(hooks(), 1);
  // With the body present the same message is handled once more and its id turns positive. The
  // hint takes the message's date, 5, as its time.
  EXPECT_EQ(ticket_text(1, "mood_msg || ' ' || resolved_at || ' ' || resolved_source"), std::to_string(m) + " 5 rule");
  EXPECT_EQ(hooks(), 0);

  // A newer message that does not look resolved clears the rule's hint; an AI hint stays.
  incoming(1, 9, "It still does not work");
  EXPECT_EQ(hooks(), 1);
  EXPECT_EQ(ticket_text(1, "coalesce(resolved_at, 'null') || resolved_source"), "null");
  db_.exec("UPDATE tickets SET resolved_at = 11, resolved_reason = 'ai says', resolved_source = 'ai' WHERE id = 1");
  incoming(1, 11, "still broken");
  EXPECT_EQ(hooks(), 1);
  // The message was handled, as the count of 1 shows, yet the hint from the AI survives text that
  // would have cleared one from the rule.
  EXPECT_EQ(ticket_text(1, "resolved_at || resolved_source"), "11ai");
}

TEST_F(TicketSteps, HintSwitchedOffAndTheBatchLimit) {
  {
    auto g = db_.lock();
    ASSERT_TRUE(store::settings_set(g.conn(), "tickets.resolved_hint", "0").ok());
  }
  for (int i = 1; i <= 301; ++i) {
    ticket(i);
    incoming(i, 5, "thanks, solved");
  }
  // A hint stored before the run shows that the switched-off setting neither adds hints nor clears
  // old ones: the count at the end is still 1.
  db_.exec("UPDATE tickets SET resolved_at = 1, resolved_source = 'rule' WHERE id = 1");
  EXPECT_EQ(hooks(), 300);
  EXPECT_EQ(hooks(), 1);
  EXPECT_EQ(hooks(), 0);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM tickets WHERE resolved_at IS NOT NULL"), 1);
}

// In steps: the candidates are found across the steps of the search, each is read again in its
// own step (one a window handled meanwhile is left alone), and all of them are handled.
TEST_F(TicketSteps, HooksInStepsFindEveryCandidateAndReadItAgain) {
  db_.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2100) "
           "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
           "last_message_at, client_id) SELECT i, 1, 'Subject', 's', 'open', 0, 0, 0, 1 FROM k");
  db_.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2100) "
           "INSERT INTO messages (id, folder_id, uid, message_id, ticket_id, subject, from_name, from_addr, to_addrs, "
           "date, preview, body_text, body_html, has_body, threaded) SELECT i, " + std::to_string(inbox_) +
           ", i, 'm' || i, i, 's', '', 'c@acme.test', '', 5, 'preview', 'thanks, solved', '', 1, 1 FROM k");
  // Message ids equal ticket ids here, so mood_msg = id marks a ticket as handled. Five stay
  // unmarked, and closing 2060 leaves four candidates.
  db_.exec("UPDATE tickets SET mood_msg = id WHERE id NOT IN (5, 1999, 2001, 2050, 2060)");
  db_.exec("UPDATE tickets SET status = 'closed' WHERE id = 2060");
  int locks = 0;
  const store::StoreLocker lock = [&]() -> Result<store::StoreGuard> {
    store::StoreGuard g = db_.lock();
    // Locks 1 and 2 belong to the search, so the third opens the first candidate's step. By then
    // 2001 is already on the list, and only reading it again can reveal the change.
    if (++locks == 3) {  // the window handles 2001 after the search
      auto st = store::execute(g.conn(), "UPDATE tickets SET mood_msg = 2001 WHERE id = 2001");
      if (!st.ok()) return std::move(st).error();
    }
    return g;
  };
  auto handled = post_sync_ticket_hooks_steps(lock, 1, std::chrono::milliseconds(0));
  ASSERT_TRUE(handled.ok()) << error_display(handled.error());
  // Four candidates were found, but 2001 was marked in between, which leaves 5, 1999 and 2050. Its
  // step still takes a lock, hence four of them below.
  EXPECT_EQ(*handled, 3);
  EXPECT_EQ(locks, 2 + 4);  // two ranges of tickets, then a candidate per step with no budget
  for (std::int64_t id : {5, 1999, 2050})
    EXPECT_EQ(ticket_text(id, "mood_msg || ' ' || resolved_source"), std::to_string(id) + " rule") << id;
  EXPECT_EQ(ticket_text(2001, "mood || resolved_source"), "");
  EXPECT_EQ(ticket_text(2060, "mood || resolved_source"), "");
  EXPECT_EQ(hooks(), 0);
}

}  // namespace
}  // namespace torvelle::sync
