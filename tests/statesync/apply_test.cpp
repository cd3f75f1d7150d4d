// The apply of merged fields, with winners laid down as the merge stores them (last NULL).
#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/name_key.h"
#include "statesync/apply.h"
#include "statesync/device.h"
#include "statesync/field_check.h"

namespace torvelle::statesync {
namespace {

// Each test sets up local rows, ties them to sync keys with entity, lays down winners and runs the
// apply. It then compares the local rows with what sync_fields says is still open. Account 0 holds
// what accounts share, such as companies, contacts and templates.
class Apply : public test::SyncDb {
 protected:
  Apply() { sync_account(1, true, true, true, true); }
  // Opens a fresh context for every run, so what it gathers (seen, failures, pending, changed)
  // belongs to that run alone.
  SyncContext context(std::int64_t account = 1) {
    auto c = sync_context_open(conn(), account, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // The value is JSON text, so a string brings its own quotes. The stamp is one second before now,
  // and the empty last marks the field as not yet applied on this computer.
  void winner(std::int64_t account, const std::string& kind, const std::string& key, const std::string& name,
              const std::string& value) {
    field(account, kind, key, name, value, kNowMs - 1000, std::nullopt);
  }
  // Runs the apply for account 1, which also takes in the shared fields of account 0. Failures of
  // single groups are not an error of the run: they are found in the returned context.
  SyncContext apply() {
    auto ctx = context();
    auto st = apply_sync_fields(ctx);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : error_debug(st.error()));
    return ctx;
  }
  // The fields of a key whose last differs from their value.
  std::int64_t unapplied(std::int64_t account, const std::string& kind, const std::string& key) {
    // The NULL test is needed on its own, because in SQL a comparison with NULL is never true and
    // a field never applied would be missed.
    return count("SELECT count(*) FROM sync_fields WHERE account_id = " + std::to_string(account) + " AND kind = '" +
                 kind + "' AND key = '" + key + "' AND (last IS NULL OR last != value)");
  }
  // The newest line by id, as "actor: text". The read expects at least one event for the ticket.
  std::string last_event(std::int64_t ticket) {
    return one<std::string>("SELECT actor || ': ' || what FROM ticket_events WHERE ticket_id = " +
                            std::to_string(ticket) + " ORDER BY id DESC LIMIT 1");
  }
  std::string s(std::int64_t v) { return std::to_string(v); }
};

TEST_F(Apply, TicketFieldsAndTheirHistoryLine) {
  // Run once per language, to show which words follow it. The names of the fields and the
  // priorities read the same in both, while the status goes from Nowe and W toku to New and In
  // progress.
  for (auto lang : {i18n::kPolish, i18n::kEnglish}) {
    i18n::set_ui_language(lang);
    const auto t = add_ticket();
    // Built from the ticket's id, so the second round gets a key of its own and does not meet the
    // winners of the first.
    const std::string key = "k" + s(t) + "@x";
    // The early time 5 makes it visible whether the apply touched the ticket: a change that counts
    // moves it to kNow.
    exec("UPDATE tickets SET status = 'new', updated_at = 5 WHERE id = " + s(t));
    entity(1, "t", key, t);
    winner(1, "t", key, "category", "\" Inne \"");
    winner(1, "t", key, "priority", "4");
    winner(1, "t", key, "status", "\"open\"");
    winner(1, "t", key, "fu_off", "9");
    winner(1, "t", key, "fu_until", "10");
    auto ctx = apply();
    // All changes of one run share a single line. The two fields fu_off and fu_until are reported
    // once, as ponaglenie, and only priority and status show the old and the new value.
    EXPECT_EQ(last_event(t), lang == i18n::kPolish
                                 ? "sync: Zmiana z innego komputera: kategoria, ponaglenie, priorytet Wysoki → Niski, "
                                   "status Nowe → W toku"
                                 : "sync: Zmiana z innego komputera: kategoria, ponaglenie, priorytet Wysoki → Niski, "
                                   "status New → In progress");
    // The four columns read as one text: category Inne, priority 4, status open, and sync as the
    // assessor, since the priority came from elsewhere.
    EXPECT_EQ(one<std::string>("SELECT category || priority || status || assessed_by FROM tickets WHERE id = " + s(t)),
              "Inne4opensync");
    EXPECT_EQ(count("SELECT updated_at FROM tickets WHERE id = " + s(t)), kNow);
    EXPECT_TRUE(ctx.seen.contains(t));
    // " Inne " is held as "Inne": the field stays pending against the local value.
    EXPECT_EQ(unapplied(1, "t", key), 1);
    // Trimming happens only on the way into the ticket. The winner keeps its spaces, so it is not
    // turned into a new edit of this computer.
    EXPECT_EQ(*value_of(1, "t", key, "category"), "\" Inne \"");
  }
}

// Applying a field and announcing it are separate. Priority 2 and status open are what the ticket
// already has, and rmsg is bookkeeping, so all three are marked as applied without a history line,
// a new time or an entry in seen.
TEST_F(Apply, QuietFieldsAndRepeats) {
  const auto t = add_ticket();
  exec("UPDATE tickets SET updated_at = 5 WHERE id = " + s(t));
  entity(1, "t", "a@x", t);
  winner(1, "t", "a@x", "rmsg", "\"m1@x\"");
  winner(1, "t", "a@x", "priority", "2");
  winner(1, "t", "a@x", "status", "\"open\"");
  auto ctx = apply();
  EXPECT_FALSE(ctx.seen.contains(t));
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + s(t)), 0);
  EXPECT_EQ(count("SELECT updated_at FROM tickets WHERE id = " + s(t)), 5);
  EXPECT_EQ(one<std::string>("SELECT rules_sync FROM tickets WHERE id = " + s(t)), "m1@x");
  EXPECT_EQ(unapplied(1, "t", "a@x"), 0);

