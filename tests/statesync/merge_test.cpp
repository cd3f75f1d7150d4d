// Records without a local object (companies, contacts, tickets) and the whole merge.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "statesync/device.h"
#include "statesync/merge.h"
#include "statesync/ticket_link.h"
#include "store/settings.h"
#include "support/statement_trace.h"

namespace torvelle::statesync {
namespace {

class Merge : public test::SyncDb {
 protected:
  Merge() { sync_account(1, true); }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  std::string local(std::int64_t account, const std::string& kind, const std::string& key) {
    return one<std::string>("SELECT coalesce(CAST(local_id AS TEXT), 'NULL') FROM sync_entities WHERE account_id = " +
                            std::to_string(account) + " AND kind = '" + kind + "' AND key = '" + key + "'");
  }
  // A message of no ticket in INBOX (folder 1) or Sent (folder 3).
  void loose(const std::string& message_id, std::int64_t date, const std::string& from = "jan@klient.example",
             std::int64_t folder = 1, const std::string& in_reply_to = "") {
    static std::int64_t uid = 1000;
    auto r = store::execute(conn(),
                            "INSERT INTO messages (folder_id, uid, message_id, in_reply_to, subject, from_name, from_addr, "
                            "to_addrs, date, preview, body_text, body_html) VALUES (?1, ?2, ?3, ?4, 'Awaria', 'Jan', ?5, "
                            "'', ?6, '', '', '')",
                            folder, ++uid, message_id, in_reply_to, from, date);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }
  void waiting_ticket(const std::string& key, const std::vector<std::string>& refs = {}) {
    entity(1, "t", key, std::nullopt);
    Json list = Json::array();
    for (const auto& r : refs) list.push_back(r);
    exec("UPDATE sync_entities SET refs = '" + list.dump() + "' WHERE kind = 't' AND key = '" + key + "'");
    field(1, "t", key, "status", "\"open\"", 5, std::nullopt, "othr");
  }
};

TEST_F(Merge, CompaniesAndContactsAdoptedOrMade) {
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'Acme', '[\"acme.pl\"]', 0, 0);"
       "INSERT INTO clients (id, email, name, domain) VALUES (7, ' Łukasz@Firma.example', 'Ł', 'firma.example')");
  entity(0, "co", "d:acme.pl", std::nullopt);
  entity(0, "co", "u:0123", std::nullopt);
  field(0, "co", "u:0123", "name", "\" Nowa SA \"", 5, std::nullopt);
  entity(0, "co", "u:noname", std::nullopt);
  entity(0, "c", "łukasz@firma.example", std::nullopt);
  entity(0, "c", "nowy@b.example", std::nullopt);
  entity(0, "c", "bez-malpy", std::nullopt);
  auto ctx = context();
  auto d = create_incoming_companies_contacts(ctx, {});
  ASSERT_TRUE(d.ok()) << error_debug(d.error());
  EXPECT_EQ(local(0, "co", "d:acme.pl"), "1");
  EXPECT_EQ(one<std::string>("SELECT name || ' ' || sync_key FROM companies WHERE id = " + local(0, "co", "u:0123")),
            "Nowa SA u:0123");
  EXPECT_EQ(local(0, "co", "u:noname"), "NULL");
  EXPECT_EQ(local(0, "c", "łukasz@firma.example"), "7");
  EXPECT_EQ(one<std::string>("SELECT name || ' ' || domain FROM clients WHERE email = 'nowy@b.example'"),
            "nowy@b.example b.example");
  EXPECT_EQ(local(0, "c", "bez-malpy"), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM clients"), 3);
}

TEST_F(Merge, ACompanyDeletedHereAndMadeAgainElsewhereComesBackWhole) {
  // Deleted here: the tombstone carried out, the values applied to the old row left as they were.
  entity(0, "co", "d:firma.example", std::nullopt);
  field(0, "co", "d:firma.example", "name", "\"Firma\"", 5, "\"Firma\"");
  field(0, "co", "d:firma.example", "domains", "[\"firma.example\"]", 5, "[\"firma.example\"]");
  field(0, "co", "d:firma.example", "phone", "\"12\"", 5, "\"12\"");
  field(0, "co", "d:firma.example", "del", "true", 6, "true", "this");
  SyncEntry e;
  e.type = "log";
  e.device = "othr";
  SyncRecord r;
  r.kind = "co";
  r.key = "d:firma.example";
  r.fields["del"] = WireField{false, 7, "othr"};
  e.records.push_back(r);
  release();
  {
    auto g = std::move(store::store_lock(*store_)).value();
    auto outcome = merge_sync_records(g.conn(), 1, {e}, kNowMs, FolderSyncState{1, "Torvelle", 7, 3, "[]", "{}"});
    ASSERT_TRUE(outcome.ok()) << error_debug(outcome.error());
  }
  hold();
  EXPECT_EQ(one<std::string>("SELECT name || ' ' || domains || ' ' || phone FROM companies WHERE id = " +
                             local(0, "co", "d:firma.example")),
            "Firma [\"firma.example\"] 12");
  // Nothing of it reads as a change made here.
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields WHERE key = 'd:firma.example' AND dev != 'othr' AND field != 'del'"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE key = 'd:firma.example'"), 0);
}

