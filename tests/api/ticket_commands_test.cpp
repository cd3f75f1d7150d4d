/*
 * Runs the ticket commands on the fixture's database and checks their answers, the rows they leave
 * behind and the events they send. Messages and tickets are put in with plain SQL, so each test
 * chooses the exact state a command meets. The commands that take store_ are called after
 * unlock(), while ticket_from_message_core works directly on conn(). The event sink is shared by
 * the whole process; the fixture installs its own and takes it away again. Some expected texts
 * contain ticket ids 1 and 2, which relies on every test starting with an empty ticket table.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/ticket_bulk.h"
#include "api/ticket_dismiss.h"
#include "api/ticket_followup.h"
#include "app/wiring.h"
#include "lib/app.h"
#include "lib/events.h"
#include "store/sqlite.h"
#include "support/api_fixture.h"
#include "tickets/intake.h"

namespace torvelle::api {
namespace {

// Keeps only the names of the events; payloads and the target of emit_to are dropped. That is
// enough to check that a batch sends one event and a dry run none.
class TicketEvents : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override { names.emplace_back(event); }
  void emit_to(std::string_view, std::string_view event, const Json&) override { names.emplace_back(event); }
  std::vector<std::string> names;
};

class TicketCommands : public test::ApiDb {
 protected:
  TicketCommands() {
    app::app_wire(app_);
    set_event_sink(&events_);
    // The folders differ in what their mail may do: folder 1 is analysed and opens tickets for all
    // mail, folders 2 and 3 are not analysed, and folder 5 is analysed but opens none.
    exec("UPDATE folders SET mode = 'full', analyze = 1, ticket_policy = 'all' WHERE id = 1;"
         "UPDATE folders SET mode = 'full', analyze = 0 WHERE id IN (2, 3);"
         "INSERT INTO folders (id, account_id, path, name, mode, analyze, ticket_policy) VALUES "
         "(5, 1, 'Plain', 'Plain', 'full', 1, 'none')");
  }
  // events_ dies with the fixture, so the global sink must be cleared first or it would point to a
  // destroyed object.
  ~TicketCommands() override { set_event_sink(nullptr); }

  // Adds a message dated now. One given a ticket is also marked threaded, as if intake had already
  // handled it; one without stays unthreaded. The outgoing flag also swaps the sender to our own
  // address, so flag and address agree. Returns the new row's id.
  std::int64_t mail(std::int64_t folder, std::string msgid, bool outgoing = false,
                    std::optional<std::int64_t> ticket = std::nullopt) {
    auto r = store::execute(conn(),
                            "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, "
                            "from_addr, to_addrs, date, outgoing, preview, body_text, body_html) VALUES (?1, ?2, ?3, "
                            "?4, ?5, 'Awaria', 'Jan', ?6, 'pomoc@firma.example', ?7, ?8, '', '', '')",
                            folder, next_uid_++, ticket, ticket ? 1 : 0, msgid,
                            outgoing ? "pomoc@firma.example" : "jan@klient.example", clock_.unix_seconds(),
                            outgoing ? 1 : 0);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return conn().last_insert_rowid();
  }
  std::string str(std::string_view sql) { return text(sql); }

  TicketEvents events_;
  App app_;
};

TEST_F(TicketCommands, DismissReleasesMessagesAndRemembersThreads) {
  const auto t = add_ticket("open", 2);
  const auto in = mail(kInbox, "a@x", false, t);
  const auto out = mail(kSent, "b@x", true, t);
  // Has no Message-ID, so there is no key to remember: it is released like the others but adds no
  // row to dismissed_threads.
  const auto bare = mail(kInbox, "", false, t);
  exec("UPDATE messages SET no_ticket_note = 'n' WHERE id = " + std::to_string(in));
  exec("INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(t) + ", 1, 'user', 'x')");
  // This thread was dismissed before, at 5. The older time must survive; only b@x gets the current
  // one.
  exec("INSERT INTO dismissed_threads (account_id, message_key, at) VALUES (1, 'a@x', 5)");
  const auto untouched = add_ticket("open", 2);
  unlock();

  // The ids are handled one by one in the order given. The second t fails because the first has
  // already removed the ticket, and neither failure stops the last id.
  auto r = tickets_dismiss(app_, store_, {t, 999, t, untouched});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), R"([{"ticketId":1,"ok":true,"error":null},{"ticketId":999,"ok":false,"error":"no such ticket"},)"
                       R"({"ticketId":1,"ok":false,"error":"no such ticket"},{"ticketId":2,"ok":true,"error":null}])");
  // One event for the whole batch, not one for each ticket.
  EXPECT_EQ(events_.names, std::vector<std::string>{"mail-changed"});
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 0);
  EXPECT_EQ(str("SELECT group_concat(message_key || '@' || at, ' ') FROM (SELECT * FROM dismissed_threads ORDER BY "
                "message_key)"),
            "a@x@5 b@x@" + std::to_string(clock_.unix_seconds()));
  // One group for each message, by id: reason, note, ticket, threaded. The customer's two messages
  // are marked dismissed and the old note 'n' is cleared; our own reply gets no reason. All three
  // leave the ticket and stay threaded.
  EXPECT_EQ(str("SELECT group_concat(coalesce(no_ticket, '-') || '/' || coalesce(no_ticket_note, '-') || '/' || "
                "coalesce(ticket_id, '-') || '/' || threaded, ' ') FROM (SELECT * FROM messages ORDER BY id)"),
            "dismissed/-/-/1 -/-/-/1 dismissed/-/-/1");
  (void)out;
  (void)bare;
  unlock();
  events_.names.clear();
  // An empty list is a success with an empty answer, and it still sends the event.
  r = tickets_dismiss(app_, store_, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "[]");
  EXPECT_EQ(events_.names.size(), 1u);
}

TEST_F(TicketCommands, DismissUnassessedListsWhatItDismisses) {
  // Still unassessed: its only event comes from 'mail', which doesn't count as someone having
  // worked on it. Compare with_event below, where an event from 'mcp' is enough to keep the
  // ticket.
  const auto plain = add_ticket("new", 0);
  mail(kInbox, "p@x", false, plain);
  exec("INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (" + std::to_string(plain) +
       ", 1, 'mail', 'created')");
  const auto other_folder = add_ticket("new", 0);
  mail(5, "o@x", false, other_folder);
  std::vector<std::int64_t> touched;
  // Each ticket differs from an untouched one in a single column. If the command stopped looking
  // at one of them, that ticket would show up as an extra in the list.
  for (const char* how : {"priority = 2", "status = 'open'", "assessed_by = 'ai'", "category = 'x'",
                          "due_manual = 1", "snoozed_until = 5"}) {
    const auto t = add_ticket("new", 0);
    exec("UPDATE tickets SET " + std::string(how) + " WHERE id = " + std::to_string(t));
    touched.push_back(t);
  }
  const auto with_note = add_ticket("new", 0);
  exec("INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(with_note) + ", 1, 'user', 'x')");
  const auto with_reply = add_ticket("new", 0);
  mail(kSent, "r@x", true, with_reply);
  const auto with_event = add_ticket("new", 0);
  exec("INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (" + std::to_string(with_event) +
       ", 1, 'mcp', 'x')");
  // Gives every ticket a different, known time, so the expected order is fixed: ticket 2 before
  // ticket 1, newest first.
  exec("UPDATE tickets SET last_message_at = id");
  unlock();

  auto dry = tickets_dismiss_unassessed(app_, store_, 1, std::nullopt, true);
  ASSERT_TRUE(dry.ok());
  EXPECT_EQ(dry->dump(), R"({"count":2,"dryRun":true,"tickets":[{"ticketId":2,"subject":"Temat","clientEmail":"",)"
                         R"("lastMessageAt":2},{"ticketId":1,"subject":"Temat","clientEmail":"","lastMessageAt":1}]})");
  EXPECT_TRUE(events_.names.empty());
  // Ticket 2 drops out because its message lies in folder 5, not in the inbox.
  auto in_folder = tickets_dismiss_unassessed(app_, store_, 1, kInbox, true);
  EXPECT_EQ((*in_folder)["count"], 1);
  // Leaving the dry run flag out means a real run.
  auto real = tickets_dismiss_unassessed(app_, store_, 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(real.ok());
  // The real run reports the same tickets as the dry run although they are gone by then, so the
  // list has to be read before anything is deleted.
  EXPECT_EQ((*real)["tickets"], (*dry)["tickets"]);
  EXPECT_EQ((*real)["dryRun"], false);
  EXPECT_EQ(events_.names.size(), 1u);
  // Left are the six tickets changed by a column and the ones with a note, a reply and an event of
  // their own: 6 + 3 = 9.
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 9);
}

TEST_F(TicketCommands, TicketFromMessageMakesReopensAndCreditsTheActor) {
  // A message in a folder that opens no tickets, and a copy of it in another folder.
  const auto m = mail(5, "c@x");
  // The same Message-ID as m. Only m is passed to the command, yet this copy must end up on the
  // same ticket.
  const auto copy = mail(kInbox, "c@x");
  // Puts both messages in the state of mail already looked at and passed over because of its
  // folder's policy. Asking by hand must override that.
  exec("UPDATE messages SET threaded = 1, no_ticket = 'policy'");
  auto t = ticket_from_message_core(conn(), m, "mcp");
  ASSERT_TRUE(t.ok()) << error_debug(t.error());
  EXPECT_EQ(count("SELECT ticket_id FROM messages WHERE id = " + std::to_string(copy)), *t);
  EXPECT_EQ(str("SELECT actor || ': ' || what FROM ticket_events WHERE ticket_id = " + std::to_string(*t) +
                " ORDER BY id DESC LIMIT 1"),
            "mcp: Created from a message");

  // Again on a message of the open ticket: the same id, nothing written.
  const auto before = count("SELECT count(*) FROM ticket_events");
  EXPECT_EQ(*ticket_from_message_core(conn(), m, "user"), *t);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), before);

  // Closed: reopened by the actor, no "Created" line.
  exec("UPDATE tickets SET status = 'closed'");
  // The ticket is found through the message and reopened, so the id stays the same and no second
  // ticket appears.
  EXPECT_EQ(*ticket_from_message_core(conn(), m, "assistant"), *t);
  EXPECT_EQ(str("SELECT status FROM tickets"), "open");
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what LIKE 'Created%'"), 1);
  // The difference is the number of events added since the count was taken. It must equal those
  // credited to 'assistant', so the reopening writes nothing under another actor.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE actor = 'assistant'"),
            count("SELECT count(*) FROM ticket_events") - before);

  // Our own sent message is refused; a missing message too.
  const auto sent = mail(kSent, "s@x", true);
  auto refused = ticket_from_message_core(conn(), sent, "user");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_display(refused.error()), "this message can't become a ticket (did we send it?)");
  auto missing = ticket_from_message_core(conn(), 9999, "user");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such message");
}

// A ticket made by hand from any message of a conversation nobody ticketed takes the whole
// conversation, and ends with the dates, status and reply clock intake gives the same thread
// when its sender is known.
TEST_F(TicketCommands, TicketFromMessageTakesItsConversation) {
  // Sets up both outcomes for intake: folder 6 opens a ticket for all mail, while the inbox, now
  // on 'selected', opens none for these senders. Folder 7 has the inbox's policy but is not
  // watched.
  exec("UPDATE folders SET watch = 1, selectable = 1;"
       "UPDATE folders SET ticket_policy = 'selected' WHERE id = 1;"
       "INSERT INTO folders (id, account_id, path, name, mode, analyze, ticket_policy, watch) VALUES "
       "(6, 1, 'Known', 'Known', 'full', 1, 'all', 1), (7, 1, 'Old', 'Old', 'full', 1, 'selected', 0)");
  // Six hours back leaves room for the latest date used below, t0 + 9000 (two and a half hours),
  // to lie in the past still.
  const std::int64_t t0 = clock_.unix_seconds() - 6 * 3600;
  // Unlike mail(), adds the message unthreaded and with its reply headers, so that thread_new_mail
  // has a conversation to work out. An empty irt is stored as NULL, while empty refs stay an empty
  // string.
  const auto thread_mail = [&](std::int64_t folder, const std::string& id, const std::string& irt,
                               const std::string& refs, std::int64_t date, const std::string& from,
                               std::string subject = "Awaria") {
    const bool outgoing = from == "pomoc@firma.example";
    auto r = store::execute(conn(),
                            "INSERT INTO messages (folder_id, uid, threaded, message_id, in_reply_to, refs, subject, "
                            "from_name, from_addr, to_addrs, date, outgoing, preview, body_text, body_html) VALUES "
                            "(?1, ?2, 0, ?3, nullif(?4, ''), ?5, ?6, '', ?7, '', ?8, ?9, '', '', '')",
                            folder, next_uid_++, id, irt, refs, subject, from, date, outgoing ? 1 : 0);
    EXPECT_TRUE(r.ok());
    return conn().last_insert_rowid();
  };
  // Question, our reply in Sent, the follow-up: once from a known sender's folder (intake makes
  // the ticket), twice from an unknown customer in a folder that makes none.
  struct Conversation {
    std::int64_t question, reply, follow_up;
  };
  // Builds three messages whose ids come from the tag, for example qn, rn and fn, each naming the
  // earlier ones. The times are the same for every tag (t0, one hour later, two hours later),
  // which is what lets the test compare whole ticket states between conversations.
  const auto conversation = [&](std::int64_t folder, const std::string& tag, const std::string& from) {
    Conversation c;
    c.question = thread_mail(folder, "q" + tag, "", "", t0, from);
    c.reply = thread_mail(kSent, "r" + tag, "q" + tag, "q" + tag, t0 + 3600, "pomoc@firma.example", "Re: Awaria");
    c.follow_up = thread_mail(folder, "f" + tag, "r" + tag, "q" + tag + " r" + tag, t0 + 7200, from, "Re: Awaria");
    return c;
  };
  const auto known = conversation(6, "k", "znany@firma2.example");
  const auto newest = conversation(kInbox, "n", "jan@klient.example");
  const auto oldest = conversation(kInbox, "o", "ola@klient.example");
  // Around the first: another conversation of the same customer, a draft answering it, a message
  // in an unwatched folder naming it, and a reply that names it but belongs to another ticket.
  const auto other = thread_mail(kInbox, "x", "", "", t0 + 600, "jan@klient.example", "Faktura");
  const auto draft = thread_mail(kDrafts, "d", "fn", "qn rn fn", t0 + 8000, "pomoc@firma.example");
  const auto unwatched = thread_mail(7, "u", "fn", "qn fn", t0 + 8100, "jan@klient.example");
  const auto elsewhere_ticket = add_ticket("open", 2);
  const auto elsewhere = thread_mail(kInbox, "e", "qn", "qn", t0 + 9000, "jan@klient.example");
  // Runs once everything is in place, so both conversations from unknown customers have been seen
  // and passed over before a ticket is made by hand.
  ASSERT_TRUE(tickets::thread_new_mail(conn(), 1, std::nullopt).ok());
  exec("UPDATE messages SET ticket_id = " + std::to_string(elsewhere_ticket) + " WHERE id = " +
       std::to_string(elsewhere));
  // One is elsewhere_ticket, the other the ticket intake made for the known sender.
  ASSERT_EQ(count("SELECT count(*) FROM tickets"), 2);
  // The customer's two messages carry the reason they were passed over; our reply between them has
  // none.
  EXPECT_EQ(str("SELECT group_concat(coalesce(no_ticket, '-'), ' ') FROM messages WHERE id IN (" +
                std::to_string(newest.question) + ", " + std::to_string(newest.reply) + ", " +
                std::to_string(newest.follow_up) + ")"),
            "policy - policy");

  const auto ticket_of = [&](std::int64_t m) { return count("SELECT coalesce(ticket_id, 0) FROM messages WHERE id = " + std::to_string(m));
  };
  // Joins the dates, status and reply clock into one text that can be compared in one go. The
  // columns that may be NULL need coalesce, since in SQL joining NULL to a text makes the whole
  // result NULL.
  const std::string kState =
      "SELECT status || ' ' || created_at || ' ' || last_message_at || ' ' || last_incoming_at || ' ' || "
      "coalesce(reply_start, '-') || ' ' || reply_total || ' ' || reply_paused || ' ' || "
      "coalesce(reply_paused_at, '-') || ' ' || coalesce(due, '-') FROM tickets WHERE id = ";
  const std::string intake_state = str(kState + std::to_string(ticket_of(known.question)));
  EXPECT_EQ(intake_state.substr(0, 4), "open");

  // Picks the last message of one conversation and the first of the other: the result must not
  // depend on which message the user starts from.
  for (const auto& [c, picked] : {std::pair{newest, newest.follow_up}, std::pair{oldest, oldest.question}}) {
    SCOPED_TRACE(picked);
    auto t = ticket_from_message_core(conn(), picked, "user");
    ASSERT_TRUE(t.ok()) << error_debug(t.error());
    EXPECT_EQ(ticket_of(c.question), *t);
    EXPECT_EQ(ticket_of(c.reply), *t);
    EXPECT_EQ(ticket_of(c.follow_up), *t);
    // The state intake reached by itself serves as the expected value, so a change to intake's
    // dates or reply clock must reach the hand-made ticket as well.
    EXPECT_EQ(str(kState + std::to_string(*t)), intake_state);
    EXPECT_EQ(str("SELECT group_concat(actor || ': ' || what, ' | ') FROM ticket_events WHERE ticket_id = " +
                  std::to_string(*t)),
              "mail: New message from the customer: back in progress | user: Created from a message");
    // No message taken in may keep its old 'policy' reason or stay unthreaded.
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE ticket_id = " + std::to_string(*t) +
                    " AND (no_ticket IS NOT NULL OR threaded = 0)"),
              0);
  }
  // None of the four is drawn in: the other conversation has only the customer in common, the
  // draft and the unwatched message name the thread but stay out, and the last keeps the ticket it
  // already had.
  EXPECT_EQ(ticket_of(other), 0);
  EXPECT_EQ(ticket_of(draft), 0);
  EXPECT_EQ(ticket_of(unwatched), 0);
  EXPECT_EQ(ticket_of(elsewhere), elsewhere_ticket);
  EXPECT_EQ(str("SELECT no_ticket FROM messages WHERE id = " + std::to_string(other)), "policy");

  // Our reply after the customer's last message: the hand-made ticket waits on the customer.
  const auto asked = thread_mail(kInbox, "a1", "", "", t0, "ewa@klient.example");
  thread_mail(kSent, "a2", "a1", "a1", t0 + 60, "pomoc@firma.example", "Re: Awaria");
  ASSERT_TRUE(tickets::thread_new_mail(conn(), 1, std::nullopt).ok());
  auto answered = ticket_from_message_core(conn(), asked, "user");
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(str("SELECT status || ' ' || last_message_at FROM tickets WHERE id = " + std::to_string(*answered)),
            "waiting " + std::to_string(t0 + 60));
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what LIKE 'Reply sent%' AND ticket_id = " +
                  std::to_string(*answered)),
            1);
}

TEST_F(TicketCommands, BulkUpdateOutcomesInRequestOrder) {
  const auto a = add_ticket("open", 3);
  const auto b = add_ticket("open", 3);
  exec("UPDATE tickets SET due = 500");
  unlock();
  BulkPatch patch;
  patch.change.priority = 1;
  // Clearing is different from leaving the field unset: it erases the 500 stored above, where an
  // unset field would leave it alone.
  patch.change.due = tickets::Change<std::int64_t>::cleared();
  // Results keep the order of the request, repeats included. 404 fails in its own place, and
  // updating b a second time succeeds, unlike a repeated id when dismissing.
  auto r = tickets_bulk_update(app_, store_, {b, 404, a, b}, patch);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0]["ticketId"], b);
  EXPECT_EQ((*r)[1]["ok"], false);
  EXPECT_EQ((*r)[2]["ok"], true);
  EXPECT_EQ((*r)[3]["ok"], true);
  EXPECT_EQ(str("SELECT group_concat(priority || '/' || coalesce(due, '-')) FROM tickets"), "1/-,1/-");
  unlock();

  BulkPatch bad;
  bad.change.status = "closed";
  bad.change.on_close = "archive";
  // Every ticket gets the error and none is closed, so the close action is checked before the
  // status is written.
  r = tickets_bulk_update(app_, store_, {a, b}, bad);
  ASSERT_TRUE(r.ok());
  for (const auto& o : *r) EXPECT_EQ(o["error"], "unknown close action: archive");
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'closed'"), 0);
  unlock();

  BulkPatch close;
  close.change.status = "closed";
  close.change.on_close = "move";
  r = tickets_bulk_update(app_, store_, {a}, close);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0]["ok"], true);
  // Closing with "move" leaves a row in close_jobs for the ticket, which is where the moving of
  // its messages is recorded.
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs WHERE action = 'move' AND ticket_id = " + std::to_string(a)), 1);
  // Three bulk calls, three events, although the second call changed no ticket.
  EXPECT_EQ(events_.names.size(), 3u);
}

TEST_F(TicketCommands, FollowUpActions) {
  const auto t = add_ticket("waiting", 3);
  // Marked outgoing but lying in the drafts folder, so it must not count as a message we sent.
  // That is why "dismiss" in the table below leaves followup_off_for empty.
  mail(kDrafts, "d@x", true, t);
  unlock();
  const std::int64_t now = clock_.unix_seconds();
  struct Case {
    std::string action;
    std::optional<std::int64_t> days;
    std::string columns;  // followup_until/followup_off_for/followup_muted
    std::string event;
  };
  // The cases run in order on the same ticket, so each expected state also shows that the one
  // before was replaced: "dismiss" drops the snooze and "restore" drops the mute. Days are held to
  // 1..60 with 1 as the default: none and -4 both give now + 86400, and 1000 gives now + 60 *
  // 86400.
  const std::vector<Case> cases = {
      {"snooze", std::nullopt, std::to_string(now + 86400) + "/-/0",
       "Przypomnienie o braku odpowiedzi odłożone o 1 dzień"},
      {"snooze", -4, std::to_string(now + 86400) + "/-/0", "Przypomnienie o braku odpowiedzi odłożone o 1 dzień"},
      {"snooze", 1000, std::to_string(now + 60 * 86400) + "/-/0",
       "Przypomnienie o braku odpowiedzi odłożone o 60 dni"},
      {"dismiss", std::nullopt, "-/-/0", "Bez przypomnienia o braku odpowiedzi do następnej naszej wiadomości"},
      {"mute", std::nullopt, "-/-/1", "Bez ponaglania klienta w tym zgłoszeniu"},
      {"restore", std::nullopt, "-/-/0", "Przywrócono przypomnienie o braku odpowiedzi"},
  };
  for (const auto& c : cases) {
    auto st = ticket_followup(app_, store_, t, c.action, c.days);
    ASSERT_TRUE(st.ok()) << c.action << " " << error_debug(st.error());
    EXPECT_EQ(str("SELECT coalesce(followup_until, '-') || '/' || coalesce(followup_off_for, '-') || '/' || "
                  "followup_muted FROM tickets"),
              c.columns)
        << c.action;
    EXPECT_EQ(str("SELECT what FROM ticket_events ORDER BY id DESC LIMIT 1"), c.event);
    unlock();
  }
  const auto sent = mail(kSent, "s@x", true, t);
  // A date no other value here has. "dismiss" must store the date of our last sent message, so 77
  // in followup_off_for shows where it came from.
  exec("UPDATE messages SET date = 77 WHERE id = " + std::to_string(sent));
  unlock();
  ASSERT_TRUE(ticket_followup(app_, store_, t, "dismiss", std::nullopt).ok());
  EXPECT_EQ(count("SELECT followup_off_for FROM tickets"), 77);
  unlock();
  // Action names are matched with their exact case, so "Mute" is not "mute".
  auto bad = ticket_followup(app_, store_, t, "Mute", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_display(bad.error()), "nieznane działanie przypomnienia: Mute");
  // The action is wrong here too, but the missing ticket is reported first.
  auto missing = ticket_followup(app_, store_, 999, "Mute", std::nullopt);
  EXPECT_EQ(error_display(missing.error()), "no such ticket");
}

TEST_F(TicketCommands, SetClientAddressRuleAndHistory) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  // Outer spaces and angle brackets are stripped and capitals lowered. After that the address
  // needs something before the @, a dot in the domain and no white space inside, the no-break
  // space U+00A0 included. A doubled @ is accepted as it stands.
  const std::vector<Case> cases = {
      {"  <Jan.Kowalski@Klient.EXAMPLE> ", "jan.kowalski@klient.example"},
      {"@klient.example", std::nullopt},
      {"jan@localhost", std::nullopt},
      {"jan kowalski@klient.example", std::nullopt},
      {"jan@@klient.example", "jan@@klient.example"},
      {"jan@klient.example\u00a0x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(customer_address_normalize(c.in), c.want) << c.in;

  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (3, 'Klient', "
       "'[\"klient.example\"]', 0, 0);"
       "INSERT INTO clients (id, email, name, domain) VALUES (8, 'ewa@klient.example', 'Ewa Stara', 'klient.example')");
  const auto t = add_ticket("open", 3);
  // The forwarder is the address about to become the customer, written in other case, so the
  // comparison has to ignore case for the field to be cleared.
  exec("UPDATE tickets SET forwarded_by_name = 'Ewa', forwarded_by_addr = 'EWA@klient.example'");
  unlock();
  auto bad = ticket_set_client(app_, store_, t, "nope", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_display(bad.error()), "enter a valid customer email address");

  ASSERT_TRUE(ticket_set_client(app_, store_, t, " <EWA@klient.example>", std::string("  ")).ok());
  // The existing client 8 is reused, company 3 is found by the address's domain and the forwarder
  // is cleared. The blank name given must not overwrite "Ewa Stara", as the next check shows.
  EXPECT_EQ(str("SELECT client_id || '/' || company_id || '/' || coalesce(forwarded_by_addr, '-') FROM tickets"),
            "8/3/-");
  EXPECT_EQ(str("SELECT name FROM clients WHERE id = 8"), "Ewa Stara");
  EXPECT_EQ(str("SELECT what FROM ticket_events ORDER BY id DESC LIMIT 1"), "Customer changed: ewa@klient.example");
  const auto events = count("SELECT count(*) FROM ticket_events");
  unlock();
  events_.names.clear();
  // The same customer again: even with a new name given, no history line is added, but the event
  // is still sent.
  ASSERT_TRUE(ticket_set_client(app_, store_, t, "ewa@klient.example", std::string("Inna")).ok());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), events);
  EXPECT_EQ(events_.names.size(), 1u);
  unlock();
  // An address with no client row yet. The name is trimmed before it goes into the history, and no
  // company has the domain inna.example, so the old company link must be removed.
  ASSERT_TRUE(ticket_set_client(app_, store_, t, "adam@inna.example", std::string(" Adam Nowak ")).ok());
  EXPECT_EQ(str("SELECT what FROM ticket_events ORDER BY id DESC LIMIT 1"),
            "Customer changed: Adam Nowak <adam@inna.example>");
  EXPECT_EQ(count("SELECT company_id IS NULL FROM tickets"), 1);
  unlock();
  auto missing = ticket_set_client(app_, store_, 999, "adam@inna.example", std::nullopt);
  ASSERT_FALSE(missing.ok());
}

}  // namespace
}  // namespace torvelle::api
