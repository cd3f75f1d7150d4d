// The capture pass before a merge: keys for local objects, tombstones, and the ticket-rule and
// reply-deadline steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "fixture.h"
#include "statesync/capture_pass.h"
#include "statesync/device.h"

namespace torvelle::statesync {
namespace {

class CapturePass : public test::SyncDb {
 protected:
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  void run(SyncContext& ctx) {
    auto st = capture_local_changes(ctx);
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
  }
  std::string key_of(std::int64_t account, const std::string& kind, std::int64_t local) {
    auto k = sync_key_for_local(conn(), account, kind, local);
    return k.ok() && *k ? **k : "-";
  }
};

TEST_F(CapturePass, KeysOfTheTicketsCategory) {
  sync_account(1, true);
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (7, 1, 'Klienci/Acme', 'Acme');"
       "INSERT INTO companies (id, name, domains, folder_id, created_at, updated_at) VALUES "
       "(1, 'Acme', '[\"acme.pl\"]', 7, 0, 5), (2, 'Beta', '[\"beta.pl\"]', NULL, 0, 5), "
       "(3, 'Gamma', '[\"beta.pl\"]', NULL, 0, 5), (4, 'Delta', '[]', NULL, 0, 5);"
       "UPDATE companies SET sync_key = '" + std::string(601, 'k') + "' WHERE id = 4;"
       "INSERT INTO clients (id, email, name, domain) VALUES (2, 'bez-malpy', 'X', 'x');");
  const auto t = add_ticket();
  add_message(t, "first@x", 10);
  add_message(t, "second@x", 20);
  auto ctx = context();
  run(ctx);
  EXPECT_EQ(key_of(0, "co", 1), "f:Klienci/Acme");
  EXPECT_EQ(key_of(0, "co", 2), "d:beta.pl");
  EXPECT_TRUE(std::regex_match(key_of(0, "co", 3), std::regex("u:[0-9a-f]{24}")));
  EXPECT_TRUE(std::regex_match(key_of(0, "co", 4), std::regex("u:[0-9a-f]{24}")));
  EXPECT_EQ(key_of(0, "c", 1), "jan@klient.example");
  EXPECT_EQ(key_of(0, "c", 2), "-");
  EXPECT_EQ(key_of(1, "t", t), "first@x");
  EXPECT_EQ(one<std::string>("SELECT refs FROM sync_entities WHERE key = 'first@x'"), "[\"second@x\"]");
  EXPECT_EQ(*value_of(1, "t", "first@x", "folders"), "[\"INBOX\"]");
  EXPECT_EQ(*value_of(0, "co", "f:Klienci/Acme", "name"), "\"Acme\"");
  EXPECT_EQ(count("SELECT ts FROM sync_fields WHERE key = 'f:Klienci/Acme' AND field = 'name'"), 5000);
  // A second pass finds nothing new to record.
  const auto fields = count("SELECT count(*) FROM sync_fields");
  run(ctx);
  EXPECT_EQ(count("SELECT count(*) FROM sync_fields"), fields);
}

// A row id given again after the highest row was deleted must not inherit the old object's key.
TEST_F(CapturePass, ACompanyMadeAgainAfterADeletionTakesTheDeletedKey) {
  sync_account(1, true);
  // Firma was deleted here after it was keyed; a new Firma with its domain has another id.
  exec("INSERT INTO companies (id, name, domains, sync_key, created_at, updated_at) VALUES "
       "(2, 'Firma', '[\"firma.example\"]', NULL, 0, 9), (3, 'Inna', '[]', 'u:inna', 0, 5)");
  entity(0, "co", "d:firma.example", 5);
  entity(0, "co", "u:inna", 3);
  field(0, "co", "d:firma.example", "name", "\"Firma\"", 5, "\"Firma\"");
  auto ctx = context();
  run(ctx);
  EXPECT_EQ(key_of(0, "co", 2), "d:firma.example");
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE kind = 'co' AND key LIKE 'u:%'"), 1);
  // The deletion and the new company both travel: del false last, stamped after del true.
  EXPECT_EQ(one<std::string>("SELECT value FROM sync_fields WHERE kind = 'co' AND key = 'd:firma.example' AND "
                             "field = 'del'"),
            "false");
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE kind = 'co' AND key = 'd:firma.example' AND field = 'del'"),
            1);
}

