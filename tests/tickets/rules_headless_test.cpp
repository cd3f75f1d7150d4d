// Ticket rules end to end: torvelle-headless (Europe/Warsaw) against a throwaway Dovecot. A rule
// made through the commands changes the ticket of new customer mail once at sync, suggests its
// template, matches a colleague's forward by the customer inside it, and previews and applies
// on tickets synced before it existed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"
#include "runtime/local_time.h"
#include "mail/snooze.h"

namespace torvelle::tickets::test {
namespace {

using torvelle::test::DovecotServer;

// Builds a complete mail with CRLF line ends, and the empty line after the headers starts the
// body. The msgid is passed with its angle brackets, while the queries below look it up without
// them. The date is in Unix seconds. Subject and body go in as raw UTF-8.
std::string message(const std::string& from, const std::string& subject, const std::string& msgid, std::int64_t date,
                    const std::string& body) {
  return "From: " + from + "\r\nTo: Pomoc <pomoc@firma.example>\r\nSubject: " + subject + "\r\nMessage-ID: " + msgid +
         "\r\nDate: " + torvelle::test::rfc2822_date(date) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

// Runs the test in Warsaw time and restores the environment afterwards. The zone is set twice: TZ
// in the environment, and an override for the time functions the test calls in its own process.
// Both must agree, as the test compares its own snooze times with those the child stored.
class RulesHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp at this point, and GoogleTest then leaves out the test body.
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
    const char* tz = std::getenv("TZ");
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // after setenv.
    if (tz) old_tz_ = tz;
    // This has to come before the child is started, since a process that is already running does
    // not see later changes to its parent's environment.
    setenv("TZ", "Europe/Warsaw", 1);
    runtime::local_zone_override("Europe/Warsaw");
  }
  void TearDown() override {
    // A variable that was not set is removed again and not set to an empty text, which the C
    // library would read as a zone of its own.
    if (old_tz_) {
      setenv("TZ", old_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    runtime::local_zone_override("");
  }

  // Sends one command and returns the "ok" member of the answer. A failure is recorded without
  // stopping the test, and the caller then gets a null Json, so a result that is read further
  // needs its own check.
  Json ok(sync::headless::Child& child, int id, const std::string& command, const Json& args = Json::object()) {
    auto r = child.call(id, command, args);
    EXPECT_TRUE(r && r->contains("ok")) << command << ": " << (r ? r->dump() : "no answer");
    return r && r->contains("ok") ? (*r)["ok"] : Json();
  }
  // The mark is set before the command, so that an event arriving ahead of the answer is still
  // counted. The ASSERT ends this helper and not the calling test.
  void sync_now(sync::headless::Child& child, int id) {
    child.mark();
    ok(child, id, "sync_now");
    ASSERT_TRUE(child.wait_mail_changed(2));
  }

  // Empty means TZ was not set before the test.
  std::optional<std::string> old_tz_;
};

TEST_F(RulesHeadless, ARuleChangesNewCustomerMailOnceAtSync) {
  // Server, directory and child are declared in this order so that they are destroyed in reverse:
  // the child goes before the files and the server it uses.
  DovecotServer server;
  torvelle::test::TempDir data("torvelle-rules-e2e");
  sync::headless::Child child(data.path());
  // The mail here names invoices, but the "To pay" list is not what this test looks at: off, its
  // bill scan adds no items, readings or "mail-changed" of its own.
  ok(child, 100, "payments_settings_set", {{"settings", {{"enabled", false}, {"ai", false}, {"remindDays", 2}}}});

  // The mark precedes account_add for the same reason as in sync_now: the account's first events
  // may come before the command answers.
  child.mark();
  const Json input = {{"name", "Pomoc"},
                      {"email", "pomoc@firma.example"},
                      {"username", server.user()},
                      {"password", server.password()},
                      {"imapHost", "127.0.0.1"},
                      {"imapPort", server.imap_port()},
                      {"imapSecurity", "none"},
                      {"smtpHost", "127.0.0.1"},
                      {"smtpPort", 25},
                      {"smtpSecurity", "none"}};
  ok(child, 1, "account_add", {{"input", input}});
  ASSERT_TRUE(child.wait_mail_changed(3));

  // This is a second connection to the child's own database file. The test reads results and adds
  // rows through it while the child is running.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok()) << error_debug(db.error());
  // The statement is wrapped as a scalar subquery, so it must select exactly one column. The cast
  // lets numbers be compared as text, and a failed query returns its error text, which then shows
  // up in the failed comparison.
  auto text = [&](const std::string& sql) {
    auto r = store::query_one<std::string>(*db, "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? *r : error_display(r.error());
  };
  ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                       "('Klient SA', '[\"klient.example\"]', 0, 0)")
                  .ok());

  // A ticket synced before the rule exists.
  const std::int64_t t0 = std::time(nullptr) - 7200;
  const std::string jan = "Jan Klient <jan@klient.example>";
  ASSERT_TRUE(server.save_message("INBOX", message(jan, "Faktura 1/2026", "<old@klient.example>", t0, "Stara.")).ok());
  sync_now(child, 2);
  // No WHERE is needed while this is the sole ticket, which the next line makes sure of.
  const std::string old_ticket = text("SELECT id FROM tickets");
  ASSERT_EQ(text("SELECT count(*) FROM tickets"), "1");

  ok(child, 3, "forward_settings_set",
     {{"settings", {{"enabled", true}, {"domains", Json::array()}, {"colleagues", {"kasia@prywatna.example"}}}}});
  ok(child, 4, "reply_template_create",
     {{"accountId", nullptr}, {"name", "Faktury"}, {"body", "<p>Faktura w załączniku.</p>"}, {"shortcut", "fv"}});
  // Both conditions fit the invoice mail saved below, whose subject has a capital letter where the
  // condition has none. The template is named by its name, so it is created before the rule.
  const Json rule = {{"name", "Faktury"},
                     {"conditions", {{{"kind", "subject"}, {"value", "faktura"}}, {{"kind", "sender"}, {"value", "@klient.example"}}}},
                     {"actions",
                      {{"priority", 2}, {"category", "Faktura"}, {"snooze", "tomorrow"}, {"template", "Faktury"}}}};
  const Json created = ok(child, 5, "ticket_rule_create", {{"rule", rule}});
  // Stops here if the command failed, because the null Json from ok has no id to read.
  ASSERT_TRUE(created.is_object());
  const std::int64_t rule_id = created["id"].get<std::int64_t>();

  // Taken before the sync, so the moment at which the child sets the snooze lies between this
  // value and the time read after the sync.
  const std::int64_t before = std::time(nullptr);
  ASSERT_TRUE(
      server.save_message("INBOX", message(jan, "Faktura 5/2026", "<new@klient.example>", before - 60, "Nowa faktura.")).ok());
  sync_now(child, 6);
  const std::string ticket = text("SELECT ticket_id FROM messages WHERE message_id = 'new@klient.example'");
  ASSERT_NE(ticket, old_ticket);
  // The shared tail of several queries; each puts its own SELECT list in front.
  const std::string t = " FROM tickets WHERE id = " + ticket;
  EXPECT_EQ(text("SELECT priority || ' ' || assessed_by || ' ' || category || ' ' || rule_template" + t),
            "2 trule Faktura Faktury");
  const std::int64_t tomorrow_a = mail::snooze_until_preset(mail::SnoozePreset::Tomorrow, before).until;
  // The child may work on the other side of midnight from "before". If that was 23:59:59 and the
  // rule ran two seconds later, "tomorrow" is one day further on, so either result is accepted.
  const std::int64_t tomorrow_b = mail::snooze_until_preset(mail::SnoozePreset::Tomorrow, std::time(nullptr)).until;
  const std::string snoozed = text("SELECT snoozed_until" + t);
  EXPECT_TRUE(snoozed == std::to_string(tomorrow_a) || snoozed == std::to_string(tomorrow_b)) << snoozed;
  // Both columns hold the Message-ID of the mail the rule has just handled.
  EXPECT_EQ(text("SELECT rules_msg || ' ' || rules_sync" + t), "new@klient.example new@klient.example");
  // The count stands in front of the joined texts, so a rule that ran twice would give a line
  // starting with 2.
  const std::string rule_events =
      "SELECT count(*) || ' ' || group_concat(what) FROM ticket_events WHERE actor = 'trule' AND ticket_id = " + ticket;
  const std::string line = text(rule_events);
  // The test does not choose the child's language, so the Polish and the English wording both
  // pass.
  EXPECT_TRUE(line.starts_with("1 Reguła: Faktury — ") || line.starts_with("1 Rule: Faktury — ")) << line;
  // The old ticket was seen before the rule existed: untouched.
  EXPECT_EQ(text("SELECT count(*) FROM ticket_events WHERE actor = 'trule' AND ticket_id = " + old_ticket), "0");

  const Json suggestion = ok(child, 7, "ticket_rule_suggestion", {{"ticketId", std::stoll(ticket)}});
  EXPECT_EQ(suggestion.value("name", ""), "Faktury");
  EXPECT_EQ(suggestion.value("shortcut", ""), "fv");

  // No mail was added since the last sync. The count covers all tickets, so one event in total
  // means the rule did not run again anywhere.
  sync_now(child, 8);
  EXPECT_EQ(text("SELECT count(*) FROM ticket_events WHERE actor = 'trule'"), "1");

  // A colleague's forward matches by the customer's address inside it.
  const std::string block =
      "Zobacz proszę.\n\n---------- Forwarded message ---------\nFrom: Anna Nowak <anna@klient.example>\n"
      "Date: Mon, 2 Jun 2025 10:00\nSubject: Faktura nie doszła\n\nDzień dobry, ...\n";
  // The outer sender is one of the configured colleagues and does not fit "@klient.example". The
  // sender condition can be met only by the address in the forwarded header.
  ASSERT_TRUE(server
                  .save_message("INBOX", message("Kasia <kasia@prywatna.example>", "Fwd: Faktura nie doszła",
                                                 "<fwd@prywatna.example>", before - 30, block))
                  .ok());
  sync_now(child, 9);
  EXPECT_EQ(text("SELECT fwd_addr FROM messages WHERE message_id = 'fwd@prywatna.example'"), "anna@klient.example");
  const std::string fwd_ticket = text("SELECT ticket_id FROM messages WHERE message_id = 'fwd@prywatna.example'");
  EXPECT_EQ(text("SELECT priority || ' ' || assessed_by FROM tickets WHERE id = " + fwd_ticket), "2 trule");

  // Preview and apply reach the ticket synced before the rule.
  const Json preview = ok(child, 10, "ticket_rule_preview", {{"id", rule_id}});
  ASSERT_TRUE(preview.is_array());
  bool listed = false;
  // The preview may list other tickets as well; the test asks only that the old one is among them.
  for (const auto& row : preview) listed = listed || std::to_string(row["ticketId"].get<std::int64_t>()) == old_ticket;
  EXPECT_TRUE(listed) << preview.dump();
  child.mark();
  const Json applied = ok(child, 11, "ticket_rule_apply", {{"id", rule_id}, {"ticketIds", {std::stoll(old_ticket)}}});
  // The answer is the number of tickets changed, and one id was passed.
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(child.wait_mail_changed(1));
  EXPECT_EQ(text("SELECT priority || ' ' || category FROM tickets WHERE id = " + old_ticket), "2 Faktura");

  auto [status, usage] = child.finish();
  (void)usage;
  // The child has to end cleanly too, so a crash on shutdown fails the test even when the data
  // were right.
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace torvelle::tickets::test