// A merge with nothing incoming reads the local objects only when something its capture reads
// changed since this account's last capture: the schema's triggers count each such change in the
// writer's own transaction, whoever the writer is, so every change is still recorded by the next
// merge, and a change of nothing the capture reads leaves it out.
TEST_F(Merge, AMergeWithNothingIncomingCapturesOnlyAfterAChange) {
  sync_account(1, true, true, true, true);
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'Acme', '[\"acme.pl\"]', 0, 0);"
       "INSERT INTO knowledge (id, title, title_key, body, created_at, updated_at) VALUES (1, 'T', 't', 'b', 0, 0)");
  const auto t = add_ticket();
  add_message(t, "first@x", 10);
  // Whether the merge read the account's tickets, as only its capture does.
  auto merge_read_tickets = [&] {
    release();
    bool read = false;
    {
      auto g = std::move(store::store_lock(*store_)).value();
      torvelle::test::StatementTrace trace(g.conn());
      auto outcome = merge_sync_records(g.conn(), 1, {}, kNowMs, FolderSyncState{1, "Torvelle", 7, 3, "[]", "{}"});
      EXPECT_TRUE(outcome.ok()) << error_debug(outcome.error());
      const auto& all = trace.statements();
      read = std::any_of(all.begin(), all.end(), [](const std::string& sql) {
        return sql.find("FROM tickets t LEFT JOIN clients cl") != std::string::npos;
      });
    }
    hold();
    return read;
  };
  // The first merge keys every object (the knowledge entry after its capture, so the next one
  // captures once more); then nothing is left to record.
  ASSERT_TRUE(merge_read_tickets());
  ASSERT_TRUE(merge_read_tickets());
  ASSERT_FALSE(merge_read_tickets());

  const std::string ts = std::to_string(t);
  const struct {
    const char* what;
    std::string change;
    std::string recorded;  // a query whose answer is "1" once the change is in the record store
  } cases[] = {
      {"ticket field", "UPDATE tickets SET priority = 4 WHERE id = " + ts,
       "SELECT value = '4' FROM sync_fields WHERE kind = 't' AND field = 'priority'"},
      {"contact", "UPDATE clients SET role = 'Szef' WHERE id = 1",
       "SELECT value = '\"Szef\"' FROM sync_fields WHERE kind = 'c' AND field = 'role'"},
      {"company", "UPDATE companies SET phone = '123' WHERE id = 1",
       "SELECT value = '\"123\"' FROM sync_fields WHERE kind = 'co' AND field = 'phone'"},
      {"new note", "INSERT INTO notes (ticket_id, at, author, text) VALUES (" + ts + ", 5, 'user', 'Notatka')",
       "SELECT count(*) FROM sync_fields WHERE kind = 'n' AND field = 'text'"},
      {"knowledge", "UPDATE knowledge SET body = 'nowe' WHERE id = 1",
       "SELECT value = '\"nowe\"' FROM sync_fields WHERE kind = 'kp' AND field = 'body'"},
      {"folder instructions", "UPDATE folders SET ai_instructions = 'Krótko', ai_instructions_at = 5 WHERE id = 1",
       "SELECT value = '\"Krótko\"' FROM sync_fields WHERE kind = 'fa' AND field = 'text'"},
      {"message of the ticket",
       "INSERT INTO folders (id, account_id, path, name) VALUES (9, 1, 'Archiwum', 'Archiwum'); UPDATE messages SET "
       "folder_id = 9 WHERE ticket_id = " + ts,
       "SELECT value = '[\"Archiwum\"]' FROM sync_fields WHERE kind = 't' AND field = 'folders'"},
      {"ticket deleted", "DELETE FROM notes; DELETE FROM messages; DELETE FROM tickets",
       "SELECT count(*) FROM sync_entities WHERE kind = 't' AND local_id IS NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec(c.change);
    EXPECT_TRUE(merge_read_tickets());
    EXPECT_EQ(count(c.recorded), 1);
    EXPECT_FALSE(merge_read_tickets());
  }
  // A change of nothing the capture reads.
  exec("UPDATE folders SET status_uidnext = 99");
  EXPECT_FALSE(merge_read_tickets());
  // Incoming entries leave the next merge to capture in full.
  SyncEntry e;
  e.type = "log";
  e.device = "othr";
  release();
  {
    auto g = std::move(store::store_lock(*store_)).value();
    ASSERT_TRUE(merge_sync_records(g.conn(), 1, {e}, kNowMs, FolderSyncState{1, "Torvelle", 7, 3, "[]", "{}"}).ok());
  }
  hold();
  EXPECT_TRUE(merge_read_tickets());
}

