/*
 * Checks how several tickets are folded into one, through the commands tickets_merge_plan,
 * tickets_merge and ticket_resolve and by direct calls to merge_ticket_into. The tests insert rows
 * with fixed ids and times, run a merge and read the tables back as text. Planning reduces the
 * requested ids to one survivor and the tickets to fold into it. Merging then moves the other
 * tickets' rows over, settles the survivor's fields, writes history lines, deletes the merged
 * tickets and leaves a row in ticket_aliases, through which the old numbers are still found. A
 * command that fails partway has to leave the database as it was.
 */
#include "tickets/ticket_merge.h"

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace torvelle::tickets::test {
namespace {

// Tests choose ids and creation times themselves, because the survivor is picked by age and then
// by number, and the ids show up in the expected text. Most helpers return strings, so one
// comparison can cover several columns or history lines.
class Merge : public CommandsDb {
 protected:
  // A ticket with a chosen number and creation time.
  std::int64_t ticket(std::int64_t id, std::int64_t created, std::string_view status = "open", int priority = 3,
                      std::string_view subject = "Temat", std::int64_t account = 1) {
    // ?3 fills both subject columns and ?6 all three times, so a new ticket has created_at,
    // updated_at and last_message_at equal until a test updates them.
    auto r = store::execute(conn_,
                            "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, created_at, "
                            "updated_at, last_message_at) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?6, ?6)",
                            id, account, subject, priority, status, created);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return id;
  }
  // A failed lookup is recorded as a test failure and then returned as nullopt, so a caller
  // expecting nullopt still fails.
  std::optional<std::int64_t> resolve(std::int64_t id) {
    auto r = ticket_alias_resolve(conn_, id);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? *r : std::nullopt;
  }
  // Comparing the dumped JSON as text also fixes the order of its keys.
  std::string merge(std::string args) { return ok("tickets_merge", std::move(args)).dump(); }
  // The inner SELECT sorts by id before group_concat joins the rows, so the text shows the order
  // in which lines were written. A ticket without events gives an empty string.
  std::string events(std::int64_t t) {
    return text("SELECT coalesce(group_concat(actor || ': ' || what, '\n'), '') FROM (SELECT * FROM ticket_events "
                "WHERE ticket_id = " +
                std::to_string(t) + " ORDER BY id)");
  }
  // The column text is pasted into the SQL, so it can be a whole expression such as "status || '/'
  // || priority". In SQL one NULL operand makes the entire concatenation NULL, which comes back
  // here as 'null'; expressions with optional parts therefore need their own coalesce. The CAST
  // lets numbers be compared as strings.
  std::string col(std::int64_t t, std::string_view column) {
    return text("SELECT CAST(coalesce(" + std::string(column) + ", 'null') AS TEXT) FROM tickets WHERE id = " +
                std::to_string(t));
  }
  // Has to run before a ticket is created with account 2.
  void other_account() {
    exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (2, 'Inne', 'inne@firma.example', 'i', 'h', 993, 'tls', 'h', 465, 'tls')");
  }
};

// The alias row is written by hand, so 77 exists only as an old number. An unknown number such as
// 78 is not an error: the function gives nullopt and the command gives JSON null.
TEST_F(Merge, AliasResolveGivesLiveTicketsThemselvesAliasesTheirSurvivorAndOthersNone) {
  const auto a = add_ticket();
  const auto b = add_ticket();
  exec("INSERT INTO ticket_aliases (old_id, ticket_id, account_id, subject, merged_at) VALUES (77, " +
       std::to_string(b) + ", 1, '', 0)");
  EXPECT_EQ(resolve(a), a);
  EXPECT_EQ(resolve(b), b);
  EXPECT_EQ(resolve(77), b);
  EXPECT_EQ(resolve(78), std::nullopt);
  EXPECT_EQ(ok("ticket_resolve", R"({"id":77})"), Json(b));
  EXPECT_EQ(ok("ticket_resolve", R"({"id":78})"), Json(nullptr));
}

// Ticket 15 is older than 12 despite its higher number, so age and number point to different
// survivors. Alias 11 stands for 15.
TEST_F(Merge, PlansResolveNumbersDropUnknownOnesAndKeepTheOldest) {
  ticket(12, 2000);
  ticket(15, 1000);
  ticket(16, 1000);
  exec("INSERT INTO ticket_aliases (old_id, ticket_id, account_id, subject, merged_at) VALUES (11, 15, 1, '', 0)");
  struct Case {
    const char* args;
    const char* answer;  // the plan, or the message
    bool ok;
  };
  // Ids are resolved before they are counted or compared: [15,11] becomes 15 twice, which is one
  // ticket and too few, while keepId 11 is accepted because it means 15. In [12,15,12,99] the
  // repeated 12 and the unknown 99 drop out. A keepId must be among the listed tickets, so 16 is
  // refused although it exists, and with an empty list this message comes ahead of the one about
  // having no tickets.
  const Case cases[] = {
      {R"({"ticketIds":[12,15]})", R"({"ticketId":15,"merged":[12]})", true},
      {R"({"ticketIds":[12,15,12,99]})", R"({"ticketId":15,"merged":[12]})", true},
      {R"({"ticketIds":[16,15]})", R"({"ticketId":15,"merged":[16]})", true},  // equal age: smaller number
      {R"({"ticketIds":[15,11]})", "wybierz co najmniej dwa różne zgłoszenia", false},
      {R"({"ticketIds":[12,15],"keepId":11})", R"({"ticketId":15,"merged":[12]})", true},
      {R"({"ticketIds":[12,15],"keepId":12})", R"({"ticketId":12,"merged":[15]})", true},
      {R"({"ticketIds":[12,15],"keepId":16})", "zgłoszenie, które ma zostać, nie jest na liście", false},
      {R"({"ticketIds":[12,15],"keepId":99})", "zgłoszenie, które ma zostać, nie jest na liście", false},
      {R"({"ticketIds":[],"keepId":12})", "zgłoszenie, które ma zostać, nie jest na liście", false},
      {R"({"ticketIds":[98,99]})", "brak zgłoszeń do połączenia", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    if (c.ok) {
      EXPECT_EQ(ok("tickets_merge_plan", c.args).dump(), c.answer);
    } else {
      EXPECT_EQ(fails("tickets_merge_plan", c.args), c.answer);
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 3) << "planning changes nothing";

  // Ticket 30 is the oldest, so by age alone it would be kept. The account check has to stop both
  // the plan and the merge itself.
  other_account();
  ticket(30, 500, "open", 3, "Temat", 2);
  EXPECT_EQ(fails("tickets_merge_plan", R"({"ticketIds":[12,30]})"), "zgłoszenia z różnych kont nie dają się połączyć");
  EXPECT_EQ(fails("tickets_merge", R"({"ticketIds":[12,30]})"), "zgłoszenia z różnych kont nie dają się połączyć");
}

// Both tickets get one row in each child table, so a count of 2 on ticket 15 shows that the moved
// row arrived and its own row stayed.
TEST_F(Merge, EverythingOfBothTicketsEndsOnTheSurvivor) {
  ticket(12, 2000);
  ticket(15, 1000);
  for (std::int64_t t : {12, 15}) {
    add_message(t, kInbox, 1500 + t);
    exec("INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(t) + ", 1, 'user', 'n')");
    exec("INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (" + std::to_string(t) + ", 1, 'user', 'e')");
    exec("INSERT INTO reply_log (ticket_id, account_id, priority, first, started_at, due_at, ended_at, met) VALUES (" +
         std::to_string(t) + ", 1, 1, 1, 10, 20, 15, 1)");
    exec("INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (" + std::to_string(t) + ", 'archive', 1)");
  }
  // The pair names both tickets, and once they are one it has no meaning, so the row must be gone
  // afterwards.
  exec("INSERT INTO ticket_duplicates (lo, hi, score, found_at) VALUES (12, 15, 0.9, 1)");
  EXPECT_EQ(merge(R"({"ticketIds":[12,15]})"), R"({"ticketId":15,"merged":[12]})");
  for (const char* table : {"messages", "notes", "reply_log"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE ticket_id = 15"), 2) << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = 15"), 3) << "both lines and the summary";
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_duplicates"), 0);
  // The loop adds the message of 12 first, giving it the lower id. Only that moved message carries
  // merged_from; the survivor's own has NULL, shown as 'own'.
  EXPECT_EQ(text("SELECT group_concat(coalesce(merged_from, 'own'), ',') FROM (SELECT * FROM messages ORDER BY id)"),
            "12,own");
  EXPECT_EQ(text("SELECT ticket_id || '/' || account_id || '/' || subject FROM ticket_aliases WHERE old_id = 12"),
            "15/1/Temat");
  EXPECT_EQ(ok("ticket_resolve", R"({"id":12})"), Json(15));
  EXPECT_EQ(mail_changed(), 1u);
}

// The first merge keeps 15 (2000 against 3000) and records 20>15. The second keeps 30 (1000), so
// besides adding 15>30 it must repoint the earlier alias to 20>30; otherwise 20 would lead to a
// deleted ticket. The message moves twice, yet merged_from stays 20, the ticket it first belonged
// to.
TEST_F(Merge, ChainsResolveInOneLookupAndMessagesKeepTheirFirstOrigin) {
  ticket(15, 2000);
  ticket(20, 3000);
  ticket(30, 1000);
  add_message(20, kInbox, 100);
  merge(R"({"ticketIds":[15,20]})");
  merge(R"({"ticketIds":[15,30]})");
  EXPECT_EQ(text("SELECT group_concat(old_id || '>' || ticket_id, ',') FROM (SELECT * FROM ticket_aliases "
                 "ORDER BY old_id)"),
            "15>30,20>30");
  EXPECT_EQ(ok("ticket_resolve", R"({"id":20})"), Json(30));
  EXPECT_EQ(text("SELECT ticket_id || '/' || merged_from FROM messages"), "30/20");
}

TEST_F(Merge, TheSurvivorsFieldsAreChosenFromBoth) {
  struct Case {
    const char* name;
    const char* keep;  // SET clause of ticket 15 (the older, kept one)
    const char* gone;  // SET clause of ticket 12
    const char* columns;
    const char* expected;
    const char* summary_tail;  // what the summary line ends with
  };
  // A lower priority number is more urgent, except 0, which means not yet assessed and must lose
  // to a real one even though it is the smallest. Snoozes combine to the earlier time only if both
  // tickets have one; a ticket that is awake wakes the result. created_at stays the survivor's
  // 1000, while last_message_at takes the later 5000. The summary line mentions priority and
  // status changes but not the other fields.
  const Case cases[] = {
      {"a priority to assess takes the other's with its assessor", "priority = 0, assessed_by = 'ai'",
       "priority = 2, assessed_by = 'user'", "priority || '/' || assessed_by", "2/user",
       "„Temat” (priorytet Do oceny → Wysoki)"},
      {"the more urgent priority wins", "priority = 4", "priority = 1", "priority", "1",
       "„Temat” (priorytet Niski → Krytyczny)"},
      {"open outranks waiting and clears the trash status", "status = 'waiting', trashed_status = 'open'",
       "status = 'open'", "status || '/' || coalesce(trashed_status, 'none')", "open/none",
       "„Temat” (status Czeka na klienta → W toku)"},
      {"two closed tickets keep the survivor's trash status", "status = 'closed', trashed_status = 'new'",
       "status = 'closed', trashed_status = 'open'", "status || '/' || trashed_status", "closed/new", "„Temat”"},
      {"a closed survivor takes the other's trash status", "status = 'closed'",
       "status = 'closed', trashed_status = 'open'", "trashed_status", "open", "„Temat”"},
      {"one snooze alone wakes the survivor", "snoozed_until = 5000", "snoozed_until = NULL",
       "coalesce(snoozed_until, 'none')", "none", "„Temat”"},
      {"two snoozes give the earlier", "snoozed_until = 5000", "snoozed_until = 4000", "snoozed_until", "4000",
       "„Temat”"},
      {"a manual due date wins", "due = 100", "due = 200, due_manual = 1", "due || '/' || due_manual", "200/1",
       "„Temat”"},
      {"a blank category is filled", "category = '  '", "category = 'Faktury'", "category", "Faktury", "„Temat”"},
      {"gaps are filled from the gone ticket", "summary = '', last_incoming_at = NULL",
       "summary = 'S', why = 'W', last_incoming_at = 900, followup_until = 77, last_message_at = 5000",
       "summary || why || '/' || last_incoming_at || '/' || followup_until || '/' || created_at || '/' || "
       "last_message_at",
       "SW/900/77/1000/5000", "„Temat”"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same two ids are reused for each case. The exact match on a single history line below
    // also relies on deleted tickets taking their events with them.
    exec("DELETE FROM tickets; DELETE FROM ticket_aliases");
    ticket(15, 1000);
    ticket(12, 2000);
    exec(std::string("UPDATE tickets SET ") + c.keep + " WHERE id = 15");
    exec(std::string("UPDATE tickets SET ") + c.gone + " WHERE id = 12");
    merge(R"({"ticketIds":[12,15]})");
    EXPECT_EQ(col(15, c.columns), c.expected);
    const std::string line = events(15);
    EXPECT_EQ(line, std::string("user: Połączono z #12: ") + c.summary_tail);
  }
}

// Merging in an open ticket turns the closed survivor open, so a queued mailbox action must not
// run any more. With a closed one the survivor stays closed and its pending job remains.
TEST_F(Merge, ReopeningAClosedSurvivorWithdrawsItsPendingCloseJobs) {
  struct Case {
    const char* gone_status;
    std::int64_t pending_left;
  };
  for (const Case c : {Case{"open", 0}, Case{"closed", 1}}) {
    SCOPED_TRACE(c.gone_status);
    exec("DELETE FROM tickets; DELETE FROM ticket_aliases");
    ticket(15, 1000, "closed");
    ticket(12, 2000, c.gone_status);
    exec("INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (15, 'delete', 1)");
    // A finished job, marked by done_at, is history and survives in both cases.
    exec("INSERT INTO close_jobs (ticket_id, action, queued_at, done_at) VALUES (15, 'archive', 1, 2)");
    merge(R"({"ticketIds":[12,15]})");
    EXPECT_EQ(count("SELECT count(*) FROM close_jobs WHERE ticket_id = 15 AND done_at IS NULL"), c.pending_left);
    EXPECT_EQ(count("SELECT count(*) FROM close_jobs WHERE ticket_id = 15 AND done_at IS NOT NULL"), 1);
  }
}

// Both tickets have a link to connector 1, and the survivor keeps its own A-1, so A-2 cannot move
// and is named in a history line instead. J-9 on connector 2 meets no rival and moves over. The
// connector_maps rows follow the same rule.
TEST_F(Merge, OutsideTasksLeftBehindAreReportedBeforeTheSummary) {
  ticket(15, 1000);
  ticket(12, 2000, "open", 3, "");
  exec("INSERT INTO connectors (id, kind, name) VALUES (1, 'rest', 'Zadania'), (2, 'jira', 'Jira')");
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (15, 1, 'A-1'), (12, 1, 'A-2'), "
       "(12, 2, 'J-9')");
  exec("INSERT INTO connector_maps (connector_id, kind, local_id, external_id, updated_at) VALUES "
       "(1, 'task', 15, 'A-1', 0), (1, 'task', 12, 'A-2', 0), (2, 'task', 12, 'J-9', 0)");
  merge(R"({"ticketIds":[12,15]})");
  EXPECT_EQ(events(15),
            "user: Połączone zgłoszenie #12 miało też zadanie A-2 (Zadania)\n"
            "user: Połączono z #12: „(bez tematu)”");
  EXPECT_EQ(text("SELECT group_concat(connector_id || ':' || external_id, ',') FROM (SELECT * FROM ticket_links "
                 "ORDER BY connector_id)"),
            "1:A-1,2:J-9");
  EXPECT_EQ(text("SELECT group_concat(connector_id || ':' || local_id, ',') FROM (SELECT * FROM connector_maps "
                 "ORDER BY connector_id)"),
            "1:15,2:15");
  // The placeholder for a missing subject belongs to the history line; the alias stores the empty
  // subject unchanged.
  EXPECT_EQ(text("SELECT '[' || subject || ']' FROM ticket_aliases WHERE old_id = 12"), "[]");
}

// Ticket 10 is the oldest and survives. Ticket 11 is merged before the deletion of 12 fails, so
// this covers undoing a merge that had already succeeded.
TEST_F(Merge, AFailingSecondMergeOfThreeChangesNothing) {
  ticket(10, 1000);
  ticket(11, 2000);
  ticket(12, 3000);
  ticket(13, 4000);
  add_message(11, kInbox, 1);
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the earlier
  // merge disappears only if the command rolls back the whole transaction.
  exec("CREATE TRIGGER keep12 BEFORE DELETE ON tickets WHEN OLD.id = 12 BEGIN SELECT RAISE(ABORT, 'nope'); END");
  fails("tickets_merge", R"({"ticketIds":[10,11,12,13]})");
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), 4);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_aliases"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
  // Had the first merge lasted, this message would be on ticket 10 with merged_from 11.
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE ticket_id = 11 AND merged_from IS NULL"), 1);
  EXPECT_EQ(mail_changed(), 0u);
}

TEST_F(Merge, TheLowLevelMergeRefusesItselfAndOtherAccountsAndStateSyncKeepsTheFields) {
  // By the field rules 12 would win on both status and priority, so an unchanged waiting/4 shows
  // that passing false skips them.
  ticket(15, 1000, "waiting", 4);
  ticket(12, 2000, "open", 1);
  EXPECT_EQ(error_display(merge_ticket_into(conn_, 15, 15, "user", true).error()),
            "nie można połączyć zgłoszenia z nim samym");
  EXPECT_EQ(error_display(merge_ticket_into(conn_, 15, 99, "user", true).error()), "nie ma zgłoszenia #99");
  ASSERT_TRUE(merge_ticket_into(conn_, 15, 12, "sync", false).ok());
  EXPECT_EQ(col(15, "status || '/' || priority"), "waiting/4");
  // The actor is the one passed in, and no priority or status change is listed because none was
  // made.
  EXPECT_EQ(events(15), "sync: Połączono z #12: „Temat”");

  // The record's old "merged" entry is removed and the new one added at the end, as the key order
  // shows.
  const Json record = ticket_merged_field(Json(15), Json::parse(R"({"merged":1,"subject":"x"})"));
  EXPECT_EQ(record.dump(), R"({"subject":"x","merged":15})");
}

}  // namespace
}  // namespace torvelle::tickets::test
