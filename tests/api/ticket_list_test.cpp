/*
 * Checks the ticket list from the database row up to the JSON it produces. Most tests insert
 * tickets and messages through the fixture, adjust columns with raw SQL, then run the list query
 * again and compare the ids or the fields of one item. The fixture's database and clock are the
 * shared state: time passes only when a test sets the clock, and later steps of a test build on
 * rows changed by earlier ones. Two tests go beyond the results and inspect the generated SQL or
 * its SQLite plan, and one exercises the day counting alone.
 */
#include "api/ticket_list.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "support/api_fixture.h"
#include "store/sqlite.h"
#include "runtime/local_time.h"

namespace torvelle::api {
namespace {

using test::warsaw;

// The helpers meet in the list query: scope() and search() only fill a filter and pass it to
// ids(), while item() runs its own query and picks out one row. Nothing is cached, so a change of
// a row or of the clock shows in the next call.
class TicketList : public test::ApiDb {
 protected:
  // Keeps the order of the query, so comparing with an Ids value checks sorting as well as
  // membership. A failed query gives an empty list but also records a test failure, so an expected
  // empty result can't hide a database error.
  std::vector<std::int64_t> ids(search::TicketFilter f) {
    auto r = ticket_list_query(conn(), f);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    std::vector<std::int64_t> out;
    if (r.ok())
      for (auto& it : *r) out.push_back(it.id);
    return out;
  }
  std::vector<std::int64_t> scope(std::string s) {
    search::TicketFilter f;
    f.scope = std::move(s);
    return ids(f);
  }
  // Uses scope "all" so that status and snooze can't remove a hit; only the search text decides.
  std::vector<std::int64_t> search(std::string q) {
    search::TicketFilter f;
    f.scope = "all";
    f.query = std::move(q);
    return ids(f);
  }
  // Looks through scope "all", which also holds closed and snoozed tickets. An id that isn't found
  // records a failure and yields a default item, so the test runs on with empty fields.
  TicketListItem item(std::int64_t id) {
    search::TicketFilter f;
    f.scope = "all";
    auto r = ticket_list_query(conn(), f);
    EXPECT_TRUE(r.ok());
    for (auto& it : *r)
      if (it.id == id) return it;
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  // The assignments go into the statement as written: text values need their own SQL quotes, and
  // several columns are separated by commas.
  void set(std::int64_t id, std::string_view assignments) {
    exec("UPDATE tickets SET " + std::string(assignments) + " WHERE id = " + std::to_string(id));
  }
  std::int64_t now() { return clock_.unix_seconds(); }
};

using Ids = std::vector<std::int64_t>;

// All six tickets have priority 3 and no due date, so each expected list follows the order of
// insertion. Two of them combine traits (closed and snoozed, snoozed and upset) to show which
// condition wins.
TEST_F(TicketList, ScopesAndTheirNarrowing) {
  const auto open = add_ticket("open", 3);
  const auto closed_snoozed = add_ticket("closed", 3);
  set(closed_snoozed, "snoozed_until = " + std::to_string(now() + 3600));
  const auto snoozed = add_ticket("open", 3);
  set(snoozed, "snoozed_until = " + std::to_string(now() + 3600) + ", mood = 'upset'");
  const auto upset = add_ticket("waiting", 3);
  set(upset, "mood = 'upset'");
  const auto late = add_ticket("open", 3);  // reply clock over
  set(late, "reply_start = " + std::to_string(now() - 10 * 86400) + ", reply_total = 3600");
  const auto fresh = add_ticket("open", 3);  // reply clock ok
  set(fresh, "reply_start = " + std::to_string(now()) + ", reply_total = 86400");

  // "open" covers the waiting ticket too, and leaves out closed tickets and those snoozed into the
  // future.
  EXPECT_EQ(scope("open"), (Ids{open, upset, late, fresh}));
  // A closed ticket with a running snooze belongs to both "snoozed" and "closed".
  EXPECT_EQ(scope("snoozed"), (Ids{closed_snoozed, snoozed}));
  EXPECT_EQ(scope("closed"), (Ids{closed_snoozed}));
  // The snoozed ticket is upset as well, but the running snooze keeps it out of this scope.
  EXPECT_EQ(scope("upset"), (Ids{upset}));
  // Only the clock that ran out counts: ten days have passed against an allowance of 3600 seconds,
  // while the fresh ticket has just started on its 86400.
  EXPECT_EQ(scope("reply"), (Ids{late}));
  EXPECT_EQ(scope("all").size(), 6u);
  // No ticket has a message from us, so not even the one with status "waiting" can be due for a
  // follow-up.
  EXPECT_EQ(scope("followup"), Ids{});

  // Scope names match exactly: no case folding, no trimming, and an empty name is an error, not a
  // default. The message repeats the input unchanged, including the trailing space.
  for (const char* bad : {"Open", "", "open "}) {
    search::TicketFilter f;
    f.scope = bad;
    auto r = ticket_list_query(conn(), f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), std::string("unknown list scope: ") + bad);
  }
}

TEST_F(TicketList, OrderAndReSort) {
  // Database order: priority, due before no due, earlier due, newer last message.
  const auto normal_old = add_ticket("open", 3);
  set(normal_old, "last_message_at = 100");
  const auto normal_new = add_ticket("open", 3);
  set(normal_new, "last_message_at = 200");
  const auto normal_due = add_ticket("open", 3);
  set(normal_due, "due = " + std::to_string(now() + 500));
  const auto normal_due_earlier = add_ticket("open", 3);
  set(normal_due_earlier, "due = " + std::to_string(now() + 100));
  const auto critical = add_ticket("open", 1);
  // Priority 0 sorts before 1, so this ticket is expected ahead of the critical one.
  const auto assess = add_ticket("new", 0);
  const auto low = add_ticket("open", 4);
  const auto none = add_ticket("open", 5);
  // Inserted after the low and unranked tickets on purpose of the order check: ids alone would put
  // it behind them.
  const auto high = add_ticket("open", 2);
  // A snooze whose time has come rises to the top.
  const auto reminded = add_ticket("open", 5);
  set(reminded, "snoozed_until = " + std::to_string(now() - 1));
  // Due follow-ups: priority 4 goes between critical and high; priority 1 stays critical.
  const auto follow_low = add_ticket("waiting", 4);
  const auto follow_critical = add_ticket("waiting", 1);
  // Ten calendar days contain at least six weekdays, which is beyond the three working days of the
  // follow-up period.
  for (auto t : {follow_low, follow_critical}) add_message(t, kSent, now() - 10 * 86400, true);

  // Among the normal tickets, the due date at +100 precedes the one at +500, both precede the
  // undated ones, and those go by last message, 200 before 100. The reminder lifts a priority 5
  // ticket over everything, even priority 0.
  EXPECT_EQ(scope("open"), (Ids{reminded, assess, critical, follow_critical, follow_low, high, normal_due_earlier,
                                normal_due, normal_new, normal_old, low, none}));
  EXPECT_EQ(scope("followup"), (Ids{follow_critical, follow_low}));
  EXPECT_TRUE(item(reminded).reminder);
}

// One ticket goes through the whole life of a follow-up, so the order of the steps matters: each
// block starts from the columns, account settings and clock the previous one left.
TEST_F(TicketList, WaitingAndFollowUpRule) {
  // A reply sent on Friday; three working days of follow-up on Monday to Friday.
  clock_.set_unix_seconds(warsaw(2025, 6, 6, 15));  // Friday
  const auto t = add_ticket("waiting", 3);
  // The customer's message is an hour older than our reply, which makes the reply the last word
  // and starts the waiting.
  add_message(t, kInbox, now() - 3600);
  const auto reply = add_message(t, kSent, now(), true);
  struct Step {
    std::int64_t at;
    std::int64_t days;
    bool followup;
  };
  // Saturday and Sunday don't count, so Monday is day 1, Tuesday day 2 and Wednesday day 3, when
  // the follow-up falls due. The checks run at 9:00 although the reply went out at 15:00: dates
  // are counted, not full 24-hour periods.
  for (const Step& s : {Step{warsaw(2025, 6, 9, 9), 1, false}, Step{warsaw(2025, 6, 10, 9), 2, false},
                        Step{warsaw(2025, 6, 11, 9), 3, true}}) {
    clock_.set_unix_seconds(s.at);
    auto it = item(t);
    EXPECT_EQ(it.waiting_days, s.days);
    EXPECT_EQ(it.followup, s.followup);
  }
  // With working days off, the weekend counts: Friday to Monday is 3 days, so the same Monday that
  // gave 1 above is now due.
  exec("UPDATE accounts SET followup_workdays = 0");
  clock_.set_unix_seconds(warsaw(2025, 6, 9, 9));
  EXPECT_EQ(item(t).waiting_days, 3);
  EXPECT_TRUE(item(t).followup);

  // Switched off for this reply: silenced; a newer reply starts a new period.
  const std::int64_t reply_date = warsaw(2025, 6, 6, 15);
  set(t, "followup_off_for = " + std::to_string(reply_date));
  EXPECT_TRUE(item(t).followup_silenced);
  EXPECT_FALSE(item(t).followup);
  // Muted: never due, reported as muted while waiting.
  set(t, "followup_off_for = NULL, followup_muted = 1");
  // The previous step's switch-off is cleared in the same update, so the muting is what holds the
  // follow-up back here.
  EXPECT_TRUE(item(t).followup_muted);
  EXPECT_FALSE(item(t).followup);
  set(t, "followup_muted = 0");
  // Snoozed into the future: nothing; once the snooze passed: due again, with the reminder.
  set(t, "snoozed_until = " + std::to_string(now() + 60));
  EXPECT_FALSE(item(t).followup);
  EXPECT_FALSE(item(t).followup_silenced);
  // One second past the snooze, which was set to end 60 seconds from the old time.
  clock_.set_unix_seconds(now() + 61);
  EXPECT_TRUE(item(t).followup);
  EXPECT_TRUE(item(t).reminder);
  // followup_days 0: never.
  exec("UPDATE accounts SET followup_days = 0");
  EXPECT_FALSE(item(t).followup);
  EXPECT_FALSE(item(t).followup_silenced);
  exec("UPDATE accounts SET followup_days = 3");

  // An incoming message at exactly our reply's time ends the waiting; a second earlier does not.
  const auto early = add_message(t, kInbox, reply_date - 1);
  // This message has a higher id than our reply but an earlier date. The ticket still waits, so
  // the date decides and not the order of insertion.
  EXPECT_TRUE(item(t).waiting_since);
  exec("UPDATE messages SET date = " + std::to_string(reply_date) + " WHERE id = " + std::to_string(early));
  EXPECT_FALSE(item(t).waiting_since);
  // Only a draft of ours: not waiting. Closed: never waiting.
  const auto drafted = add_ticket("open", 3);
  // A draft is outgoing too, but its folder keeps it from counting as a reply.
  add_message(drafted, kDrafts, now(), true);
  EXPECT_FALSE(item(drafted).waiting_since);
  exec("UPDATE messages SET folder_id = " + std::to_string(kSent) + " WHERE id = " + std::to_string(reply));
  set(t, "status = 'closed'");
  EXPECT_FALSE(item(t).waiting_since);
  EXPECT_FALSE(item(t).followup_muted);
}

TEST_F(TicketList, ReplyDeadlineAndLinks) {
  const auto t = add_ticket("waiting", 3);
  set(t, "reply_start = " + std::to_string(now() - 600) + ", reply_total = 0");
  // An allowance of 0 means no deadline at all, although the clock has a start.
  EXPECT_FALSE(item(t).reply_deadline);
  // With this setting at 0 the remaining time below works out in plain elapsed seconds.
  exec("UPDATE accounts SET sla_work = 0");
  set(t, "reply_total = 3600, reply_paused_at = " + std::to_string(now() - 300));
  auto d = item(t).reply_deadline;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->level, "paused");
  // While paused there is no moment at which the deadline falls, only an amount of time left.
  EXPECT_FALSE(d->due);
  // The clock ran from 600 to 300 seconds ago, so 300 of 3600 are used and 3300 remain.
  EXPECT_EQ(d->left, 3300);
  set(t, "reply_paused_at = " + std::to_string(now() - 1) + ", reply_start = " + std::to_string(now() - 7200));
  // 7199 seconds ran before the pause, more than the 3600 allowed; "over" takes precedence over
  // "paused".
  EXPECT_EQ(item(t).reply_deadline->level, "over");
  set(t, "status = 'open', reply_paused_at = NULL, reply_start = " + std::to_string(now() - 3000));
  d = item(t).reply_deadline;
  EXPECT_EQ(d->level, "warn");  // 600 seconds of 3600 left
  // Start plus allowance: 3000 seconds ago plus 3600 gives 600 seconds from now.
  EXPECT_EQ(d->due, now() + 600);
  EXPECT_EQ(d->left, 600);