// A merge in which nothing changed runs in every account run and holds the Store for all of it, so
// none of its statements may walk all of a kind's records or local rows: their number grows with
// the profile while the work found stays nothing. Read from the plans of what such a merge runs.
TEST_F(Merge, AMergeInWhichNothingChangedWalksNoTable) {
  sync_account(1, true, true, true, true);
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'Acme', '[\"acme.pl\"]', 0, 0);"
       "INSERT INTO knowledge (id, title, title_key, body, created_at, updated_at) VALUES (1, 'T', 't', 'b', 0, 0)");
  add_message(add_ticket(), "first@x", 10);
  add_message(add_ticket(), "second@x", 20);
  exec("INSERT INTO notes (ticket_id, at, author, text) SELECT id, 5, 'user', 'Notatka' FROM tickets");
  // A ticket that waits for its mail, so the search for it has something to look at.
  entity(1, "t", "waits@x", std::nullopt);
  field(1, "t", "waits@x", "status", "\"open\"", 5, std::nullopt, "othr");
  release();
  auto merge = [&] {
    auto g = std::move(store::store_lock(*store_)).value();
    auto outcome = merge_sync_records(g.conn(), 1, {}, kNowMs, FolderSyncState{1, "Torvelle", 7, 3, "[]", "{}"});
    EXPECT_TRUE(outcome.ok()) << error_debug(outcome.error());
  };
  for (int i = 0; i < 3; ++i) merge();
  std::vector<std::string> statements;
  {
    auto g = std::move(store::store_lock(*store_)).value();
    torvelle::test::StatementTrace trace(g.conn());
    auto outcome = merge_sync_records(g.conn(), 1, {}, kNowMs, FolderSyncState{1, "Torvelle", 7, 3, "[]", "{}"});
    ASSERT_TRUE(outcome.ok()) << error_debug(outcome.error());
    statements = trace.statements();
  }
  hold();
  ASSERT_FALSE(statements.empty());
  for (const auto& sql : statements) {
    if (!sql.starts_with("SELECT") && !sql.starts_with("WITH") && !sql.starts_with("UPDATE") &&
        !sql.starts_with("DELETE") && !sql.starts_with("INSERT")) {
      continue;
    }
    auto st = conn().prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(st.ok()) << sql;
    while (st->step().value_or(false)) {
      const std::string line(st->column_text(3));
      SCOPED_TRACE(sql);
      // A scan of a table that grows with the profile (settings and rules stay small), or a
      // search of the records by their account and kind alone (every record of the kind).
      if (line.starts_with("SCAN ")) {
        for (const char* table : {"messages", "tickets", "clients", "companies", "notes", "sync_fields",
                                  "sync_entities", "sync_refs", "sync_outbox"}) {
          EXPECT_NE(line.substr(5, line.find(' ', 5) - 5), table) << line;
        }
      }
      EXPECT_EQ(line.find("sqlite_autoindex_sync_fields_1 (account_id=? AND kind=?)"), std::string::npos) << line;
      EXPECT_EQ(line.find("sqlite_autoindex_sync_entities_1 (account_id=? AND kind=?)"), std::string::npos) << line;
      EXPECT_FALSE(line.find("sync_refs") != std::string::npos && line.find("(account_id=?)") != std::string::npos)
          << line;
    }
  }
}

