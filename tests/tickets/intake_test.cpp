/*
 * Google Test cases run the ticket intake against an SQLite database and check what it writes. A
 * test typically inserts unfiled message rows, calls the intake for account 1, then reads back
 * tickets, stored reasons, event lines and the list of announced mail. The tests share the
 * fixture's connection, fake clock and uid counter, and because filing marks a row threaded, a
 * second run in the same test sees only mail added since. The later tests compare stepped intake
 * with a single run and check the cost and query plans of its reads.
 */
#include "tickets/intake.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

// One row for the messages table, with defaults that suit most tests. The default sender's domain
// belongs to the company seeded by the fixture, so untouched mail in an analysed folder with
// policy 'selected' opens a ticket. Tests fill it with designated initializers, which must follow
// the declaration order, so moving a field breaks the callers that name it.
struct Mail {
  std::int64_t folder = TicketsDb::kInbox;
  std::string msgid{};
  std::string in_reply_to{};
  std::string refs{};
  std::string subject = "Awaria drukarki";
  std::string from_name = "Jan Klient";
  std::string from = "jan@klient.example";
  std::int64_t date = 0;  // 0: the fake clock's now
  std::string body{};
  std::string html{};
  std::string attached = "[]";
  bool backlog = false;
  bool read_elsewhere = false;
  bool from_history = false;
  bool first_sync = false;
  bool is_list = false;
  std::optional<std::string> no_ticket{};
};

// Fixture with one folder for each way intake may treat mail: folder 5 takes everything, 6 is
// manual, 7 is not analysed and 8 holds headers only. Folder 1 is analysed with policy 'selected',
// so its mail needs a reason, such as a known contact or company, to open a ticket.
class Intake : public TicketsDb {
 protected:
  Intake() {
    // Event lines are compared as English text, so the language has to be fixed before any intake
    // runs.
    i18n::set_ui_language(i18n::kEnglish);
    exec(
        "UPDATE folders SET mode = 'full', analyze = 1, ticket_policy = 'selected' WHERE id = 1;"
        "UPDATE folders SET mode = 'full', analyze = 0 WHERE id IN (2, 3);"
        "INSERT INTO folders (id, account_id, path, name, mode, analyze, ticket_policy) VALUES "
        "(5, 1, 'Lista', 'Lista', 'full', 1, 'all'), (6, 1, 'Reczne', 'Reczne', 'full', 1, 'manual'), "
        "(7, 1, 'Archiwum', 'Archiwum', 'full', 0, 'all'), (8, 1, 'Naglowki', 'Naglowki', 'headers', 1, 'all');"
        "INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES "
        "(1, 'Klient SA', '[\"klient.example\"]', 0, 0);");
  }
  // The language is set through a free function and not held by the fixture, so it has to be put
  // back for whatever runs next in the process.
  ~Intake() override { i18n::set_ui_language(i18n::kPolish); }

  // Inserts one message and returns its row id. The threaded column is not among those written, so
  // the row keeps the schema's default and the next run picks it up as new mail. Each call takes a
  // fresh uid.
  std::int64_t mail(const Mail& m) {
    // An empty id or reply-to is stored as NULL, so mail without one looks like mail that lacked
    // the header. The references column gets the text as it is, even when empty.
    auto opt = [](const std::string& s) {
      return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
    };
    auto r = store::execute(
        conn_,
        "INSERT INTO messages (folder_id, uid, message_id, in_reply_to, refs, subject, from_name, from_addr, to_addrs, "
        "date, preview, body_text, body_html, fwd_attached, backlog, read_elsewhere, from_history, first_sync, "
        "is_list, "
        "no_ticket) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'pomoc@firma.example', ?9, '', ?10, ?11, ?12, ?13, ?14, "
        "?15, ?16, ?17, ?18)",
        m.folder, next_uid_++, opt(m.msgid), opt(m.in_reply_to), m.refs, m.subject, m.from_name, m.from,
        m.date ? m.date : clock_.unix_seconds(), m.body, m.html, m.attached, m.backlog, m.read_elsewhere,
        m.from_history, m.first_sync, m.is_list, m.no_ticket);
    // EXPECT is needed here because ASSERT can only be used in functions returning void. The same
    // holds for the other helpers that return a value.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return conn_.last_insert_rowid();
  }
  // Files all waiting mail of account 1, or one message when its id is given. An error is recorded
  // as a test failure before the empty list is returned, so a test that expects no announcements
  // cannot pass because the intake failed.
  std::vector<NewMailItem> run(std::optional<std::int64_t> only = std::nullopt) {
    auto r = thread_new_mail(conn_, 1, only);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? *r : std::vector<NewMailItem>{};
  }
  std::optional<std::int64_t> ticket_of(std::int64_t msg) {
    return opt_int(("SELECT ticket_id FROM messages WHERE id = " + std::to_string(msg)).c_str());
  }
  // A dash stands for NULL, so comparing with "-" checks that no reason was stored at all.
  std::string reason_of(std::int64_t msg) {
    return text(("SELECT coalesce(no_ticket, '-') FROM messages WHERE id = " + std::to_string(msg)).c_str());
  }
  // Reads one ticket column as text whatever its type: a priority of 5 comes back as "5" and a
  // NULL as "NULL". The column name is joined into the SQL because a bound parameter can stand for
  // a value but not for a column.
  std::string col(std::int64_t ticket, const char* column) {
    return text(("SELECT coalesce(CAST(" + std::string(column) +
                 " AS TEXT), 'NULL') FROM tickets WHERE id = " + std::to_string(ticket))
                    .c_str());
  }
  // Returns the ticket's history as "actor: text" in the order it was written. Tests use the first
  // and last entries to check which decision was logged first and what was added at the end.
  std::vector<std::string> events(std::int64_t ticket) {
    auto v = store::query_all<std::string>(
        conn_, "SELECT actor || ': ' || what FROM ticket_events WHERE ticket_id = ?1 ORDER BY id", ticket);
    return v.ok() ? *v : std::vector<std::string>{};
  }
  void known_contact(const char* email) {
    exec(std::string("INSERT INTO clients (email, name, domain, added) VALUES ('") + email + "', 'x', 'd', 1)");
  }
};

// Folder 8 is analysed and its policy is 'all', so its headers mode is the one thing that keeps
// this mail from opening a ticket. Both rows must still be marked threaded, or every later run
// would read them again.
TEST_F(Intake, HeadersOnlyAndDraftsAreMarkedThreadedWithNothingElse) {
  const auto h = mail({.folder = 8, .msgid = "<h@x>"});
  const auto d = mail({.folder = kDrafts, .msgid = "<d@x>"});
  EXPECT_TRUE(run().empty());
  for (auto id : {h, d}) {
    EXPECT_FALSE(ticket_of(id));
    EXPECT_EQ(reason_of(id), "-");
    EXPECT_EQ(count(("SELECT threaded FROM messages WHERE id = " + std::to_string(id)).c_str()), 1);
  }
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 0);
}