  EXPECT_EQ(ticket_links_parse(std::nullopt).size(), 0u);
  // Fields are separated by \x1f and records by \x1e. The literals are split because a hex escape
  // takes in every hex digit after it, so "\x1fA" would be read as one escape. The last record has
  // three fields instead of four and is dropped; "1 " with a space is not "1", so the second link
  // isn't done.
  auto links = ticket_links_parse("Z\x1f" "A-1\x1f" "open\x1f" "1\x1e" "Z\x1f" "A-2\x1f" "x\x1f" "1 \x1e" "Z\x1f" "only\x1f" "three");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_TRUE(links[0].done);
  EXPECT_FALSE(links[1].done);
  exec("INSERT INTO connectors (id, kind, name) VALUES (1, 'z', 'Zeltra');"
       "INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES (" +
       std::to_string(t) + ", 1, 'Z-7', 'in progress', 1)");
  // The connector appears under its name, not its kind.
  EXPECT_EQ(ticket_links_json(item(t).external).dump(),
            R"([{"connector":"Zeltra","externalId":"Z-7","status":"in progress","done":true}])");
}

// Counts local calendar dates after the start date up to and including the end date. Times of day
// don't matter, and an end before the start gives 0.
TEST_F(TicketList, DaysBetweenOverBothDaylightSavingChanges) {
  struct Case {
    std::int64_t from, to;
    bool only_listed;
    // Weekdays run from 1 for Monday to 7 for Sunday. An empty list stands for Monday to Friday,
    // and repeated or out-of-range entries change nothing: {1, 1, 2, 9} from 1 to 10 June finds
    // the 2nd, 3rd, 9th and 10th, so 4.
    std::vector<std::uint8_t> days;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {warsaw(2025, 6, 6, 9), warsaw(2025, 6, 6, 23), false, {}, 0},
      {warsaw(2025, 6, 9, 9), warsaw(2025, 6, 6, 9), false, {}, 0},
      {warsaw(2025, 6, 6, 20), warsaw(2025, 6, 9, 8), false, {}, 3},
      {warsaw(2025, 6, 6, 20), warsaw(2025, 6, 9, 8), true, {1, 2, 3, 4, 5}, 1},
      {warsaw(2025, 6, 6, 20), warsaw(2025, 6, 9, 8), true, {}, 1},
      {warsaw(2025, 6, 2, 9), warsaw(2025, 6, 30, 9), true, {6, 7}, 8},
      {warsaw(2025, 6, 1, 9), warsaw(2025, 6, 10, 9), true, {1, 1, 2, 9}, 4},
      // Spring forward (30 March 2025) and fall back (26 October 2025): midnight to midnight.
      {warsaw(2025, 3, 29, 0, 30), warsaw(2025, 3, 31, 0, 30), false, {}, 2},
      {warsaw(2025, 3, 29, 23, 30), warsaw(2025, 3, 30, 23, 30), false, {}, 1},
      {warsaw(2025, 10, 25, 23, 30), warsaw(2025, 10, 26, 0, 30), false, {}, 1},
      {warsaw(2025, 10, 26, 0, 30), warsaw(2025, 10, 26, 23, 59), false, {}, 0},
      {warsaw(2025, 10, 24, 12), warsaw(2025, 10, 27, 12), true, {}, 1},
  };
  // The clock-change cases defeat division by 86400: 29 March 23:30 to 30 March 23:30 lasts 23
  // hours yet is 1 day, and 26 October 0:30 to 23:59 lasts over 24 hours yet is 0.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(days_between(c.from, c.to, c.only_listed, c.days), c.want) << "case " << i;
  }
}