TEST_F(Merge, TicketRecordsBoundToTheirThread) {
  exec("INSERT INTO folders (id, account_id, path, name, role, mode) VALUES (3, 1, 'Sent', 'Sent', 'sent', 'all'), "
       "(4, 1, 'Archiwum', 'A', NULL, 'off'); UPDATE folders SET mode = 'all' WHERE id = 1");
  // Parts of one thread in two tickets: the ticket of the earliest dated message wins.
  const auto early = add_ticket(), late = add_ticket();
  add_message(late, "<b@x>", 20);
  add_message(early, "a@x", 10);
  waiting_ticket("b@x", {"a@x"});
  // A thread here without a ticket; only outgoing mail in another.
  loose("<c1@x>", 30);
  loose("c2@x", 40, "jan@klient.example", 1, "<c1@x>");
  waiting_ticket("c2@x");
  // Its earliest message here is a reply: the title is the thread's, as intake makes it.
  exec("UPDATE messages SET subject = 'Re: Awaria' WHERE message_id = '<c1@x>'");
  loose("o1@x", 30, "pomoc@firma.example", 3);
  waiting_ticket("o1@x");
  // A dismissed thread, and records whose mail is not here.
  loose("d1@x", 30);
  exec("INSERT INTO dismissed_threads (account_id, message_key, at) VALUES (1, 'd1@x', 0)");
  waiting_ticket("d1@x");
  waiting_ticket("far1@x");
  field(1, "t", "far1@x", "folders", R"(["Archiwum","Gdzieś","INBOX"])", 5, std::nullopt);
  waiting_ticket("far2@x");
  field(1, "t", "far2@x", "folders", R"(["Gdzieś"])", 5, std::nullopt);
  auto ctx = context();
  auto d = link_ticket_records(ctx, {"b@x", "c2@x", "o1@x", "d1@x", "far1@x", "missing@x"});
  ASSERT_TRUE(d.ok()) << error_debug(d.error());
  EXPECT_EQ(local(1, "t", "b@x"), std::to_string(early));
  const std::string made = local(1, "t", "c2@x");
  ASSERT_NE(made, "NULL");
  EXPECT_GT(std::stoll(made), late);
  EXPECT_EQ(one<std::string>("SELECT status || ' ' || assessed_by || ' ' || subject || ' ' || (client_id IS NOT NULL) || ' ' || "
                             "created_at || ' ' || last_message_at FROM tickets WHERE id = " + made),
            "new sync Awaria 1 30 40");
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE ticket_id = " + made), 2);
  EXPECT_TRUE(ctx.seen.contains(std::stoll(made)));
  const std::string outgoing = local(1, "t", "o1@x");
  ASSERT_NE(outgoing, "NULL");
  EXPECT_EQ(one<std::string>("SELECT coalesce(CAST(client_id AS TEXT), '-') || coalesce(CAST(last_incoming_at AS TEXT), "
                             "'-') FROM tickets WHERE id = " + outgoing),
            "--");
  EXPECT_EQ(local(1, "t", "d1@x"), "NULL");
  EXPECT_EQ(d->dismissed, 1);
  EXPECT_EQ(d->waiting, 2);  // far1@x and far2@x: their mail is not here
  ASSERT_EQ(d->waiting_folders.size(), 3u);
  EXPECT_EQ(d->waiting_folders[0].path, "Archiwum");
  EXPECT_EQ(d->waiting_folders[0].state, "off");
  EXPECT_EQ(d->waiting_folders[1].path, "Gdzieś");
  EXPECT_EQ(d->waiting_folders[1].count, 2);
  EXPECT_EQ(d->waiting_folders[1].state, "missing");
  EXPECT_EQ(d->waiting_folders[2].state, "watched");
  EXPECT_TRUE(d->failures.empty());
}