  // A middle way: these fields put the ticket into seen but write no history line, so neither can
  // be derived from the other.
  winner(1, "t", "a@x", "tpl", "\"Potw\"");
  winner(1, "t", "a@x", "priority_x", "1");
  ctx = apply();
  EXPECT_TRUE(ctx.seen.contains(t));
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + s(t)), 0);
  EXPECT_EQ(unapplied(1, "t", "a@x"), 0);
}

// gone@x merges into a ticket that is here, wait@x into one that is not. Both carry a second
// field, to show what becomes of the rest of the group in each case.
TEST_F(Apply, TicketsMergedByAnotherComputer) {
  const auto gone = add_ticket(), keep = add_ticket(), waiting = add_ticket();
  entity(1, "t", "gone@x", gone);
  entity(1, "t", "keep@x", keep);
  entity(1, "t", "wait@x", waiting);
  winner(1, "t", "gone@x", "merged", "\"keep@x\"");
  winner(1, "t", "gone@x", "category", "\"Nie\"");
  winner(1, "t", "wait@x", "merged", "\"later@x\"");
  winner(1, "t", "wait@x", "summary", "\"Krótko\"");
  auto ctx = apply();
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id = " + s(gone)), 0);
  EXPECT_TRUE(ctx.seen.contains(keep));
  // The key outlives the ticket: its row stays with an empty local_id, and the fields count as
  // applied, category included, so later runs find nothing left to do for it.
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE key = 'gone@x' AND local_id IS NULL"), 1);
  EXPECT_EQ(unapplied(1, "t", "gone@x"), 0);
  // The ticket it names is not here yet: the rest applies, the merge waits.
  EXPECT_EQ(one<std::string>("SELECT summary FROM tickets WHERE id = " + s(waiting)), "Krótko");
  EXPECT_EQ(unapplied(1, "t", "wait@x"), 1);
  // This is the JSON text null, not an SQL NULL. It records that the ticket is merged into nothing
  // here, and since it differs from the wanted later@x, the field stays open for a later run.
  EXPECT_EQ(one<std::string>("SELECT last FROM sync_fields WHERE key = 'wait@x' AND field = 'merged'"), "null");
}