TEST_F(TicketList, FiltersByCompanyContactAndMail) {
  exec("INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@k.example', 'Jan Kowalski', 'k.example'),"
       "(2, 'ewa@k.example', 'Ewa', 'k.example');"
       "INSERT INTO companies (id, name, created_at, updated_at) VALUES (1, 'K', 0, 0), (2, 'L', 0, 0)");
  const auto a = add_ticket("open", 3);
  set(a, "company_id = 1, client_id = 1");
  const auto b = add_ticket("open", 3);
  set(b, "company_id = 1, client_id = 2");
  const auto c = add_ticket("open", 3);
  set(c, "company_id = 2, client_id = 1");
  add_message(a, kInbox, 1);
  const auto unread_out = add_message(c, kSent, 1, true);
  // Marks everything read first, so the outgoing message reset on the next line is the only unread
  // one.
  exec("UPDATE messages SET seen = 1");
  exec("UPDATE messages SET seen = 0 WHERE id = " + std::to_string(unread_out));
  search::TicketFilter f;
  f.scope = "open";
  f.company_id = 1;
  f.contact_id = 1;
  // Ticket b shares the company and c shares the contact; only a has both, so the two filters must
  // hold together.
  EXPECT_EQ(ids(f), Ids{a});
  // Company and contact have to be cleared, or ticket c of company 2 couldn't appear.
  f = {};
  f.scope = "open";
  f.mail.unread = true;
  EXPECT_EQ(ids(f), Ids{c});  // either direction counts
  f.mail = {};
  EXPECT_EQ(ids(f).size(), 3u);
  // An empty mail filter must add no EXISTS clause: that would demand at least one message, and
  // ticket b has none.
  EXPECT_EQ(ticket_list_sql(f)->sql.find("EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND 1"),
            std::string::npos);
}