TEST_F(Intake, CustomerMailOpensATicketAndItsReplyInTheSameRunJoinsIt) {
  // The reply has an unrelated subject, so the reply-to id is the only link to the first message.
  // That message is filed in the same run, which means its ticket must already be stored when the
  // reply is looked up.
  const auto a = mail({.folder = 5, .msgid = "<a@k>", .date = 1000});
  const auto b =
      mail({.folder = 5, .msgid = "<b@k>", .in_reply_to = "<a@k>", .subject = "Zupełnie inny", .date = 2000});
  const auto items = run();
  const auto t = ticket_of(a);
  ASSERT_TRUE(t);
  EXPECT_EQ(ticket_of(b), t);
  // The flag is true for the message that opened the ticket and false for the one that joined it.
  EXPECT_EQ(items, (std::vector<NewMailItem>{{t, a, true}, {t, b, false}}));
  EXPECT_EQ(col(*t, "status"), "new");
  EXPECT_EQ(col(*t, "subject"), "Awaria drukarki");
  EXPECT_EQ(col(*t, "norm_subject"), "awaria drukarki");
  EXPECT_EQ(col(*t, "created_at"), "1000");
  EXPECT_EQ(col(*t, "last_message_at"), "2000");
  EXPECT_EQ(col(*t, "last_incoming_at"), "2000");
  EXPECT_EQ(col(*t, "company_id"), "1");  // the contact's company from its domain
  // The single line comes from the reply. A ticket opened by the folder policy 'all' gets no line
  // of its own, and further mail leaves a ticket that is still 'new' in that status.
  EXPECT_EQ(events(*t), (std::vector<std::string>{"mail: New message from the customer"}));
  EXPECT_EQ(text("SELECT name || '/' || domain || '/' || company_id FROM clients"), "Jan Klient/klient.example/1");
  EXPECT_TRUE(run().empty());  // processed once

  // Later mail renames the contact, but neither to its bare address nor to nothing.
  int n = 0;
  // Each pass uses a different subject, so no mail joins an earlier ticket: one ticket from the
  // first pair and four from here make five. The first name is taken over; the bare address, the
  // blank and the empty name must leave it alone.
  for (const char* name : {"Jan K.", "jan@klient.example", " ", ""}) {
    mail({.folder = 5, .subject = "Nowa sprawa " + std::to_string(++n), .from_name = name});
    run();
  }
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 5);
  EXPECT_EQ(text("SELECT name FROM clients"), "Jan K.");
}

TEST_F(Intake, ThreadLookupTriesOwnIdThenReplyToThenReferencesFromTheLast) {
  // Tickets 1..3 hold messages <m1>, <m2>, <m3>.
  for (int i = 1; i <= 3; ++i) {
    const auto t = add_ticket("open");
    // The row is written with its ticket and threaded = 1, so intake treats it as mail filed
    // earlier and can find it by id but does not file it again.
    exec(
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, "
        "date, preview, body_text, body_html) VALUES (1, " +
        std::to_string(100 + i) + ", " + std::to_string(t) + ", 1, '<m" + std::to_string(i) +
        ">', 's', '', 'x@y.example', '', 1, '', '', '')");
  }
  // The second row has candidates for all three tickets and must take 3, because reply-to comes
  // before the references. In the third, the references are split at double spaces and tabs and
  // read from the end: the last id finds nothing, the one before it gives ticket 2, and the first
  // is not reached. In the fourth the reply-to id is unknown, so the references decide.
  struct Case {
    Mail m;
    std::int64_t ticket;
  } cases[] = {
      {{.msgid = "<m2>", .in_reply_to = "<m1>", .refs = "<m3>"}, 2},  // a copy in another folder
      {{.msgid = "<new1>", .in_reply_to = "<m3>", .refs = "<m1> <m2>"}, 3},
      {{.msgid = "<new2>", .refs = "<m1>  <m2>\t<nothing>"}, 2},  // the last reference has no ticket
      {{.msgid = "<new3>", .in_reply_to = "<gone>", .refs = "<m1>"}, 1},
  };
  for (auto& c : cases) {
    // This folder takes all mail, so a failed lookup would still end in some ticket. The expected
    // number, not the mere presence of a ticket, is what proves the lookup.
    c.m.folder = 5;
    const auto id = mail(c.m);
    run();
    EXPECT_EQ(ticket_of(id), c.ticket) << c.m.msgid;
  }
}

// The window runs from the ticket's newest message, not from its creation. Mail on day 29 joins
// and moves the newest message to that day; mail 31 days after that, on day 60, is too late and
// opens another ticket.
TEST_F(Intake, SubjectJoinsTheSameCustomerWithinThirtyDays) {
  const std::int64_t start = 1'700'000'000;
  const auto a = mail({.folder = 5, .subject = "Awaria drukarki", .date = start});
  run();
  const auto t = *ticket_of(a);
  // Both reply prefixes are dropped, the case is lowered and the run of spaces shrinks to one,
  // which leaves "awaria drukarki", the same key as the first ticket.
  const auto same = mail({.subject = "RE:  AW: awaria   DRUKARKI ", .date = start + 29 * 86400});
  // The subject and the company match, but the sender's address differs, so this must not join.
  // Its own ticket takes the subject without the reply prefix.
  const auto other_sender =
      mail({.subject = "Re: Awaria drukarki", .from = "ola@klient.example", .date = start + 29 * 86400 + 1});
  run();
  EXPECT_EQ(ticket_of(same), t);
  EXPECT_NE(ticket_of(other_sender), t);  // a ticket of its own (company sender)
  EXPECT_EQ(col(*ticket_of(other_sender), "subject"), "Awaria drukarki");
  const auto late = mail({.folder = 5, .subject = "Fwd: awaria drukarki", .date = start + 29 * 86400 + 31 * 86400});
  run();
  ASSERT_TRUE(ticket_of(late));
  EXPECT_NE(ticket_of(late), t);
}