TEST_F(Merge, AFailedCreationLeavesNoTicket) {
  loose("e1@x", 30);
  waiting_ticket("e1@x");
  exec("CREATE TEMP TRIGGER refuse_thread BEFORE UPDATE OF ticket_id ON messages BEGIN SELECT RAISE(ABORT, 'nie'); END");
  const auto before = count("SELECT count(*) FROM tickets");
  auto ctx = context();
  auto d = link_ticket_records(ctx, {"e1@x"});
  ASSERT_TRUE(d.ok()) << error_debug(d.error());
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), before);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
  ASSERT_EQ(d->failures.size(), 1u);
  EXPECT_EQ(d->failures[0].key, "e1@x");
  EXPECT_EQ(d->failures[0].subject, "Awaria");
  EXPECT_TRUE(d->failures[0].reason.starts_with("Nie udało się założyć zgłoszenia: ")) << d->failures[0].reason;
}

TEST_F(Merge, AWholeMergeInOneTransaction) {
  loose("w1@x", 30);
  SyncEntry e;
  e.type = "log";
  e.device = "othr";
  SyncRecord r;
  r.kind = "t";
  r.key = "w1@x";
  r.fields["status"] = WireField{"waiting", kNowMs - 10, "othr"};
  r.fields["priority"] = WireField{2, kNowMs - 10, "othr"};
  e.records.push_back(r);
  release();
  {
    auto g = std::move(store::store_lock(*store_)).value();
    auto outcome = merge_sync_records(g.conn(), 1, {e}, kNowMs, FolderSyncState{1, "Torvelle", 7, 3, "[]", "{}"});
    ASSERT_TRUE(outcome.ok()) << error_debug(outcome.error());
    EXPECT_EQ(outcome->changed_tickets.size(), 1u);
  }
  hold();
  const std::string t = local(1, "t", "w1@x");
  EXPECT_EQ(one<std::string>("SELECT status || priority FROM tickets WHERE id = " + t), "waiting2");
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields WHERE key = 'w1@x' AND (last IS NULL OR last != value)"), 0);
  EXPECT_EQ(one<std::string>("SELECT folder_path || last_uid FROM sync_accounts WHERE account_id = 1"), "Torvelle3");
  // The clock is stored: above what arrived, by the stamps of the ticket bound here.
  EXPECT_GE(*statesync_hlc_get(conn()), kNowMs - 10);
  auto diag = store::settings_get(conn(), "statesync.diag.1");
  ASSERT_TRUE(diag.ok() && *diag);
  EXPECT_TRUE(diagnostics_from_json(**diag).ok()) << **diag;
  EXPECT_EQ(sync_json_read(**diag)["at"], kNow);
}

}  // namespace
}  // namespace torvelle::statesync