// Each ticket can be found through one source only: message body, subject, contact or note. The id
// returned therefore tells which part of the search matched.
TEST_F(TicketList, SearchThroughIndexSubjectContactAndNotes) {
  exec("INSERT INTO clients (id, email, name, domain) VALUES (1, 'anna_b@x.example', 'Anna Łęcka', 'x.example')");
  const auto by_body = add_ticket("open", 3, 1, "Pytanie");
  add_message(by_body, kInbox, 1, false, "k@k.example", "Pytanie", "Zamówienie ABC-123 w Łodzi");
  const auto by_subject = add_ticket("open", 3, 1, "Rabat 50% na wszystko");
  const auto by_contact = add_ticket("open", 3, 1, "Inne");
  set(by_contact, "client_id = 1");
  const auto by_note = add_ticket("open", 3, 1, "Jeszcze inne");
  exec("INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(by_note) +
       ", 1, 'user', 'klient woli \"telefon\" o 9:00')");

  // Matching ignores case and Polish diacritics, so "zamowienie" finds "Zamówienie".
  EXPECT_EQ(search("abc-123"), Ids{by_body});
  EXPECT_EQ(search("łódź"), Ids{by_body});  // a prefix of "lodzi"
  EXPECT_EQ(search("ŁODZ"), Ids{by_body});
  EXPECT_EQ(search("zamowienie"), Ids{by_body});
  EXPECT_EQ(search("50%"), Ids{by_subject});
  // As a wildcard the underscore would stand for the 0 and match "50%".
  EXPECT_EQ(search("5_%"), Ids{});  // the underscore is literal
  EXPECT_EQ(search("anna_"), Ids{by_contact});
  EXPECT_EQ(search("Łęcka"), Ids{by_contact});
  EXPECT_EQ(search("\"telefon\""), Ids{by_note});
  EXPECT_EQ(search("9:00"), Ids{by_note});
  // Blanks alone mean no search, so all four tickets come back.
  EXPECT_EQ(search("   ").size(), 4u);
  // Taken as a wildcard, this would return every ticket.
  EXPECT_EQ(search("%"), Ids{by_subject});

  // Hostile texts: no database error, nothing the user typed acts as an operator.
  const std::vector<std::string> hostile = {"'", "\\", "NEAR(a b)", "subject:x", "^x", "a OR b",
                                            std::string("x\0y", 3), "') OR 1=1 --", "\"abc\" OR \"x", "*", "NOT"};
  // ids() also fails on a query error, so each text has to run without one and still match
  // nothing. The text with the NUL byte is built with an explicit length, since a plain literal
  // would end at that byte.
  for (const auto& q : hostile) EXPECT_EQ(search(q), Ids{}) << q;
  EXPECT_EQ(search("_"), Ids{by_contact});  // literal underscore of the address
  EXPECT_EQ(search("\""), Ids{by_note});    // literal quote of the note
  EXPECT_EQ(search("abc OR nothing"), Ids{});  // OR is a word that must match too
  // The first word alone finds a ticket; NEAR is one more word to match, and no ticket contains
  // it.
  EXPECT_EQ(search("zamówienie NEAR"), Ids{});
}