TEST_F(Intake, DecisionWithoutATicket) {
  // With these settings, ordinary mail that no condition decides is left with the reason 'triage'.
  // The end of the test switches the mode to show that the same kind of mail then gets 'policy'.
  exec("UPDATE accounts SET ai_enabled = 1, ai_mode = 'auto'");
  known_contact("stały@znany.example");
  // The address lies in the seeded company's domain, so the case shows that ignoring a contact
  // outweighs the company match that would otherwise open a ticket.
  exec("INSERT INTO clients (email, name, domain, ignored) VALUES ('ignor@klient.example', 'x', 'd', 1)");
  // The cases share one subject, so the different senders are what keeps them from joining each
  // other's tickets. A new case needs a sender of its own too.
  struct Case {
    const char* name;
    Mail m;
    const char* reason;  // "-" none; "ticket" a ticket was created
    const char* line;    // the reason line of the new ticket, or ""
  } cases[] = {
      {"manual folder", {.folder = 6, .from = "a@nowy.example"}, "manual", ""},
      {"folder not analysed", {.folder = 7, .from = "b@nowy.example"}, "-", ""},
      {"folder policy all", {.folder = 5, .from = "c@nowy.example"}, "ticket", ""},
      {"history without a rule", {.from = "d@nowy.example", .from_history = true}, "history", ""},
      {"known contact",
       {.from = "stały@znany.example"},
       "ticket",
       "mail: Ticket because the sender is a known contact"},
      {"company domain",
       {.from = "e@klient.example"},
       "ticket",
       "mail: Ticket because the sender belongs to a known company"},
      {"ignored contact", {.from = "ignor@klient.example"}, "triage", ""},
      {"list mail", {.from = "f@nowy.example", .is_list = true}, "policy", ""},
      {"backlog", {.from = "g@nowy.example", .backlog = true}, "policy", ""},
      {"read elsewhere", {.from = "h@nowy.example", .read_elsewhere = true}, "policy", ""},
      {"left for triage", {.from = "i@nowy.example"}, "triage", ""},
  };
  for (const auto& c : cases) {
    const auto id = mail(c.m);
    run();
    if (std::string(c.reason) == "ticket") {
      ASSERT_TRUE(ticket_of(id)) << c.name;
      EXPECT_EQ(reason_of(id), "-") << c.name;
      // The folder policy 'all' leaves the history empty, while a ticket opened for a contact or
      // company starts with the line that says why.
      auto ev = events(*ticket_of(id));
      if (*c.line) {
        ASSERT_FALSE(ev.empty()) << c.name;
        EXPECT_EQ(ev.front(), c.line) << c.name;
      } else {
        EXPECT_TRUE(ev.empty()) << c.name;
      }
    } else {
      EXPECT_FALSE(ticket_of(id)) << c.name;
      EXPECT_EQ(reason_of(id), c.reason) << c.name;
    }
  }
  exec("UPDATE accounts SET ai_mode = 'manual'");
  const auto id = mail({.from = "j@nowy.example"});
  run();
  EXPECT_EQ(reason_of(id), "policy");
}

// Mail filed again (its threaded mark reset, as making a ticket from a message does for the
// mail left for triage) leaves with the columns of the new decision whatever the row held: an
// earlier note, forward fields, direction or ticket does not stay behind; mail whose row already
// holds the decision's values ends the same as fresh mail.
TEST_F(Intake, MailFiledAgainGetsEveryColumnOfTheNewDecision) {
  exec("UPDATE accounts SET ai_enabled = 1, ai_mode = 'auto'");
  // The ticket has to exist so that the case with an earlier ticket points at a real row. No
  // message here links to it by thread or subject, so a leftover 40 in the result could only be
  // the old value.
  exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
       "last_message_at) VALUES (40, 1, 'x', 'x', 'new', 0, 0, 0)");
  struct Case {
    const char* name;
    const char* before;  // columns set before the message is filed again
  } cases[] = {
      {"fresh", ""},
      {"earlier note", "no_ticket = 'triage', no_ticket_note = 'AI: newsletter'"},
      {"stale forward", "fwd_name = 'Ktoś', fwd_addr = 'ktos@x.example', fwd_subject = 's', fwd_date = 'd'"},
      {"one forward field", "fwd_date = 'd'"},
      {"marked outgoing", "outgoing = 1"},
      {"an earlier ticket", "ticket_id = 40"},
      {"the decision already there", "no_ticket = 'triage'"},
  };
  // Taken from the first case and used as the yardstick for the rest, so the case with nothing set
  // beforehand has to stay first.
  std::string fresh;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = mail({.subject = std::string("Pytanie ") + c.name, .from = "q@nowy.example"});
    if (*c.before) exec("UPDATE messages SET " + std::string(c.before) + " WHERE id = " + std::to_string(id));
    run();
    // Joins nine columns into one string so that a single comparison covers the whole decision.
    // Each nullable column needs coalesce, because joining a NULL with || would turn the whole
    // result into NULL.
    const std::string filed =
        text(("SELECT threaded || '|' || outgoing || '|' || coalesce(ticket_id, '-') || '|' || "
              "coalesce(no_ticket, '-') || '|' || coalesce(no_ticket_note, '-') || '|' || coalesce(fwd_name, '-') || "
              "'|' || coalesce(fwd_addr, '-') || '|' || coalesce(fwd_subject, '-') || '|' || coalesce(fwd_date, '-') "
              "FROM messages WHERE id = " + std::to_string(id))
                 .c_str());
    if (fresh.empty()) fresh = filed;
    // Read from the left: threaded, not outgoing, no ticket, reason 'triage', no note, and none of
    // the four forward fields.
    EXPECT_EQ(filed, "1|0|-|triage|-|-|-|-|-");
    EXPECT_EQ(filed, fresh);
  }
}

TEST_F(Intake, RulesDecideTicketsAndPriorities) {
  // Two rules have the same pattern but different priorities, so the position decides between
  // them. The domain rule between them has no priority and only creates tickets.
  exec(
      "INSERT INTO rules (account_id, field, pattern, priority, create_ticket, position) VALUES "
      "(1, 'subject', 'pilne', 8, 0, 1), (1, 'domain', 'nowy.example', NULL, 1, 2), (1, 'subject', 'pilne', 2, 0, 3)");
  // The pattern matches in spite of the upper case. The rule at position 1 wins over the one at 3,
  // and its priority of 8 is stored as 5, the lowest importance. The match opens the ticket
  // although that rule has create_ticket = 0.
  const auto urgent = mail({.subject = "PILNE: serwer", .from = "a@inny.example"});
  const auto created = mail({.subject = "Pytanie", .from = "b@nowy.example"});
  const auto history = mail({.subject = "Stare", .from = "c@nowy.example", .from_history = true});
  const auto history_no = mail({.subject = "Stare", .from = "d@inny.example", .from_history = true});
  run();
  const auto t = *ticket_of(urgent);
  EXPECT_EQ(col(t, "priority"), "5");
  EXPECT_EQ(col(t, "assessed_by"), "rule");
  EXPECT_EQ(events(t), (std::vector<std::string>{"rule: Priority from a rule: Unimportant",
                                                 "mail: Ticket because an account rule matches"}));
  // The domain rule opened this ticket but carries no priority, so the priority stays 0 and nobody
  // is recorded as having assessed it.
  EXPECT_EQ(col(*ticket_of(created), "priority"), "0");
  EXPECT_EQ(col(*ticket_of(created), "assessed_by"), "");
  // Mail from history normally opens no ticket; a matching rule is what makes the exception here.
  // The message below it matches no rule and keeps the reason 'history'.
  ASSERT_TRUE(ticket_of(history));
  EXPECT_EQ(count(("SELECT notified_at FROM tickets WHERE id = " + std::to_string(*ticket_of(history))).c_str()),
            clock_.unix_seconds());  // quiet: no notification
  EXPECT_EQ(reason_of(history_no), "history");
}

