// The capture pass before a merge: keys for local objects, tombstones, and the ticket-rule and
// reply-deadline steps.
#include <gtest/gtest.h>

#include <regex>

#include "fixture.h"
#include "statesync/capture_pass.h"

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

}  // namespace
}  // namespace torvelle::statesync