// Fixes the key order as well as the values. The JSON type must keep insertion order, because the
// default nlohmann::json object sorts its keys by name.
TEST_F(TicketList, ItemJsonKeysInOrder) {
  const auto t = add_ticket("open", 2, 1, "Temat");
  set(t, "summary = 'S', category = 'k'");
  add_message(t, kInbox, 1000);
  auto json = to_json(item(t));
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  const std::vector<std::string> want = {
      "id", "accountId", "accountEmail", "subject", "priority", "status", "category", "due", "clientName",
      "clientEmail", "lastMessageAt", "messageCount", "unread", "snoozedUntil", "summary", "companyId",
      "companyName", "companyFolderBased", "contactId", "contactName", "contactEmail", "contactRole",
      "readElsewhere", "hasProposal", "flagged", "hasAttachments", "external", "waitingSince", "waitingDays",
      "followup", "followupSilenced", "followupUntil", "followupMuted", "preview", "duplicateOf", "replyDeadline",
      "forwardedByName", "forwardedByAddr", "mood", "moodReason", "moodSource", "resolvedHint", "resolvedSource",
      "reminder"};
  EXPECT_EQ(keys, want);
  // Unset values come in two forms that must stay apart: null, as for companyName or due, and an
  // empty string, as for contactName or mood. lastMessageAt equals the test clock, although the
  // message added here is dated 1000.
  EXPECT_EQ(json.dump(),
            R"({"id":1,"accountId":1,"accountEmail":"pomoc@firma.example","subject":"Temat","priority":2,)"
            R"("status":"open","category":"k","due":null,"clientName":"","clientEmail":"","lastMessageAt":)" +
                std::to_string(now()) +
                R"(,"messageCount":1,"unread":true,"snoozedUntil":null,"summary":"S","companyId":null,)"
                R"("companyName":null,"companyFolderBased":false,"contactId":null,"contactName":"",)"
                R"("contactEmail":"","contactRole":"","readElsewhere":false,"hasProposal":false,"flagged":false,)"
                R"("hasAttachments":false,"external":[],"waitingSince":null,"waitingDays":null,"followup":false,)"
                R"("followupSilenced":false,"followupUntil":null,"followupMuted":false,"preview":"",)"
                R"("duplicateOf":null,"replyDeadline":null,"forwardedByName":"","forwardedByAddr":"","mood":"",)"
                R"("moodReason":"","moodSource":"","resolvedHint":null,"resolvedSource":"","reminder":false})");
}