TEST_F(Intake, DefaultPrioritiesOfContactAndCompany) {
  // The contact lies outside the seeded company, so its priority of 1 can only come from the
  // contact row. The second sender has no contact row and takes the company's 2.
  exec(
      "UPDATE companies SET default_priority = 2 WHERE id = 1;"
      "INSERT INTO clients (email, name, domain, default_priority, added) VALUES ('vip@inny.example', 'V', "
      "'inny.example', 1, 1)");
  const auto a = mail({.from = "vip@inny.example"});
  const auto b = mail({.from = "zwykly@klient.example"});
  run();
  // The priority is logged before the line that explains the ticket, so it is the first entry of
  // the history.
  EXPECT_EQ(events(*ticket_of(a)).front(), "contact: Default priority of contact vip@inny.example: Critical");
  EXPECT_EQ(col(*ticket_of(a), "assessed_by"), "contact");
  EXPECT_EQ(events(*ticket_of(b)).front(), "company: Default priority of the company: High");
  EXPECT_EQ(col(*ticket_of(b), "priority"), "2");
}

TEST_F(Intake, NewTicketsGetFreshIdsNoSubjectTextAndBacklogClosed) {
  // A merged ticket once had id 40; the ticket it joined has a lower one.
  const auto keep = add_ticket("open");
  // New ids must pass the retired one as well as the existing tickets. The highest ticket is lower
  // than 40, yet the first new ticket becomes 41; giving out 40 again would make old references to
  // the merged ticket ambiguous.
  exec("INSERT INTO ticket_aliases (old_id, ticket_id, account_id, merged_at) VALUES (40, " + std::to_string(keep) +
       ", 1, 0)");
  const auto blank = mail({.folder = 5, .subject = "  "});
  // Folder 5 takes backlog mail too, where folder 1 would refuse it with the reason 'policy'. The
  // ticket is stored closed, so old mail does not show up as open work.
  const auto old = mail({.folder = 5, .subject = "Stara sprawa", .from = "s@nowy.example", .backlog = true});
  const auto items = run();
  EXPECT_EQ(ticket_of(blank), 41);
  // The placeholder title is Polish even though the fixture has set the interface to English.
  EXPECT_EQ(col(41, "subject"), "(bez tematu)");
  EXPECT_EQ(ticket_of(old), 42);
  EXPECT_EQ(col(42, "status"), "closed");
  EXPECT_EQ(events(42), (std::vector<std::string>{"mail: Older mail: ticket saved as closed right away"}));
  EXPECT_EQ(items.size(), 1u);  // the backlog message is not announced
}

TEST_F(Intake, DismissedThreadsSpreadToReplies) {
  ASSERT_TRUE(dismissed_thread_add(conn_, 1, "<root@k>").ok());
  ASSERT_TRUE(dismissed_thread_add(conn_, 1, "").ok());
  const auto r1 = mail({.folder = 5, .msgid = "<r1@k>", .in_reply_to = "<root@k>", .date = 10});
  // This mail does not name the dismissed root. It is caught through the previous reply, whose id
  // must therefore count as dismissed by the time this later message is filed in the same run.
  const auto r2 = mail({.folder = 5, .msgid = "<r2@k>", .refs = "<x> <r1@k>", .date = 20});
  const auto own =
      mail({.folder = kSent, .msgid = "<r3@k>", .in_reply_to = "<r2@k>", .from = "pomoc@firma.example", .date = 30});
  // Mail without a ticket is still announced (as plain new mail).
  EXPECT_EQ(run(), (std::vector<NewMailItem>{{std::nullopt, r1, false}, {std::nullopt, r2, false}}));
  EXPECT_EQ(reason_of(r1), "dismissed");
  EXPECT_EQ(reason_of(r2), "dismissed");
  EXPECT_EQ(reason_of(own), "-");
  // The two calls at the top can account for two rows at most, so the run itself recorded ids of
  // the replies. That is what lets the dismissal reach further down the thread.
  EXPECT_EQ(count("SELECT count(*) FROM dismissed_threads"), 4);
}