// A refusal of one group undoes that group alone; the rest of the apply goes on.
TEST_F(Apply, ARefusedMergeRollsBackItsGroupAlone) {
  // The second ticket belongs to account 2, and a merge across accounts is refused. four@x is
  // there to show that the run goes on.
  const auto t1 = add_ticket(), other = add_ticket(2), t4 = add_ticket();
  entity(1, "t", "one@x", t1);
  entity(1, "t", "two@x", other);  // made by hand: a key of account 1 on account 2's ticket
  entity(1, "t", "four@x", t4);
  winner(1, "t", "one@x", "category", "\"A\"");
  winner(1, "t", "one@x", "merged", "\"two@x\"");
  winner(1, "t", "four@x", "category", "\"B\"");
  auto ctx = apply();
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id = " + s(t1)), 1);
  // Both fields stay open. The category could have been written by itself, but it shares a group
  // with the refused merge and is undone with it.
  EXPECT_EQ(unapplied(1, "t", "one@x"), 2);
  EXPECT_EQ(unapplied(1, "t", "four@x"), 0);
  EXPECT_EQ(one<std::string>("SELECT category FROM tickets WHERE id = " + s(t4)), "B");
  // The refusal is reported once, under the key of the ticket that was to be merged. The target is
  // not put into seen, since nothing happened to it.
  ASSERT_EQ(ctx.failures.size(), 1u);
  EXPECT_EQ(ctx.failures[0].key, "one@x");
  EXPECT_FALSE(ctx.failures[0].reason.empty());
  EXPECT_FALSE(ctx.seen.contains(other));
}

// Tickets next to each other apply together; one that fails among them (its company is gone
// here, so its row refuses the write) ends as it would alone, and so do the others around it: the
// contacts they made, their history, their marks, the failures.
TEST_F(Apply, OneFailingTicketAmongNeighboursFailsAlone) {
  // Ties the key to company id 99, for which there is no row. The key is found, so the trouble
  // comes only when the ticket is written with that id.
  entity(0, "co", "co:gone", 99);
  std::vector<std::int64_t> t;
  for (int i = 0; i < 6; ++i) {
    t.push_back(add_ticket());
    const std::string key = "p" + s(i) + "@x";
    entity(1, "t", key, t.back());
    winner(1, "t", key, "category", "\"K" + s(i) + "\"");
    winner(1, "t", key, "client", "\"nowy" + s(i) + "@klient.example\"");
    // Only the odd tickets get a summary, so neighbours differ in the columns they need written,
    // and values of one must not end up in another.
    if (i % 2 == 1) winner(1, "t", key, "summary", "\"Opis " + s(i) + "\"");
    if (i == 2) winner(1, "t", key, "company", "\"co:gone\"");
  }
  // The last ticket disappears while its key still points to it. That is no failure: its fields
  // count as applied, as checked further down.
  exec("DELETE FROM tickets WHERE id = " + s(t[5]));
  auto ctx = apply();
  ASSERT_EQ(ctx.failures.size(), 1u);
  EXPECT_EQ(ctx.failures[0].key, "p2@x");
  // Category, client and company are all open again, and the category is back to the text the
  // ticket was created with. A single refused column takes the whole ticket back.
  EXPECT_EQ(unapplied(1, "t", "p2@x"), 3);
  EXPECT_EQ(one<std::string>("SELECT category FROM tickets WHERE id = " + s(t[2])), " Awaria ");
  EXPECT_FALSE(ctx.seen.contains(t[2]));
  // Leaves out 2, which failed, and 5, which was deleted. Each of the others must have its own
  // category, contact and summary, the even ones an empty summary.
  for (int i : {0, 1, 3, 4}) {
    const std::string key = "p" + s(i) + "@x";
    EXPECT_EQ(unapplied(1, "t", key), 0) << key;
    EXPECT_EQ(one<std::string>("SELECT t.category || '|' || t.summary || '|' || c.email FROM tickets t JOIN clients c "
                               "ON c.id = t.client_id WHERE t.id = " +
                               s(t[i])),
              "K" + s(i) + "|" + (i % 2 ? "Opis " + s(i) : "") + "|nowy" + s(i) + "@klient.example")
        << key;
    EXPECT_TRUE(ctx.seen.contains(t[i])) << key;
  }
  EXPECT_EQ(unapplied(1, "t", "p5@x"), 0);
  // The contacts in the order the tickets made them, the one of the failed ticket undone.
  EXPECT_EQ(one<std::string>("SELECT group_concat(email, ' ') FROM (SELECT email FROM clients WHERE id > 1 ORDER BY id)"),
            "nowy0@klient.example nowy1@klient.example nowy3@klient.example nowy4@klient.example");
  // One history line for each ticket that changed, in the order of the tickets. Handling
  // neighbours together must not reorder the lines or leave one behind from the ticket that
  // failed.
  EXPECT_EQ(one<std::string>("SELECT group_concat(ticket_id, ' ') FROM (SELECT ticket_id FROM ticket_events ORDER BY id)"),
            s(t[0]) + " " + s(t[1]) + " " + s(t[3]) + " " + s(t[4]));
}