TEST_F(TicketList, DuplicatesCountsAndResolvedHint) {
  const auto a = add_ticket("open", 3);
  const auto b = add_ticket("open", 3);
  const auto c = add_ticket("closed", 3);
  const auto d = add_ticket("open", 3);
  exec("INSERT INTO ticket_duplicates (lo, hi, score, found_at, dismissed) VALUES "
       "(" + std::to_string(a) + ", " + std::to_string(b) + ", 0.5, 0, 0), (" + std::to_string(a) + ", " +
       std::to_string(c) + ", 0.9, 0, 0), (" + std::to_string(a) + ", " + std::to_string(d) + ", 0.99, 0, 1)");
  // The best scores don't count: the pair at 0.99 is dismissed and the one at 0.9 leads to a
  // closed ticket, which leaves b at 0.5.
  EXPECT_EQ(item(a).duplicate_of, b);
  // A pair is stored once, with the lower id first, but shows from both sides.
  EXPECT_EQ(item(b).duplicate_of, a);
  // The closed ticket reports no duplicate either, although its partner is open.
  EXPECT_FALSE(item(c).duplicate_of);

  // Two copies of one message count once.
  add_message(a, kInbox, 10);
  add_message(a, kInbox, 20);
  // Runs before the third message is added, as it gives every row the same message id. The two
  // copies then count as one and the later message as another, which makes 2.
  exec("UPDATE messages SET message_id = 'same@x'");
  add_message(a, kInbox, 30);
  EXPECT_EQ(item(a).message_count, 2);

  set(a, "resolved_at = 50, resolved_reason = 'thanks'");
  // Resolved at 50, after the last customer message at 30, so the hint stands; at 25 further down
  // it no longer does.
  EXPECT_EQ(item(a).resolved_hint, "thanks");
  // The setting hides the hint while the ticket's own columns stay as they were.
  exec("INSERT INTO settings (key, value) VALUES ('tickets.resolved_hint', '0')");
  EXPECT_FALSE(item(a).resolved_hint);
  exec("DELETE FROM settings WHERE key = 'tickets.resolved_hint'");
  set(a, "resolved_at = 25");  // a customer message came after
  EXPECT_FALSE(item(a).resolved_hint);
}