TEST_F(Intake, OwnRepliesSetNewAndOpenTicketsWaiting) {
  // Only 'new' and 'open' tickets move to 'waiting', each with one history line. A closed ticket
  // stays closed, and neither an automatic vacation reply nor a backlog message changes the
  // status, because they do not show that somebody has answered now.
  struct Case {
    const char* status;
    bool vacation;
    bool backlog;
    const char* after;
    bool line;
  } cases[] = {
      {"new", false, false, "waiting", true},    {"open", false, false, "waiting", true},
      {"closed", false, false, "closed", false}, {"new", true, false, "new", false},
      {"open", false, true, "open", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto t = add_ticket(c.status);
    const std::string root = "<root" + std::to_string(++n) + ">";
    exec(
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, "
        "date, preview, body_text, body_html) VALUES (1, " +
        std::to_string(900 + n) + ", " + std::to_string(t) + ", 1, '" + root +
        "', 's', '', 'jan@klient.example', '', 1, '', '', '')");
    const std::string reply = "<reply" + std::to_string(n) + ">";
    // The vacation reply is recognised by its message id, so the record must exist before the
    // reply is filed.
    if (c.vacation) exec("INSERT INTO vacation_sent (message_id, at) VALUES ('" + reply + "', 0)");
    // Odd cases are in the sent folder and even ones in the inbox. Both must come out as outgoing,
    // so the sender's address has to be enough without the folder.
    const auto id = mail({.folder = n % 2 ? kSent : kInbox,
                          .msgid = reply,
                          .in_reply_to = root,
                          .from = "pomoc@firma.example",
                          .backlog = c.backlog});
    EXPECT_TRUE(run().empty()) << c.status;
    EXPECT_EQ(ticket_of(id), t);
    EXPECT_EQ(count(("SELECT outgoing FROM messages WHERE id = " + std::to_string(id)).c_str()), 1);
    EXPECT_EQ(col(t, "status"), c.after) << c.status << c.vacation;
    EXPECT_EQ(events(t).size(), c.line ? 1u : 0u) << c.status;
    if (c.line) {
      EXPECT_EQ(events(t)[0], "mail: Reply sent: waiting on customer");
    }
  }
  // In single-message mode an outgoing message gets no ticket.
  const auto lone = mail({.folder = kSent, .msgid = "<lone>", .from = "pomoc@firma.example"});
  EXPECT_TRUE(run(lone).empty());
  EXPECT_FALSE(ticket_of(lone));
}

TEST_F(Intake, CustomerMailReopensAndWithdrawsPendingCloseJobs) {
  const auto t = add_ticket("waiting");
  const auto c = add_ticket("closed");
  exec("UPDATE tickets SET snoozed_until = 9999999999 WHERE id = " + std::to_string(t));
  // The jobs get ids 1 and 2 in insertion order, and the second is marked done. Customer mail must
  // remove the pending one, or the delete would still be queued for a ticket that is open again;
  // the finished one is kept as a record.
  exec("INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (" + std::to_string(c) + ", 'delete', 1), (" +
       std::to_string(c) + ", 'move', 1); UPDATE close_jobs SET done_at = 5 WHERE id = 2;");
  int n = 0;
  for (auto ticket : {t, c}) {
    const std::string root = "<p" + std::to_string(++n) + ">";
    exec(
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, "
        "date, preview, body_text, body_html) VALUES (1, " +
        std::to_string(800 + n) + ", " + std::to_string(ticket) + ", 1, '" + root +
        "', 's', '', 'jan@klient.example', '', 1, '', '', '')");
    // The new id is the root's with a letter added, so it matches no stored message and the
    // reply-to is what finds the ticket.
    mail({.msgid = root + "r", .in_reply_to = root});
  }
  const auto items = run();
  EXPECT_EQ(items.size(), 2u);
  for (auto ticket : {t, c}) {
    EXPECT_EQ(col(ticket, "status"), "open");
    EXPECT_EQ(col(ticket, "snoozed_until"), "NULL");
    EXPECT_EQ(events(ticket), (std::vector<std::string>{"mail: New message from the customer: back in progress"}));
  }
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 1);  // only the finished job stays
  // The helper returns the first column of the result, here the id of the job that is left, and
  // not a number of rows.
  EXPECT_EQ(count("SELECT id FROM close_jobs"), 2);
}

TEST_F(Intake, QuietDuplicateAndTrashReturnedMailIsNotAnnounced) {
  const auto t = add_ticket("closed");
  // The ticket is closed but remembers 'waiting' as the status to go back to. The notification
  // time of 1 is a marker that shows later whether the run touched it.
  exec("UPDATE tickets SET trashed_status = 'waiting', last_incoming_at = 5000, notified_at = 1 WHERE id = " +
       std::to_string(t));
  exec(
      "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
      "date, preview, body_text, body_html) VALUES (4, 700, " +
      std::to_string(t) + ", 1, '<tr>', 's', '', 'jan@klient.example', '', 5000, '', '', '')");
  // The same message back in the inbox: a duplicate copy of a ticket the trash closed.
  const auto back = mail({.msgid = "<tr>", .date = 5000});
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(ticket_of(back), t);
  EXPECT_EQ(col(t, "status"), "waiting");
  EXPECT_EQ(col(t, "trashed_status"), "NULL");
  EXPECT_EQ(col(t, "notified_at"), "1");
  EXPECT_EQ(events(t), (std::vector<std::string>{
                           "mail: The message came back from the trash — the ticket is “Waiting on customer” again"}));

  // Mail from the first sync opens a ticket as usual, but its notification time is set at once and
  // the message is left out of the returned list, so a new account does not begin with a burst of
  // alerts.
  const auto quiet = mail({.folder = 5, .subject = "Cicho", .from = "q@nowy.example", .first_sync = true});
  // The row already carries a reason when it is filed. Joining a ticket clears it, since a message
  // should not have both, and the mail is not announced.
  const auto reasoned = mail({.msgid = "<old-reason>", .in_reply_to = "<tr>", .no_ticket = "triage"});
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(col(*ticket_of(quiet), "notified_at"), std::to_string(clock_.unix_seconds()));
  EXPECT_EQ(ticket_of(reasoned), t);
  EXPECT_EQ(reason_of(reasoned), "-");
}

TEST_F(Intake, CustomerFolderGivesTheCompany) {
  // Folder 20 is the customer branch, 21 the customer's folder just below it and 22 a subfolder
  // that holds the mail. The company must come from 21, the level directly under the branch, and
  // not from the folder the message lies in.
  exec(
      "UPDATE folders SET delimiter = '/';"
      "INSERT INTO folders (id, account_id, path, name, delimiter, client_branch) VALUES (20, 1, 'Klienci', 'Klienci', "
      "'/', 1),"
      "(21, 1, 'Klienci/Beta', 'Klienci/Beta', '/', 0);"
      "INSERT INTO folders (id, account_id, path, name, delimiter, mode, analyze, ticket_policy) VALUES "
      "(22, 1, 'Klienci/Beta/Faktury', 'Klienci/Beta/Faktury', '/', 'full', 1, 'selected');");
  // The sender is unknown and uses a public mail domain, so neither contact nor company domain can
  // open the ticket. The folder has to be the reason.
  const auto id = mail({.folder = 22, .from = "ktos@gmail.com"});
  run();
  const auto t = ticket_of(id);
  ASSERT_TRUE(t);
  EXPECT_EQ(text("SELECT name FROM companies WHERE folder_id = 21"), "Beta");
  EXPECT_EQ(col(*t, "company_id"), std::to_string(count("SELECT id FROM companies WHERE folder_id = 21")));
  EXPECT_EQ(events(*t).front(), "mail: Ticket because the mail is in a customer's folder");
  // A second message reuses the company.
  mail({.folder = 22, .subject = "Inne", .from = "ktos2@gmail.com"});
  run();
  // The seeded company and the one made for the folder; the second message must not add a third.
  EXPECT_EQ(count("SELECT count(*) FROM companies"), 2);
  // A reply filed in the client folder gives a ticket without a company that folder's company.
  const auto bare = add_ticket("open");
  exec(
      "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
      "date, preview, body_text, body_html) VALUES (1, 990, " +
      std::to_string(bare) + ", 1, '<bare>', 's', '', 'ktos3@gmail.com', '', 1, '', '', '')");
  mail({.folder = 22, .msgid = "<bare-r>", .in_reply_to = "<bare>", .from = "ktos3@gmail.com"});
  run();
  EXPECT_EQ(col(bare, "company_id"), col(*t, "company_id"));
}