TEST_F(CapturePass, AReusedNoteIdGetsItsOwnKey) {
  sync_account(1, true);
  const auto t = add_ticket();
  add_message(t, "m@x", 1);
  exec("INSERT INTO notes (id, ticket_id, at, author, text) VALUES (1, " + std::to_string(t) + ", 1, 'user', 'a'), (2, " +
       std::to_string(t) + ", 2, 'user', 'b')");
  auto ctx = context();
  run(ctx);
  const std::string old_key = key_of(1, "n", 2);
  ASSERT_EQ(old_key.size(), 32u);
  exec("DELETE FROM notes WHERE id = 2; INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(t) +
       ", 3, 'user', 'c')");
  ASSERT_EQ(count("SELECT max(id) FROM notes"), 2);
  run(ctx);
  const std::string new_key = key_of(1, "n", 2);
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(new_key.size(), 32u);
  EXPECT_EQ(*value_of(1, "n", old_key, "del"), "true");
  EXPECT_EQ(*value_of(1, "n", new_key, "text"), "\"c\"");
  EXPECT_EQ(*value_of(1, "n", new_key, "ticket"), "\"m@x\"");
  EXPECT_FALSE(value_of(1, "n", key_of(1, "n", 1), "del"));
}

TEST_F(CapturePass, FoldersRenamedAndUnusablePaths) {
  sync_account(1, true, false, false, true);
  exec("UPDATE folders SET ai_instructions = 'Krótko', ai_instructions_at = 3 WHERE id = 1;"
       "INSERT INTO folders (id, account_id, path, name) VALUES (9, 1, 'Stary', 'S')");
  auto ctx = context();
  run(ctx);
  EXPECT_EQ(key_of(1, "fa", 1), "INBOX");
  EXPECT_EQ(key_of(1, "fa", 9), "Stary");
  EXPECT_EQ(count("SELECT ts FROM sync_fields WHERE key = 'INBOX'"), 3000);
  exec("UPDATE folders SET path = 'Nowy' WHERE id = 9; UPDATE folders SET path = '" + std::string(700, 'p') +
       "' WHERE id = 1");
  run(ctx);
  EXPECT_EQ(key_of(1, "fa", 9), "Nowy");
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE key = 'Stary' AND local_id IS NULL"), 1);
  EXPECT_EQ(key_of(1, "fa", 1), "-");
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE key = 'INBOX' AND local_id IS NULL"), 1);
  // Tickets are off here: nothing of that category was keyed.
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE kind IN ('c', 'co', 't')"), 0);
}

TEST_F(CapturePass, TicketRulesOfOneNameAndDeadlineSettings) {
  sync_account(1, true, false, true, false);
  exec("INSERT INTO ticket_rules (id, name, name_key, created_at, updated_at, actions) VALUES "
       "(1, 'Faktury  Pilne', 'faktury pilne', 0, 50, '{\"priority\":1}')");
  // Another computer's rule of the same name in other letters, waiting here.
  entity(0, "tr", "remote-key", std::nullopt);
  field(0, "tr", "remote-key", "name", "\"FAKTURY pilne\"", 40, std::nullopt);
  field(0, "tr", "remote-key", "acts", R"({"category":null,"priority":2,"snooze":null,"status":null,"stop":false,"template":null})",
        40, std::nullopt);
  // And one named like no local rule.
  entity(0, "tr", "new-key", std::nullopt);
  field(0, "tr", "new-key", "name", "\"Zwroty\"", 40, std::nullopt);
  field(0, "tr", "new-key", "conds", R"([{"kind":"subject","value":"zwrot"}])", 40, std::nullopt);
  field(0, "tr", "new-key", "acts", R"({"category":"Zwrot"})", 40, std::nullopt);
  auto ctx = context();
  run(ctx);
  ASSERT_TRUE(link_unkeyed_ticket_rules(ctx).ok());
  ASSERT_TRUE(create_incoming_ticket_rules(ctx).ok());
  EXPECT_EQ(key_of(0, "tr", 1), "remote-key");
  // The later change (updated_at 50 s) wins the actions.
  EXPECT_EQ(one<std::string>("SELECT dev FROM sync_fields WHERE key = 'remote-key' AND field = 'acts'"), ctx.device);
  EXPECT_EQ(one<std::string>("SELECT name || ' ' || sync_key || ' ' || created_at FROM ticket_rules WHERE name = 'Zwroty'"),
            "Zwroty new-key " + std::to_string(kNow));
  EXPECT_EQ(count("SELECT count(*) FROM ticket_rules"), 2);

  // Deadline settings never changed here but arriving from another computer: the account is bound.
  field(1, "sa", "sla", "cfg", R"({"first":{"0":60},"hours":{"days":[1],"from":0,"to":60},"next":{"0":60},"notify":true,"on":true,"workHours":false})",
        9, std::nullopt);
  ASSERT_TRUE(capture_sla_settings(ctx).ok());
  EXPECT_EQ(key_of(1, "sa", 1), "sla");
  EXPECT_EQ(one<std::string>("SELECT dev FROM sync_fields WHERE key = 'sla'"), "othr");
}