// The facts of a ticket's messages: the latest incoming message gives the preview and the
// read-elsewhere mark (the higher id on equal dates); drafts are no reply of ours.
TEST_F(TicketList, MessageFactsOfTheItem) {
  const auto a = add_ticket("waiting", 2);
  add_message(a, kInbox, 100);
  add_message(a, kInbox, 300);
  add_message(a, kSent, 200, true);
  add_message(a, kDrafts, 400, true);
  // The literal ids rely on the order of insertion in a fresh database: 2 is the incoming message
  // dated 300, 3 our reply. Later insertions for the second ticket get 5 and 6.
  exec("UPDATE messages SET seen = 1; UPDATE messages SET flagged = 1, read_elsewhere = 1, preview = 'newest "
       "incoming' WHERE id = 2; UPDATE messages SET has_attachments = 1 WHERE id = 3");
  const auto b = add_ticket("open", 0);
  add_message(b, kInbox, 50);
  add_message(b, kInbox, 50);
  exec("UPDATE messages SET preview = 'higher id wins' WHERE id = 6");
  auto ia = item(a);
  EXPECT_EQ(ia.preview, "newest incoming");
  EXPECT_TRUE(ia.read_elsewhere);
  EXPECT_TRUE(ia.flagged);
  // The attachment is on our own reply, so this mark isn't limited to incoming mail.
  EXPECT_TRUE(ia.has_attachments);
  EXPECT_FALSE(ia.unread);
  // The draft is included in the count, even though it is no reply.
  EXPECT_EQ(ia.message_count, 4);
  EXPECT_FALSE(ia.waiting_since);  // the customer wrote after our reply; the draft is no reply
  auto ib = item(b);
  EXPECT_EQ(ib.preview, "higher id wins");
  // These messages were added after the update that marked everything read, so they are still
  // unread.
  EXPECT_TRUE(ib.unread);
  EXPECT_FALSE(ib.flagged);
}