TEST_F(Intake, ForwardedCustomerMail) {
  // The colleague's entry is stored with angle brackets and capitals while the mail below uses the
  // plain lower-case address, so the entries must be cleaned before they are compared.
  exec(
      "INSERT INTO settings (key, value) VALUES ('forward.domains', '[\"partner.example\", \"gmail.com\"]'),"
      "('forward.colleagues', '[\"<Kasia@Prywatna.example>\"]')");
  const std::string block =
      "Zobacz proszę.\n\n---------- Forwarded message ---------\nFrom: Anna Nowak <anna@klient.example>\n"
      "Date: Mon, 2 Jun 2025 10:00\nSubject: Faktura nie doszła\n\nDzień dobry, ...\n";
  // The client, title and company come from the header block inside the body. The colleague who
  // sent the message is kept on the ticket as the forwarder and does not become its customer.
  const auto fwd = mail({.folder = kInbox,
                         .subject = "Fwd: Faktura nie doszła",
                         .from_name = "Kasia",
                         .from = "kasia@prywatna.example",
                         .body = block});
  const auto items = run();
  const auto t = ticket_of(fwd);
  ASSERT_TRUE(t);
  EXPECT_EQ(text("SELECT email FROM clients WHERE id = (SELECT client_id FROM tickets)"), "anna@klient.example");
  EXPECT_EQ(col(*t, "subject"), "Faktura nie doszła");
  EXPECT_EQ(col(*t, "forwarded_by_addr"), "kasia@prywatna.example");
  EXPECT_EQ(col(*t, "forwarded_by_name"), "Kasia");
  EXPECT_EQ(text("SELECT fwd_name || '|' || fwd_addr || '|' || fwd_subject FROM messages"),
            "Anna Nowak|anna@klient.example|Faktura nie doszła");
  // The forwarder is noted last, after the line that explains why the ticket was opened.
  EXPECT_EQ(events(*t).back(),
            "mail: Forwarded by: Kasia <kasia@prywatna.example> (customer: Anna Nowak <anna@klient.example>)");
  EXPECT_EQ(items.size(), 1u);

  // A colleague on a subdomain of a listed domain, the customer only in the HTML body.
  const auto html = mail({.subject = "PD: Re: zamówienie",
                          .from = "ola@biuro.partner.example",
                          .html = "<p>FYI</p><p>From: Piotr &lt;piotr@odbiorca.example&gt;<br>Sent: wczoraj<br>"
                                  "Subject: Re: zamówienie</p>"});
  run();
  EXPECT_EQ(text(("SELECT fwd_addr FROM messages WHERE id = " + std::to_string(html)).c_str()),
            "piotr@odbiorca.example");

  // Switched off, the same mail is the colleague's own.
  exec("INSERT INTO settings (key, value) VALUES ('forward.enabled', '0')");
  const auto off = mail({.subject = "Fwd: Inna faktura", .from = "kasia@prywatna.example", .body = block});
  run();
  EXPECT_EQ(text(("SELECT coalesce(fwd_addr, '-') FROM messages WHERE id = " + std::to_string(off)).c_str()), "-");
}

TEST_F(Intake, AFailureAtTheThirdTicketLeavesNothingWritten) {
  // The trigger rejects a ticket when two are already stored, so the run fails halfway with real
  // work behind it. The three messages differ in sender and subject, so each needs a ticket of its
  // own and the third insert is certain to happen.
  exec(
      "CREATE TEMP TRIGGER third_ticket BEFORE INSERT ON tickets WHEN (SELECT count(*) FROM tickets) >= 2 "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END;");
  for (const char* from : {"a@n.example", "b@n.example", "c@n.example"})
    mail({.folder = 5, .subject = from, .from = from});
  // Called directly, because the fixture's helper would report the expected error as a test
  // failure.
  auto r = thread_new_mail(conn_, 1, std::nullopt);
  EXPECT_FALSE(r.ok());
  // A transaction left open would swallow the statements that follow on this connection.
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE threaded = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM clients"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
  exec("DROP TRIGGER third_ticket");
  // All three messages are filed now, which shows that the failed run left them waiting. An
  // account that does not exist is an error and not an empty result.
  EXPECT_EQ(run().size(), 3u);
  EXPECT_FALSE(thread_new_mail(conn_, 99, std::nullopt).ok());
}

TEST(IntakeText, NormalisedSubjectsAndPersonLabels) {
  // The normalised form is the key for matching and the title is for display. Both lose the
  // prefixes, but only the key is lowered and has its spaces evened out, including the
  // non-breaking one. A word that merely begins with "Re" is kept, and stripping stops at the
  // first unknown prefix, so a "Re:" behind it stays.
  struct Case {
    const char* in;
    const char* out;
    const char* title;
  } cases[] = {
      {"  Re: RE:Fwd:  Awaria  Drukarki ", "awaria drukarki", "Awaria  Drukarki"},
      {"ODP: aw: SV: pd: fw: Temat", "temat", "Temat"},
      {"Re:", "", "(bez tematu)"},
      {"Rezerwacja", "rezerwacja", "Rezerwacja"},
      {"ŻÓŁTY\u00a0Temat", "żółty temat", "ŻÓŁTY\u00a0Temat"},
      {"re: ", "", "(bez tematu)"},
      {"  ", "", "(bez tematu)"},
      {"Odpowiedź: Re:x", "odpowiedź: re:x", "Odpowiedź: Re:x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_subject(c.in), c.out) << c.in;
    EXPECT_EQ(ticket_title(c.in), c.title) << c.in;
  }
  // The name is trimmed and shown before the address. It is left out when it is blank or is just
  // the address in another case.
  EXPECT_EQ(person_label("  Anna ", "anna@x.example"), "Anna <anna@x.example>");
  EXPECT_EQ(person_label("ANNA@x.example", "anna@x.example"), "anna@x.example");
  EXPECT_EQ(person_label(" ", "anna@x.example"), "anna@x.example");
}

// The sync's intake in steps files exactly as one run does: the same tickets, reasons and
// candidates in the same order, however small the steps.
class IntakeTwin : public Intake {
 public:
  // Google Test declares this method pure virtual and normally supplies it through TEST_F. The
  // empty body lets a test create fixtures itself and hold two side by side. Nobody calls SetUp on
  // such objects, so their preparation has to happen in constructors.
  void TestBody() override {}
  // Forty messages with a mix of outcomes: every fifth is in the folder that is not analysed,
  // seven senders share nine subjects, a third reply to the message before them and four come from
  // our own address. The dates wrap at 500, so they do not follow the row ids: message 28 is dated
  // 1036 but answers message 27, dated 1499.
  void seed() {
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      const std::string customer = "c" + std::to_string(i % 7) + "@klient.example";
      Mail m{.folder = i % 5 == 0 ? std::int64_t{7} : std::int64_t{5}, .msgid = "<m" + n + "@k>",
             .subject = "Sprawa " + std::to_string(i % 9), .from = customer, .date = 1000 + (i * 37) % 500};
      if (i % 3 == 1) m.in_reply_to = "<m" + std::to_string(i - 1) + "@k>";
      if (i % 11 == 4) m.from = "pomoc@firma.example";
      mail(m);
    }
  }
  std::vector<NewMailItem> whole() { return run(); }
  // Calls the step with one cursor until it reports done and joins the results in order. The
  // cursor must be kept between calls because it carries the progress. The count covers successful
  // steps, including the last; an error ends the loop, since done might then never be set.
  std::vector<NewMailItem> in_steps(std::chrono::milliseconds budget, int& steps) {
    std::vector<NewMailItem> out;
    for (IntakeCursor cursor; !cursor.done; ++steps) {
      auto r = thread_new_mail_step(conn_, 1, cursor, budget);
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
      if (!r.ok()) break;
      out.insert(out.end(), r->begin(), r->end());
    }
    return out;
  }
  // Puts all messages and tickets into one string. Ticket ids are part of it, so two databases
  // match only if the tickets were also created in the same order. The inner ORDER BY keeps the
  // listing stable.
  std::string state() {
    return text(
        "SELECT (SELECT group_concat(x, ';') FROM (SELECT m.id || ':' || coalesce(m.ticket_id, '-') || ':' || "
        "m.threaded || ':' || coalesce(m.no_ticket, '-') AS x FROM messages m ORDER BY m.id)) || ' | ' || "
        "(SELECT group_concat(y, ';') FROM (SELECT t.id || ':' || t.status || ':' || t.subject || ':' || "
        "coalesce(t.client_id, '-') AS y FROM tickets t ORDER BY t.id))");
  }
};

TEST(IntakeSteps, FileAsOneRunDoes) {
  for (int budget_ms : {0, 1000}) {
    SCOPED_TRACE(budget_ms);
    IntakeTwin one, stepped;
    one.seed();
    stepped.seed();
    const auto expected = one.whole();
    int steps = 0;
    const auto items = stepped.in_steps(std::chrono::milliseconds(budget_ms), steps);
    EXPECT_EQ(items, expected);
    // Guards the comparison above, which two empty lists would also satisfy.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(stepped.state(), one.state());
    // A step files at least one candidate however short its budget; a long one stops at 200.
    EXPECT_EQ(steps, budget_ms == 0 ? 40 : 1);
    int again = 0;
    EXPECT_TRUE(stepped.in_steps(std::chrono::milliseconds(budget_ms), again).empty());
  }
}

}  // namespace
}  // namespace torvelle::tickets::test