TEST_F(Apply, ClientFoundInEveryCase) {
  // The stored address has a leading space and a capital Ł. SQLite's own lower() changes only
  // ASCII letters, so the match needs trimming and full Unicode folding.
  exec("INSERT INTO clients (id, email, name, domain) VALUES (7, ' Łukasz@Firma.example', 'Ł', 'firma.example')");
  const auto t = add_ticket();
  entity(1, "t", "a@x", t);
  winner(1, "t", "a@x", "client", "\"łukasz@firma.example\"");
  apply();
  EXPECT_EQ(count("SELECT client_id FROM tickets WHERE id = " + s(t)), 7);
  // The contact every test starts with and number 7: the ticket was tied to the existing contact,
  // and no second one was made.
  EXPECT_EQ(count("SELECT count(*) FROM clients"), 2);
  EXPECT_EQ(unapplied(1, "t", "a@x"), 0);
  auto ctx = context();
  // An address nobody has makes a contact with the next id. The address doubles as its name, and
  // the part after the at sign becomes its domain.
  EXPECT_EQ(*client_find_or_create_by_email(ctx, "nowy@b.example"), 8);
  EXPECT_EQ(one<std::string>("SELECT name || ' ' || domain FROM clients WHERE id = 8"), "nowy@b.example b.example");
}

// Two contacts of one address (stored in different case): a ticket takes the older one, the one
// of lower id, even when the newer is stored in the key's own form.
TEST_F(Apply, ClientOfLowestIdAmongContactsOfOneAddress) {
  // Number 6 has the exact form of the key and is inserted first, so neither an exact match nor
  // the order of insertion would lead to 4.
  exec("INSERT INTO clients (id, email, name, domain) VALUES (6, 'ola@x.example', 'O', 'x.example'), (4, "
       "'Ola@X.example', 'O', 'x.example')");
  const auto t = add_ticket();
  entity(1, "t", "a@x", t);
  winner(1, "t", "a@x", "client", "\"ola@x.example\"");
  apply();
  EXPECT_EQ(count("SELECT client_id FROM tickets WHERE id = " + s(t)), 4);
  EXPECT_EQ(count("SELECT count(*) FROM clients WHERE domain = 'x.example'"), 2);
}