// The list reads per-ticket facts by index and matches the index and the notes once: no
// correlated scan of the tables a ticket refers to, whatever the scope and search.
TEST_F(TicketList, PlanHasNoCorrelatedScan) {
  // The aliases the statement gives those tables.
  const std::set<std::string> per_ticket = {"m", "sm", "messages", "n", "notes", "l", "ticket_links", "d1", "d2",
                                            "ticket_duplicates", "p", "ai_proposals"};
  // These may not be scanned in full even once. Messages and notes are missing from this set,
  // since one uncorrelated pass over the notes is expected when searching.
  const std::set<std::string> never_scanned = {"l", "ticket_links", "d1", "d2", "ticket_duplicates", "p",
                                               "ai_proposals"};
  for (const char* s : {"all", "open", "reply", "upset", "closed", "snoozed", "followup"}) {
    for (bool searching : {false, true}) {
      search::TicketFilter f;
      f.scope = s;
      if (searching) f.query = "faktura";
      // The unread filter goes along with the search, so the plan also covers the condition on
      // messages.
      f.mail.unread = searching;
      auto q = ticket_list_sql(f);
      ASSERT_TRUE(q.ok());
      auto st = conn().prepare("EXPLAIN QUERY PLAN " + q->sql);
      ASSERT_TRUE(st.ok()) << error_debug(st.error());
      // Each plan row carries its id, its parent's id and, in column 3, the description. Kept by
      // id, the rows form a tree whose top level has parent 0.
      std::map<int, int> parent;
      std::map<int, std::string> detail;
      while (*st->step()) {
        const int id = static_cast<int>(st->column_int64(0));
        parent[id] = static_cast<int>(st->column_int64(1));
        detail[id] = std::string(st->column_text(3));
      }
      int scans_seen = 0;
      for (const auto& [id, text] : detail) {
        // SEARCH rows are index lookups and pass. In "SCAN n" the name follows the keyword;
        // without a further space, the rest of the text is taken.
        if (text.rfind("SCAN ", 0) != 0) continue;
        const std::string what = text.substr(5, text.find(' ', 5) - 5);
        if (!per_ticket.count(what)) continue;
        ++scans_seen;
        bool correlated = false;
        // A scan is repeated for each outer row when any step above it is correlated, not just its
        // direct parent, so the walk goes up to the root.
        for (int p = parent[id]; p != 0; p = parent[p]) {
          if (detail[p].find("CORRELATED") != std::string::npos) correlated = true;
        }
        EXPECT_FALSE(correlated) << s << (searching ? " +search" : "") << ": " << text;
        EXPECT_FALSE(never_scanned.count(what)) << s << ": " << text;
      }
      // The notes are read once when searching, and only then.
      EXPECT_EQ(scans_seen, searching ? 1 : 0) << s;
    }
  }
}

}  // namespace
}  // namespace torvelle::api