namespace torvelle::tickets::test {
namespace {

// Mail from our own address whose authentication failed for our domain is someone passing as us:
// it is filed as customer mail, not as our reply. The results come with the candidate, for the
// run over new mail and for a message filed on request alike.
TEST_F(Intake, OwnAddressWithFailedAuthenticationIsCustomerMail) {
  // A null result means that no row is stored for the message. The address is then believed, as it
  // is when the check passed; only an explicit failure for our domain turns the mail into customer
  // mail.
  struct Case {
    const char* name;
    const char* auth;
    bool outgoing;
  } cases[] = {
      {"dmarc failed", "mx; dmarc=fail header.from=firma.example", false},
      {"dmarc passed", "mx; dmarc=pass header.from=firma.example", true},
      {"no results stored", nullptr, true},
  };
  for (bool single : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (single ? ", on request" : ", new mail"));
      const auto id = mail({.folder = 5, .subject = c.name, .from = "pomoc@firma.example"});
      if (c.auth) {
        // The results must be stored before the run, because the direction is decided when the
        // message is filed.
        exec("INSERT INTO message_auth (message_id, auth) VALUES (" + std::to_string(id) + ", '" + c.auth + "')");
      }
      run(single ? std::optional<std::int64_t>(id) : std::nullopt);
      EXPECT_EQ(count("SELECT outgoing FROM messages WHERE id = " + std::to_string(id)), c.outgoing ? 1 : 0);
      // The second round repeats the subjects of the first, so its customer mail may join the
      // earlier ticket. The check therefore asks for any ticket. Our own mail starts no thread, so
      // it stays without one even in a folder that takes everything.
      EXPECT_EQ(ticket_of(id).has_value(), !c.outgoing);
    }
  }
}

// The candidates are read from the index of the rows not yet threaded, each with its
// authentication results by key: reading them costs the same however much mail was filed before.
TEST_F(Intake, ReadingTheCandidatesDoesNotGrowWithFiledMail) {
  struct Trace {
    std::vector<long long> steps;  // of each candidates read, in order
  } trace;
  // SQLite calls back as each statement finishes and passes the statement itself. A lambda without
  // captures is needed to fit the C function pointer, so the results travel through the context
  // argument.
  sqlite3_trace_v2(
      conn_.raw(), SQLITE_TRACE_PROFILE,
      [](unsigned, void* ctx, void* p, void*) {
        auto* stmt = static_cast<sqlite3_stmt*>(p);
        // The last argument resets the counter, so a prepared statement that is used again reports
        // only the steps of its latest run.
        const long long steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
        const char* sql = sqlite3_sql(stmt);
        // The candidates query is recognised by the beginning of its text. If that text changes,
        // nothing is collected and the check for an empty list below fails, so the measurement
        // cannot pass unnoticed without having measured anything.
        if (sql && std::string_view(sql).starts_with("SELECT m.id, m.folder_id, m.message_id")) {
          static_cast<Trace*>(ctx)->steps.push_back(steps);
        }
        return 0;
      },
      &trace);
  // Starts far above the uids handed out by the fixture and moves on with each batch, so generated
  // rows do not collide with one another or with the new mail.
  int uid = 10'000;
  // Filed mail of the account, each message with its authentication results.
  auto filed = [&](int n) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
         ") INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, date, preview, "
         "body_text, body_html) SELECT 1, " +
         std::to_string(uid) + " + i, 1, 's', '', 'a@x.example', '', 1000 + i, '', '', '' FROM n");
    // Covers every message so far. Rows that already have results are kept by OR IGNORE, which
    // lets this run again after each batch.
    exec("INSERT OR IGNORE INTO message_auth (message_id, auth) SELECT id, 'mx; spf=pass' FROM messages");
    uid += n;
  };
  // The same mix each time: two messages in the inbox and one in another folder, with results
  // stored for the first only. The counts can be compared only if the new mail is alike in both
  // rounds.
  auto three_new = [&] {
    for (int i = 0; i < 3; ++i) {
      const auto id = mail({.folder = i == 2 ? std::int64_t{5} : TicketsDb::kInbox,
                            .subject = "Nowa " + std::to_string(uid + i), .from = "ktos@gmail.com"});
      if (i == 0) exec("INSERT INTO message_auth (message_id, auth) VALUES (" + std::to_string(id) + ", 'mx')");
    }
  };
  for (bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "in steps" : "one run");
    std::vector<long long> reads;
    for (int before : {10, 2000}) {
      filed(before);
      three_new();
      trace.steps.clear();
      if (stepped) {
        // An hour is far more than three messages need, so the time budget does not split the
        // work.
        IntakeCursor cursor;
        while (!cursor.done) ASSERT_TRUE(thread_new_mail_step(conn_, 1, cursor, std::chrono::hours(1)).ok());
      } else {
        run();
      }
      ASSERT_FALSE(trace.steps.empty());
      // Only the first read counts, the one that finds all three messages still waiting.
      reads.push_back(trace.steps.front());
    }
    // Virtual machine steps are counted and not timed, so exact equality is possible: 2000 more
    // filed messages must not add a single step.
    EXPECT_EQ(reads[1], reads[0]);
  }
  // The callback holds a pointer to a local variable while the connection belongs to the fixture,
  // so it must be removed before the test body ends.
  sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr);
}