TEST_F(Apply, TaskLinksAppliedAndQueuedWhenTheyDiffer) {
  // Links are stored under the system's kind and host, so this base address gives
  // zeltra:z.example. That name lets computers with different connector ids mean the same system.
  const auto z = add_connector("zeltra", {{"baseUrl", "https://z.example"}});
  const auto t = add_ticket(), u = add_ticket();
  entity(1, "t", "a@x", t);
  entity(1, "t", "b@x", u);
  // One object fills two tables: id, st and done go into ticket_links, and cu becomes the parent
  // of the task's row in connector_maps.
  winner(1, "t", "a@x", "ext", R"({"zeltra:z.example":{"cu":"P-1","done":false,"id":"T-7","st":"Nowe"}})");
  // b@x names a system this computer lacks besides the local one: the local links differ.
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES (" + s(u) + ", " + s(z) +
       ", 'T-9', 'Gotowe', 1)");
  winner(1, "t", "b@x", "ext", R"({"jira:j.example":{"id":"J-1"}})");
  auto ctx = apply();
  EXPECT_EQ(one<std::string>("SELECT external_id || status || done FROM ticket_links WHERE ticket_id = " + s(t)),
            "T-7Nowe0");
  EXPECT_EQ(one<std::string>("SELECT parent FROM connector_maps WHERE kind = 'task' AND local_id = " + s(t)), "P-1");
  EXPECT_EQ(last_event(t), "sync: Zmiana z innego komputera: zadanie T-7 w Zadania");
  EXPECT_EQ(unapplied(1, "t", "a@x"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = 'a@x'"), 0);
  // The new value holds both links, the foreign one kept as it was and the local T-9 added.
  // Dropping jira, which this computer cannot show, would delete the link on the others.
  EXPECT_EQ(*value_of(1, "t", "b@x", "ext"),
            R"({"jira:j.example":{"id":"J-1"},"zeltra:z.example":{"done":true,"id":"T-9","st":"Gotowe"}})");
  // The joined value is an edit made here, so it carries this device's id and is queued once. a@x
  // read back exactly as it came and was not queued, which keeps two computers from sending the
  // same links back and forth.
  EXPECT_EQ(one<std::string>("SELECT dev FROM sync_fields WHERE key = 'b@x'"), ctx.device);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = 'b@x' AND field = 'ext'"), 1);
}

TEST_F(Apply, CompaniesAndContacts) {
  const auto z = add_connector("zeltra", {{"baseUrl", "https://z.example"}});
  exec("INSERT INTO companies (id, name, sla, sync_key, created_at, updated_at) VALUES (1, 'Stara', NULL, 'd:stara', "
       "0, 0), (2, 'Nowa', '{\"0\":60}', 'd:nowa', 0, 0), (3, 'Sama', NULL, 'u:sama', 0, 0);"
       "UPDATE clients SET company_id = 1 WHERE id = 1;");
  const auto t = add_ticket();
  exec("UPDATE tickets SET company_id = 1 WHERE id = " + s(t));
  entity(0, "co", "d:stara", 1);
  entity(0, "co", "d:nowa", 2);
  entity(0, "co", "u:sama", 3);
  // A company merged into another here moves its tickets and contacts; one merged into a
  // company not here leaves them without one.
  winner(0, "co", "d:stara", "merged", "\"d:nowa\"");
  winner(0, "co", "d:stara", "del", "true");
  // Empty values mean different things by field. An empty phone clears the 123 set below and a
  // null sla empties the column, but a name of spaces is not taken: the company stays Nowa and the
  // field stays open.
  winner(0, "co", "d:nowa", "name", "\"  \"");
  winner(0, "co", "d:nowa", "phone", "\"\"");
  winner(0, "co", "d:nowa", "domains", R"(["nowa.pl"])");
  winner(0, "co", "d:nowa", "sla", "null");
  exec("UPDATE companies SET phone = '123' WHERE id = 2");
  apply();
  EXPECT_EQ(count("SELECT count(*) FROM companies WHERE id = 1"), 0);
  EXPECT_EQ(count("SELECT company_id FROM tickets WHERE id = " + s(t)), 2);
  EXPECT_EQ(count("SELECT company_id FROM clients WHERE id = 1"), 2);
  EXPECT_EQ(one<std::string>("SELECT name || '|' || phone || '|' || domains || '|' || coalesce(sla, 'NULL') || '|' || "
                             "updated_at FROM companies WHERE id = 2"),
            "Nowa||[\"nowa.pl\"]|NULL|" + s(kNow));
  EXPECT_EQ(unapplied(0, "co", "d:nowa"), 1);  // the blank name

  // d:nie-ma has no entity here. The company is deleted all the same, so its contact must be left
  // without a company instead of pointing to a deleted row.
  winner(0, "co", "u:sama", "merged", "\"d:nie-ma\"");
  winner(0, "co", "u:sama", "del", "true");
  exec("UPDATE clients SET company_id = 3 WHERE id = 1");
  apply();
  EXPECT_TRUE(one<std::string>("SELECT coalesce(company_id, 'NULL') FROM clients WHERE id = 1") == "NULL");

  // A contact's links pass the check, apply, and read back the same, so nothing is queued.
  const std::string links = R"({"zeltra:z.example":{"ct":"9","ctp":"7","cu":"55"}})";
  // In one contact's links, cu gives the person 55, while ct and ctp give the contact 9 with
  // parent 7. Going through the same check as received fields shows that the text is in the
  // accepted form.
  ASSERT_TRUE(sync_field_check("c", "ext", Json::parse(links)));
  entity(0, "c", "jan@klient.example", 1);
  winner(0, "c", "jan@klient.example", "ext", links);
  winner(0, "c", "jan@klient.example", "company", "\"d:nowa\"");
  winner(0, "c", "jan@klient.example", "vip", "true");
  apply();
  EXPECT_EQ(one<std::string>("SELECT group_concat(kind || ':' || external_id || ':' || parent, ' ') FROM (SELECT * "
                             "FROM connector_maps WHERE connector_id = " +
                             s(z) + " ORDER BY kind)"),
            "contact:9:7 person:55:");
  // Company 2 and vip 1, read as one text.
  EXPECT_EQ(one<std::string>("SELECT company_id || vip FROM clients WHERE id = 1"), "21");
  EXPECT_EQ(unapplied(0, "c", "jan@klient.example"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE kind = 'c'"), 0);

  // A contact removed elsewhere and merged into an address nobody has here: that contact is made.
  exec("INSERT INTO clients (id, email, name, domain) VALUES (5, 'ola@b.example', 'Ola', 'b.example')");
  // A ticket needs a contact, so deleting Ola while this one points to her depends on first making
  // the contact she was merged into.
  const auto t2 = add_ticket(1, 5);
  entity(0, "c", "ola@b.example", 5);
  winner(0, "c", "ola@b.example", "merged", "\"aleksandra@b.example\"");
  winner(0, "c", "ola@b.example", "del", "true");
  apply();
  EXPECT_EQ(one<std::string>("SELECT c.email FROM tickets t JOIN clients c ON c.id = t.client_id WHERE t.id = " + s(t2)),
            "aleksandra@b.example");
  EXPECT_EQ(count("SELECT count(*) FROM clients WHERE id = 5"), 0);
}

// Smaller kinds in one run, among them a note whose text can be applied while its ticket cannot.
// Fields of one key are judged separately here, so the text does not wait for the ticket.
TEST_F(Apply, NotesSnoozesFolderTextsAndBits) {
  const auto t = add_ticket();
  entity(1, "t", "t@x", t);
  exec("INSERT INTO notes (id, ticket_id, at, author, text) VALUES (1, " + s(t) +
       ", 1, 'user', 'x');"
       "INSERT INTO mail_snoozes (id, account_id, msgid, until, updated_at) VALUES (1, 1, 'm@x', 50, 1);"
       "INSERT INTO knowledge (id, title, title_key, body, created_at, updated_at) VALUES (1, 'T', 't', 'b', 0, 0)");
  entity(1, "n", "n1", 1);
  winner(1, "n", "n1", "text", "\"Nowa treść\"");
  winner(1, "n", "n1", "ticket", "\"nie-ma@x\"");
  entity(1, "ms", "m@x", 1);
  // A null time is a value like any other: it empties until and sets updated_at to now.
  winner(1, "ms", "m@x", "until", "null");
  entity(1, "fa", "INBOX", 1);
  // Line ends are made uniform on the way in: the folder keeps a plain line feed where the value
  // had a carriage return before it.
  winner(1, "fa", "INBOX", "text", "\"a\\r\\nb\"");
  entity(0, "kp", "k1", 1);
  winner(0, "kp", "k1", "zzz", "1");
  auto ctx = apply();
  EXPECT_EQ(one<std::string>("SELECT text FROM notes WHERE id = 1"), "Nowa treść");
  EXPECT_EQ(unapplied(1, "n", "n1"), 1);  // its ticket is not here
  EXPECT_EQ(one<std::string>("SELECT coalesce(until, 'NULL') || updated_at FROM mail_snoozes WHERE id = 1"),
            "NULL" + s(kNow));
  EXPECT_EQ(one<std::string>("SELECT ai_instructions FROM folders WHERE id = 1"), "a\nb");
  // An exact comparison: notes and snoozes add no bit. The only winner of kind kp is zzz, and that
  // is enough to set the one for knowledge.
  EXPECT_EQ(ctx.changed, kChangedKnowledge | kChangedFolderAi);

  // Clearing last makes the field count as not applied, so the run has to look at it again. A text
  // of 8001 characters is not taken, not even cut, and the earlier one stays.
  exec("UPDATE sync_fields SET last = NULL, value = '\"" + std::string(8001, 'x') + "\"' WHERE kind = 'fa'");
  apply();
  EXPECT_EQ(one<std::string>("SELECT ai_instructions FROM folders WHERE id = 1"), "a\nb");
}

TEST_F(Apply, TemplateNamesAndShortcutsThatCollide) {
  exec("INSERT INTO reply_templates (id, name, name_key, body, shortcut, created_at, updated_at) VALUES "
       "(1, 'Podziękowanie', '" + unicode::name_key("Podziękowanie") + "', 'Dziękuję', 'dzieki', 0, 0), "
       "(2, 'Inne', 'inne', 'x', 'inne', 0, 7)");
  entity(0, "rp", "r2", 2);
  // Both the name and the shortcut already belong to template 1, and the shortcut arrives with a
  // slash that the stored form lacks. A collision leaves these fields open while the position
  // still goes through.
  winner(0, "rp", "r2", "name", "\"Podziękowanie\"");
  winner(0, "rp", "r2", "shortcut", "\"/dzieki\"");
  winner(0, "rp", "r2", "pos", "3");
  auto ctx = apply();
  // The position is now 3 but the time is still 7: moving a template does not count as editing it.
  EXPECT_EQ(one<std::string>("SELECT name || '|' || shortcut || '|' || position || '|' || updated_at FROM "
                             "reply_templates WHERE id = 2"),
            "Inne|inne|3|7");
  EXPECT_EQ(unapplied(0, "rp", "r2"), 2);
  EXPECT_EQ(ctx.changed, kChangedTemplates);
  winner(0, "rp", "r2", "body", "\"Nowe\"");
  // Only the wanted value changes, so it still differs from last and is tried again. Now the name
  // is free, and together with the new body it moves the time to now. The colliding shortcut does
  // not hold them up.
  exec("UPDATE sync_fields SET value = '\"Zupełnie\"' WHERE key = 'r2' AND field = 'name'");
  apply();
  EXPECT_EQ(one<std::string>("SELECT name || '|' || body || '|' || updated_at FROM reply_templates WHERE id = 2"),
            "Zupełnie|Nowe|" + s(kNow));
}

TEST_F(Apply, MailRulesRefusedWaitingAndComplete) {
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (5, 1, 'Faktury', 'Faktury');"
       "INSERT INTO rules (id, account_id, field, pattern, move_to, sources) VALUES "
       "(1, 1, 'from', 'a@b', 5, '[]'), (2, 1, 'from', 'c@d', 5, '[]')");
  entity(1, "r", "r1", 1);
  entity(1, "r", "r2", 2);
  // r1: refused (priority 7); r2: waits for a folder not here, names a new category.
  winner(1, "r", "r1", "field", "\"subject\"");
  winner(1, "r", "r1", "pattern", "\"faktura\"");
  // One value out of range refuses the whole rule. Applying field and pattern without it would
  // leave a rule that nobody wrote, so the old from and a@b stay and all three fields remain open.
  winner(1, "r", "r1", "prio", "7");
  winner(1, "r", "r2", "field", "\"from\"");
  winner(1, "r", "r2", "pattern", "\"c@d\"");
  // Of the folders r2 names, only Faktury exists here, as id 5. Archiwum/2025 and Brak are to be
  // kept by name until they can be found.
  winner(1, "r", "r2", "move", "\"Archiwum/2025\"");
  winner(1, "r", "r2", "sources", R"(["Brak","Faktury"])");
  winner(1, "r", "r2", "cats", R"(["Pilne"])");
  auto ctx = apply();
  // Only the refused rule is listed, with its key, a readable description and the time, so that
  // somebody can be told. Waiting for a folder is not a refusal, so r2 is absent.
  ASSERT_EQ(ctx.pending.size(), 1u);
  EXPECT_EQ(ctx.pending[0].key, "r1");
  EXPECT_EQ(ctx.pending[0].rule, "fragment tematu: faktura");
  EXPECT_EQ(ctx.pending[0].at, kNow);
  EXPECT_EQ(one<std::string>("SELECT field || pattern FROM rules WHERE id = 1"), "froma@b");
  EXPECT_EQ(unapplied(1, "r", "r1"), 3);
  // An unknown target leaves move_to empty, the known source is stored as [5], and sync_missing
  // keeps both missing names. from_other marks the rule as coming from another computer.
  EXPECT_EQ(one<std::string>("SELECT coalesce(move_to, 'NULL') || ' ' || sources || ' ' || sync_missing || ' ' || "
                             "from_other FROM rules WHERE id = 2"),
            R"(NULL [5] {"move":"Archiwum/2025","sources":["Brak"]} 1)");
  EXPECT_EQ(count("SELECT count(*) FROM rule_categories rc JOIN mail_categories c ON c.id = rc.category_id WHERE "
                  "rc.rule_id = 2 AND c.name = 'Pilne'"),
            1);
  // Nothing is open although two folders are missing: their names are kept with the rule, so the
  // fields are not lost. The unknown category, unlike the folders, was simply created.
  EXPECT_EQ(unapplied(1, "r", "r2"), 0);
  EXPECT_TRUE(ctx.changed == 0);
}

// Position is left out of the comparison, and category names are compared without regard to case
// but in their order, so Ala, b equals ala, B and differs from b, Ala.
TEST(MailRuleContent, SameApartFromPosition) {
  FieldMap a{{"field", "from"}, {"pattern", "x"}, {"cats", Json::array({"Ala", "b"})}, {"pos", 1}};
  FieldMap b = a;
  b["pos"] = 5;
  b["cats"] = Json::array({"ala", "B"});
  EXPECT_TRUE(mail_rule_same_content(a, b));
  b["cats"] = Json::array({"b", "Ala"});
  EXPECT_FALSE(mail_rule_same_content(a, b));
  EXPECT_FALSE(mail_rule_same_content(a, std::nullopt));
  // A rule with nothing but a position has no content, so it equals a missing one. The line before
  // shows that a rule with content does not.
  EXPECT_TRUE(mail_rule_same_content(FieldMap{{"pos", 1}}, std::nullopt));
  EXPECT_EQ(folder_ids_json({3, 12}), "[3,12]");
  EXPECT_EQ(folder_ids_json({}), "[]");
}

}  // namespace
}  // namespace torvelle::statesync
