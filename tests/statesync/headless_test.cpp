// The state-sync commands through torvelle-headless against a throwaway Dovecot: the status of a
// fresh account, switching categories (a refused limit changes nothing; switching on starts a
// sync run at once), a ticket rule acting at sync on a keyed ticket stamping its changes with the
// date of the message that caused them, and a hint about other computers' data turned into sync.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::statesync {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;

std::string mail(const std::string& subject, const std::string& msgid, std::int64_t date,
                 const std::string& reply_to = "") {
  std::string raw = "From: Jan Klient <jan@klient.example>\r\nTo: Pomoc <pomoc@firma.example>\r\nSubject: " + subject +
                    "\r\nMessage-ID: <" + msgid + ">\r\nDate: " + torvelle::test::rfc2822_date(date) + "\r\n";
  if (!reply_to.empty()) raw += "In-Reply-To: <" + reply_to + ">\r\nReferences: <" + reply_to + ">\r\n";
  return raw + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry.\r\n";
}

TEST(StateSyncHeadless, StatusSettingsCaptureAndHints) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  torvelle::test::TempDir data("torvelle-statesync-e2e");
  sync::headless::Child child(data.path());
  int id = 0;
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child.call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  child.mark();
  const Json input = {{"name", "Pomoc"},          {"email", "pomoc@firma.example"},
                      {"username", server.user()}, {"password", server.password()},
                      {"imapHost", "127.0.0.1"},  {"imapPort", server.imap_port()},
                      {"imapSecurity", "none"},   {"smtpHost", "127.0.0.1"},
                      {"smtpPort", 25},           {"smtpSecurity", "none"}};
  ASSERT_TRUE(call("account_add", {{"input", input}}).contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(3));
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  auto text = [&](const std::string& sql) {
    auto r = store::query_one<std::string>(*db, "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? *r : error_display(r.error());
  };
  const std::int64_t account = std::stoll(text("SELECT id FROM accounts"));
  ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                       "('Klient SA', '[\"klient.example\"]', 0, 0)")
                  .ok());

  Json status = call("statesync_status", {{"accountId", account}});
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  status = status["ok"];
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["limitBytes"], 104857600);
  EXPECT_EQ(status["limits"], Json::parse("[52428800,104857600,524288000,1073741824]"));
  EXPECT_EQ(status["syncVip"], true);
  for (const char* key : {"folder", "entries", "sizeBytes", "lastSync", "lastError", "warning", "diagnostics", "found"}) {
    EXPECT_TRUE(status[key].is_null()) << key;
  }
  EXPECT_EQ(status["pendingChanges"], 0);

  // A refused limit changes nothing, not even the other options of the call.
  Json refused = call("statesync_configure", {{"accountId", account}, {"limitBytes", 100000000}, {"syncRules", true}});
  EXPECT_EQ(refused.value("err", ""), "unsupported sync folder limit");
  EXPECT_EQ(text("SELECT enabled || sync_rules FROM sync_accounts"), "00");

  // Switching a category on turns sync on and starts a run at once: mail that arrived since the
  // last run is here without a sync_now.
  const std::int64_t t0 = std::time(nullptr) - 3600;
  ASSERT_TRUE(server.save_message("INBOX", mail("Awaria drukarki", "m1@klient.example", t0)).ok());
  child.mark();
  Json on = call("statesync_configure", {{"accountId", account}, {"syncTickets", true}});
  ASSERT_TRUE(on.contains("ok")) << on.dump();
  EXPECT_EQ(on["ok"]["enabled"], true);
  EXPECT_EQ(on["ok"]["syncTickets"], true);
  EXPECT_EQ(on["ok"]["syncRules"], false);
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       text("SELECT count(*) FROM tickets") != "1" && std::chrono::steady_clock::now() < until;) {
    child.next(200ms);
  }
  ASSERT_EQ(text("SELECT count(*) FROM messages"), "1");
  ASSERT_EQ(text("SELECT count(*) FROM tickets"), "1");
  const std::string ticket = text("SELECT id FROM tickets");

  // The run's exchange makes the ticket known to the other computers by its first message and
  // sends a snapshot; a rule then acts on the reply.
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       text("SELECT count(*) FROM sync_entities WHERE kind = 't' AND key = 'm1@klient.example' AND local_id = " +
            ticket) != "1" && std::chrono::steady_clock::now() < until;) {
    child.next(200ms);
  }
  ASSERT_EQ(text("SELECT count(*) FROM sync_entities WHERE kind = 't' AND key = 'm1@klient.example' AND local_id = " +
                 ticket),
            "1");
  // The run goes on after its exchange with the ticket-rule pass; a rule created before that pass
  // would act on the first message (on a loaded machine it did). The run ends first.
  auto syncing = [&] {
    const Json stats = call("stats");
    return !stats.contains("ok") || stats["ok"].value("syncing", true);
  };
  for (const auto until = std::chrono::steady_clock::now() + 60s; syncing() && std::chrono::steady_clock::now() < until;) {
    child.next(200ms);
  }
  ASSERT_FALSE(syncing());
  const Json rule = {{"name", "Drukarki"},
                     {"conditions", {{{"kind", "subject"}, {"value", "drukark"}}}},
                     {"actions", {{"category", "Sprzęt"}, {"priority", 2}}}};
  ASSERT_TRUE(call("ticket_rule_create", {{"rule", rule}}).contains("ok"));
  const std::int64_t t1 = std::time(nullptr) - 600;
  ASSERT_TRUE(server.save_message("INBOX", mail("Re: Awaria drukarki", "m2@klient.example", t1, "m1@klient.example")).ok());
  child.mark();
  ASSERT_TRUE(call("sync_now").contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       text("SELECT count(*) FROM sync_fields WHERE field = 'category'") != "1" && std::chrono::steady_clock::now() < until;) {
    child.next(200ms);
  }
  // What the rule changed after the run's exchange goes up with the next run's.
  child.mark();
  ASSERT_TRUE(call("sync_now").contains("ok"));
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       text("SELECT count(*) FROM sync_outbox") != "0" && std::chrono::steady_clock::now() < until;) {
    child.next(200ms);
  }
  const std::string device = text("SELECT value FROM settings WHERE key = 'statesync.device'");
  EXPECT_EQ(text("SELECT group_concat(field || '=' || value || '@' || ts, ' ') FROM (SELECT * FROM sync_fields WHERE "
                 "dev = '" + device + "' AND field IN ('category', 'priority', 'rmsg') ORDER BY field)"),
            "category=\"Sprzęt\"@" + std::to_string(t1 * 1000) + " priority=2@" + std::to_string(t1 * 1000) +
                " rmsg=\"m2@klient.example\"@" + std::to_string(t1 * 1000));
  // The rule's changes went up with the run's exchange: nothing waits, and the folder holds the
  // first snapshot and the log after it.
  Json after = call("statesync_status", {{"accountId", account}})["ok"];
  EXPECT_EQ(after["pendingChanges"], 0);
  EXPECT_EQ(after["entries"], 2);
  EXPECT_TRUE(after["lastError"].is_null()) << after.dump();

  // Another computer keeps knowledge in the folder: one hint, and turning it on syncs knowledge.
  ASSERT_TRUE(db->exec("UPDATE sync_accounts SET other_cats = 17, other_host = 'Biuro-2', other_devices = 1").ok());
  Json hints = call("statesync_hints");
  ASSERT_TRUE(hints.contains("ok")) << hints.dump();
  ASSERT_EQ(hints["ok"].size(), 1u);
  EXPECT_EQ(hints["ok"][0]["knowledge"], true);
  EXPECT_EQ(hints["ok"][0]["tickets"], false);
  EXPECT_EQ(hints["ok"][0]["host"], "Biuro-2");
  Json found = call("statesync_enable_found", {{"accountId", account}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["syncKnowledge"], true);
  EXPECT_TRUE(found["ok"]["found"].is_null());
  EXPECT_EQ(call("statesync_hints")["ok"], Json::array());

  auto [exit_status, usage] = child.finish();
  (void)usage;
  EXPECT_EQ(exit_status, 0);
}

}  // namespace
}  // namespace torvelle::statesync