// Of the open tickets of one client and subject, new mail joins the one with the newest message;
// of two with the same, the older ticket.
TEST_F(Intake, SubjectJoinPicksTheNewestTicketAndOfEqualOnesTheOlder) {
  const auto first = mail({.folder = 5});
  run();
  const auto older = *ticket_of(first);
  // The copy has the same client, subject, status and times, so only the id is left to tell the
  // two tickets apart.
  exec("INSERT INTO tickets (account_id, client_id, subject, norm_subject, status, created_at, updated_at, "
       "last_message_at) SELECT account_id, client_id, subject, norm_subject, status, created_at, updated_at, "
       "last_message_at FROM tickets WHERE id = " +
       std::to_string(older));
  const std::int64_t newer = conn_.last_insert_rowid();
  ASSERT_GT(newer, older);
  const auto tie = mail({.subject = "Re: Awaria drukarki"});
  run();
  EXPECT_EQ(ticket_of(tie), older);
  // Sixty seconds put the copy ahead of the older ticket, so the next mail must go to it although
  // its id is higher.
  exec("UPDATE tickets SET last_message_at = last_message_at + 60 WHERE id = " + std::to_string(newer));
  const auto later = mail({.subject = "RE: awaria drukarki", .date = clock_.unix_seconds() + 120});
  run();
  EXPECT_EQ(ticket_of(later), newer);
}

// One run over mail of several customer folders gives each ticket its own folder's company, and
// mail outside them none from a folder.
TEST_F(Intake, OneRunGivesEachCustomerFolderItsOwnCompany) {
  // Here one customer's mail lies in a subfolder and the other's directly in the customer folder.
  // Both must lead to the folder just below the branch.
  exec(
      "UPDATE folders SET delimiter = '/';"
      "INSERT INTO folders (id, account_id, path, name, delimiter, client_branch) VALUES "
      "(20, 1, 'Klienci', 'Klienci', '/', 1), (21, 1, 'Klienci/Beta', 'Klienci/Beta', '/', 0);"
      "INSERT INTO folders (id, account_id, path, name, delimiter, mode, analyze, ticket_policy) VALUES "
      "(22, 1, 'Klienci/Beta/Faktury', 'Klienci/Beta/Faktury', '/', 'full', 1, 'selected'), "
      "(23, 1, 'Klienci/Gamma', 'Klienci/Gamma', '/', 'full', 1, 'selected');");
  const std::int64_t start = clock_.unix_seconds() - 1000;
  // The folders alternate and return, so a company remembered from the previous message and
  // wrongly reused would show up at once. The folder outside the branch in between checks that
  // nothing carries over to mail without a customer folder.
  struct Sent {
    std::int64_t folder;
    const char* company;  // of the ticket, by name; "" for none
  } sent[] = {{22, "Beta"}, {23, "Gamma"}, {5, ""}, {23, "Gamma"}, {22, "Beta"}, {5, ""}};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    // Each message has its own sender and subject, so none joins another's ticket and each result
    // depends on its own folder alone.
    ids.push_back(mail({.folder = sent[i].folder, .subject = "Sprawa " + std::to_string(i),
                        .from = "osoba" + std::to_string(i) + "@gmail.com", .date = start + static_cast<int>(i)}));
  }
  run();
  for (std::size_t i = 0; i < std::size(sent); ++i) {
    SCOPED_TRACE(i);
    const auto t = ticket_of(ids[i]);
    ASSERT_TRUE(t);
    EXPECT_EQ(text("SELECT coalesce((SELECT c.name FROM tickets t JOIN companies c ON c.id = t.company_id "
                   "WHERE t.id = " +
                   std::to_string(*t) + "), '')"),
              sent[i].company);
  }
  // Four messages in two customer folders make two companies, so the second visit to a folder
  // finds the existing one. The seeded company has no folder and is not counted.
  EXPECT_EQ(count("SELECT count(*) FROM companies WHERE folder_id IS NOT NULL"), 2);
}

// Each message costs a handful of single-row lookups; these must stay on their indexes however
// many messages and tickets the profile holds.
TEST_F(Intake, ThreadLookupsReadIndexes) {
  // The plans are checked for exactly these texts, so they have to be kept in step with the
  // lookups they stand for. The aliases matter as well, because the checks below search the plan
  // for a scan of m or t.
  struct Case {
    const char* sql;
    const char* index;
  } cases[] = {
      {"SELECT m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.message_id = ?1 "
       "AND f.account_id = ?2 AND m.ticket_id IS NOT NULL AND m.id <> ?3 LIMIT 1",
       "messages_msgid"},
      {"SELECT m.threaded = 1, m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id "
       "WHERE m.message_id = ?1 AND f.account_id = ?2 AND m.id <> ?3 ORDER BY m.id",
       "messages_msgid"},
      {"SELECT t.id FROM tickets t JOIN clients k ON k.id = t.client_id WHERE t.account_id = ?1 "
       "AND t.norm_subject = ?2 AND k.email = ?3 AND t.last_message_at > ?4 "
       "ORDER BY t.last_message_at DESC, t.id LIMIT 1",
       "tickets_client_subject"},
      {"SELECT m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 AND "
       "m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk')",
       "messages_ticket"},
  };
  for (const auto& c : cases) {
    auto st = conn_.prepare(std::string("EXPLAIN QUERY PLAN ") + c.sql);
    ASSERT_TRUE(st.ok());
    std::string plan;
    while (st->step().value_or(false)) plan += std::string(st->column_text(3)) + "\n";
    // The fourth column of the plan holds the readable description of each step. Finding the index
    // name is not enough on its own, since another table in the same query might still be read in
    // full, hence the two checks for scans.
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.sql << "\n" << plan;
    EXPECT_EQ(plan.find("SCAN m"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN t"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace torvelle::tickets::test