// A capture that runs in chunks, here without ever breaking: the reads it makes object by object.
class NoBreaks final : public ::torvelle::statesync::MergeChunks {
 public:
  Result<bool> point() override { return false; }
  runtime::Clock::Duration left() const override { return runtime::Clock::Duration::max(); }
};

// A profile never synced (or barely), in ranges that the capture keys at once and others it keys
// one ticket at a time, its contacts (two of one address, one without a usable one), notes (two
// of one key, some of tickets left unkeyed) and companies (keys of their own, of their folder and
// domain, taken twice, or new): every row of the record store, in the order it was written, is
// the same either way, in one transaction and in chunks. New company keys are random and read as
// "u:#".
TEST_F(CapturePass, ObjectsKeyedARangeAtOnceStoreWhatOneAtATimeStores) {
  sync_account(1, true);
  // Account 2 carries tickets but not the VIP marks.
  sync_account(2, true, true, false, false, false);
  // Tickets 1-256, 257-512 and 513-600 make the ranges; every tenth belongs to account 2. The
  // first range holds the odd threads a key is read from (none, merged-in messages only, a key
  // with a control character, more than twenty references and folders, threads of one date);
  // the second a key two tickets share and one that is not UTF-8; the third a ticket keyed
  // before and an incoming record waiting for a ticket's key.
  exec("INSERT INTO settings (key, value) VALUES ('statesync.device', 'dL');"
       "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 24) "
       "INSERT INTO folders (id, account_id, path, name) SELECT 100 + i, 1, 'Archiwum/' || (30 - i), 'A' FROM s;"
       "INSERT INTO clients (id, email, name, domain, vip, role) VALUES (2, 'ALA@Ex.pl', 'Ala', 'ex.pl', 1, ' Szef '), "
       "(3, ' Żaneta@ex.pl ', 'Żaneta', 'ex.pl', 0, ''), (4, 'ala@ex.pl', 'Ala druga', 'ex.pl', 1, ''), "
       "(5, 'bez-malpy', 'Bez', '', 1, '');"
       "INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'Acme', '[\"acme.pl\"]', 0, 5);"
       // Companies 1-128, 129-256 and 257-300 make their ranges: the first holds the keys of one
       // range taken twice (a domain, a stored key, a stored key another took as its domain); the
       // second one whose domain names a waiting record; the third one keyed before.
       "INSERT INTO folders (id, account_id, path, name) VALUES (200, 1, 'Klienci/Beta', 'Beta');"
       "INSERT INTO companies (id, name, domains, folder_id, sync_key, phone, notes, created_at, updated_at) VALUES "
       "(2, 'Beta', '[\"beta.pl\"]', 200, NULL, '', '', 0, 7), (3, 'Beta 2', '[\"beta.pl\"]', NULL, NULL, '1', '', 0, 7), "
       "(4, 'Beta 3', '[\"beta.pl\"]', NULL, NULL, '', '', 0, 7), (5, 'Own', '[]', NULL, 'd:gamma.pl', '', ' N ', 0, 7), "
       "(6, 'Gamma', '[\"gamma.pl\"]', NULL, NULL, '', '', 0, 7), (7, 'Own 2', '[]', NULL, 'd:gamma.pl', '', '', 0, 7), "
       "(8, 'Empty', '[]', NULL, NULL, '', '', 0, 7), (9, 'Long', '[\"delta.pl\"]', NULL, '" + std::string(601, 'k') +
       "', '', '', 0, 7), (10, 'Taken', '[]', NULL, 'd:beta.pl', '', '', 0, 7);"
       "WITH RECURSIVE s(i) AS (SELECT 11 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
       "INSERT INTO companies (id, name, domains, phone, ignored, created_at, updated_at) SELECT i, 'Firma ' || i, "
       "'[\"c' || i || '.pl\"]', CASE WHEN i % 3 = 0 THEN '+48 ' || i ELSE '' END, i % 7 = 0, 0, i FROM s;"
       "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 600) "
       "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, priority, status, category, "
       "summary, snoozed_until, due, due_manual, rule_template, rules_sync, followup_until, followup_off_for, "
       "followup_muted, resolved_at, resolved_off, created_at, updated_at, last_message_at) SELECT i, CASE WHEN i % 10 "
       "= 5 THEN 2 ELSE 1 END, CASE WHEN i % 5 = 0 THEN NULL ELSE i % 4 + 1 END, CASE WHEN i % 6 = 0 THEN 1 END, 'T', "
       "'t', i % 8 - 1, CASE i % 4 WHEN 0 THEN 'new' WHEN 1 THEN 'open' WHEN 2 THEN 'closed' ELSE 'waiting' END, "
       "CASE i % 3 WHEN 0 THEN '' WHEN 1 THEN ' Awaria ' ELSE 'Zwrot' END, CASE WHEN i % 50 = 7 THEN "
       "replace(hex(zeroblob(1005)), '00', 'zż') ELSE 'Streszczenie ' || i END, CASE WHEN i % 7 = 0 THEN 1780000500 + i "
       "END, CASE WHEN i % 9 = 0 THEN 1780001000 END, i % 2, CASE WHEN i % 11 = 0 THEN ' wzór ' ELSE '' END, CASE WHEN "
       "i % 13 = 0 THEN 'r1' ELSE '' END, CASE WHEN i % 17 = 0 THEN 1780002000 END, CASE WHEN i % 19 = 0 THEN 3600 END, "
       "i % 23 = 0, CASE WHEN i % 29 = 0 THEN 1780003000 END, CASE WHEN i % 31 = 0 THEN 1 END, i * 10 - 3000, 0, 0 FROM s;"
       "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
       "date, preview, body_text, body_html, merged_from) SELECT CASE WHEN account_id = 2 THEN 2 ELSE 1 END, id, id, 1, "
       "'m' || id || '@x', 'T', '', 'a@b', '', 100 + id % 5, '', '', '', CASE WHEN id % 41 = 6 THEN 1 END FROM tickets "
       "WHERE id % 37 != 0;"
       "WITH RECURSIVE s(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM s WHERE j < 24) "
       "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
       "date, preview, body_text, body_html, merged_from) SELECT CASE WHEN t.id = 60 THEN 100 + j ELSE 1 END, 1000 + "
       "t.id * 30 + j, t.id, 1, CASE WHEN j = 5 THEN 'zły' || char(7) ELSE 'r' || (j % 20) || '.' || t.id END, 'T', '', "
       "'a@b', '', 100 + j % 4, '', '', '', CASE WHEN t.id % 25 = 4 AND j < 3 THEN 2 END FROM tickets t, s WHERE t.id % "
       "20 = 3 OR t.id IN (60, 104);"
       "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
       "date, preview, body_text, body_html) VALUES (1, 90001, 40, 1, 'zły' || char(7), 'T', '', 'a@b', '', 1, '', '', "
       "''), (1, 90002, 300, 1, 'm301@x', 'T', '', 'a@b', '', 1, '', '', ''), (1, 90003, 400, 1, CAST(X'6dff40' AS "
       "TEXT), 'T', '', 'a@b', '', 1, '', '', '');"
       "UPDATE messages SET message_id = 'zły' || char(7) WHERE ticket_id = 40 AND message_id = 'm40@x';"
       "INSERT INTO ticket_events (ticket_id, at, actor, what) SELECT id, id * 100, CASE WHEN id % 2 = 0 THEN 'user' "
       "ELSE 'mail' END, 'x' FROM tickets WHERE id % 8 IN (1, 2);"
       "INSERT INTO notes (id, ticket_id, at, author, text, sync_key) SELECT id, id, 5, 'user', 'N' || id, 'n' || id "
       "FROM tickets WHERE id % 15 = 1; UPDATE notes SET sync_key = 'n1' WHERE id = 16;"
       "INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (1, 't', 'm10@x', 'status', 5);"
       "INSERT INTO sync_refs (account_id, ref, key) VALUES (1, 'm11@x', 'm11@x');");
  entity(1, "t", "m520@x", 520);
  field(1, "t", "m520@x", "status", "\"closed\"", 9, "\"closed\"");
  entity(1, "t", "m530@x", std::nullopt);
  field(1, "t", "m530@x", "priority", "4", 9, std::nullopt);
  entity(0, "co", "u:old", 260);
  field(0, "co", "d:c150.pl", "phone", "\"+48 9\"", 9, std::nullopt);

  auto rows = [&] {
    std::string out;
    for (const char* sql :
         {"SELECT rowid, account_id, kind, key, field, value, ts, dev, last FROM sync_fields ORDER BY rowid",
          "SELECT rowid, account_id, kind, key, local_id, alias_of, refs, waiting_since FROM sync_entities ORDER BY rowid",
          "SELECT rowid, account_id, kind, key, field, ts FROM sync_outbox ORDER BY rowid",
          "SELECT rowid, account_id, ref, key FROM sync_refs ORDER BY rowid", "SELECT key, value FROM settings ORDER BY key",
          "SELECT n FROM sync_changes", "SELECT id, sync_key FROM notes ORDER BY id",
          "SELECT id, sync_key FROM companies ORDER BY id"}) {
      auto st = conn().prepare(sql);
      EXPECT_TRUE(st.ok());
      if (!st.ok()) return out;
      while (true) {
        auto more = st->step();
        EXPECT_TRUE(more.ok());
        if (!more.ok() || !*more) break;
        for (int i = 0; i < st->column_count(); ++i) {
          out += st->column_is_null(i) ? std::string("∅") : std::string(st->column_text(i));
          out += i + 1 < st->column_count() ? "|" : "\n";
        }
      }
      out += "--\n";
    }
    // A new company key, random either way.
    for (std::size_t at = out.find("u:"); at != std::string::npos; at = out.find("u:", at + 2)) {
      const std::size_t end = out.find_first_not_of("0123456789abcdef", at + 2);
      if ((end == std::string::npos ? out.size() : end) - (at + 2) == 24) out.replace(at + 2, 24, "#");
    }
    return out;
  };
  auto capture = [&](bool one_at_a_time, bool in_chunks) {
    exec("BEGIN");
    capture_one_at_a_time_set(one_at_a_time);
    auto ctx = context();
    NoBreaks chunks;
    if (in_chunks) ctx.chunks = &chunks;
    run(ctx);
    capture_one_at_a_time_set(false);
    auto hlc = statesync_hlc_set(conn(), ctx.clock);
    EXPECT_TRUE(hlc.ok());
    std::string out = rows();
    exec("ROLLBACK");
    return out;
  };
  for (const bool in_chunks : {false, true}) {
    SCOPED_TRACE(in_chunks ? "in chunks" : "one transaction");
    const std::string each = capture(true, in_chunks);
    // Most tickets of account 1 were keyed, the key two of them share only once.
    EXPECT_GT(std::count(each.begin(), each.end(), '\n'), 5000);
    EXPECT_EQ(each.find("|t|m301@x|301|"), std::string::npos);
    // The companies' keys: the folder's, the domain's and a stored one once each, new ones where
    // those were taken or missing, none for a stored key taken before.
    for (const char* row : {"|0|co|f:Klienci/Beta|2|", "|0|co|d:beta.pl|3|", "|0|co|u:#|4|", "|0|co|d:gamma.pl|5|",
                            "|0|co|u:#|6|", "|0|co|u:#|8|", "|0|co|d:delta.pl|9|"}) {
      EXPECT_NE(each.find(row), std::string::npos) << row;
    }
    for (const char* row : {"|0|co|d:gamma.pl|7|", "|0|co|u:#|7|", "|0|co|d:beta.pl|10|", "|0|co|u:#|10|"}) {
      EXPECT_EQ(each.find(row), std::string::npos) << row;
    }
    EXPECT_EQ(capture(false, in_chunks), each);
  }
}

}  // namespace
}  // namespace torvelle::statesync
