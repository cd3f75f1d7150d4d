// The client register end to end: torvelle-headless against a throwaway Dovecot, mail from two
// client domains and a free-mail sender with a reply in Sent, then every register command as the
// front end calls it, and a locked profile refusing them all without a write.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::clients {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;

std::string mail(const std::string& from, const std::string& to, const std::string& subject, const std::string& id,
                 std::time_t date, const std::string& in_reply_to = {}) {
  std::string m = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
                  ">\r\nDate: " + torvelle::test::rfc2822_date(date) + "\r\n";
  if (!in_reply_to.empty()) m += "In-Reply-To: <" + in_reply_to + ">\r\nReferences: <" + in_reply_to + ">\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "Dzień dobry, sprawa " + subject + ".\r\n";
  return m;
}

class ClientsHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  }

  Json ok(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto a = child.call(++id_, cmd, args);
    if (!a || !a->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (a ? a->dump() : "no answer");
      return nullptr;
    }
    return (*a)["ok"];
  }
  std::string err(sync::headless::Child& child, const std::string& cmd, const Json& args) {
    auto a = child.call(++id_, cmd, args);
    if (!a || !a->contains("err")) {
      ADD_FAILURE() << cmd << " " << args.dump() << " did not fail: " << (a ? a->dump() : "no answer");
      return {};
    }
    return (*a)["err"].get<std::string>();
  }

  int id_ = 0;
};

TEST_F(ClientsHeadless, RegisterCommandsOverSyncedMail) {
  DovecotServer server;
  const std::time_t now = std::time(nullptr);
  ASSERT_TRUE(server
                  .append_messages("INBOX",
                                   {mail("=?utf-8?Q?=C5=81ukasz_Kowalski?= <lukasz.kowalski@firma-a.pl>",
                                         "biuro@example.com", "Awaria drukarki", "a1@firma-a.pl", now - 7200),
                                    mail("Anna Nowak <anna@firma-a.pl>", "biuro@example.com", "Faktura", "a2@firma-a.pl",
                                         now - 7100),
                                    mail("Piotr <piotr@FIRMA-A.pl>", "biuro@example.com", "Oferta", "a3@firma-a.pl",
                                         now - 7000),
                                    mail("Ewa <ewa@firma-b.pl>", "biuro@example.com", "Zamówienie", "b1@firma-b.pl",
                                         now - 6900),
                                    mail("Jan <jan@firma-b.pl>", "biuro@example.com", "Reklamacja", "b2@firma-b.pl",
                                         now - 6800),
                                    mail("Kasia <kasia@gmail.com>", "biuro@example.com", "Pytanie", "g1@gmail.com",
                                         now - 6700)})
                  .ok());
  ASSERT_TRUE(server
                  .append_messages("Sent",
                                   {mail("Biuro <biuro@example.com>", "Anna Nowak <anna@firma-a.pl>", "Re: Faktura",
                                         "r1@example.com", now - 3600, "a2@firma-a.pl")},
                                   "(\\Seen)")
                  .ok());

  torvelle::test::TempDir data("torvelle-clients-headless");
  sync::headless::Child child(data.path());
  // The mail here names invoices, but the "To pay" list is not what this test looks at: off, its
  // bill scan announces no changed mail of its own into the counts of announcements below (it
  // runs after the intake, so waiting for the tickets does not wait for it).
  ok(child, "payments_settings_set", {{"settings", {{"enabled", false}, {"ai", false}, {"remindDays", 2}}}});
  child.mark();
  ok(child, "account_add",
     {{"input",
       torvelle::test::plain_account_input(server)}});
  ASSERT_TRUE(child.wait_mail_changed(3));
  // Every INBOX message a ticket (the folder's ticket policy "all"), as the folder settings would
  // set it; the next run files the mail the first one left without a ticket.
  auto db = std::move(store::open_store(data.path() / "quillmar.db")).value();
  ASSERT_TRUE(db.exec("UPDATE folders SET ticket_policy = 'all', explicit = 1 WHERE path = 'INBOX'; "
                      "UPDATE messages SET threaded = 0, no_ticket = NULL").ok());
  auto number = [&](const std::string& sql) {
    auto r = store::query_one<std::int64_t>(db, sql);
    EXPECT_TRUE(r.ok()) << sql;
    return r.ok() ? *r : -1;
  };
  // Waits for the run's intake itself: other work after a run (the bill scan) announces changed
  // mail too, so a count of announcements can end the wait before the tickets are filed.
  ok(child, "sync_now", Json::object());
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until &&
         store::query_one<std::int64_t>(db, "SELECT count(*) FROM tickets").value_or(0) < 6) {
    child.next(std::chrono::milliseconds(200));
  }
  auto contact = [&](const std::string& email) {
    return number("SELECT id FROM clients WHERE lower(email) = '" + email + "'");
  };
  auto message = [&](const std::string& subject) { return number("SELECT id FROM messages WHERE subject = '" + subject + "'"); };
  ASSERT_EQ(number("SELECT count(*) FROM tickets"), 6) << "intake filed the six customer messages: "
      << *store::query_one<std::string>(db, "SELECT group_concat(m.subject || ':' || coalesce(m.no_ticket, '-') || ':' || m.threaded || ':' || f.path || ':' || f.analyze || ':' || f.ticket_policy || ':' || f.mode, ' | ') FROM messages m JOIN folders f ON f.id = m.folder_id");

  // The run goes on after its intake and ends with an announcement of its own; on a loaded machine
  // that came inside the company's window below. Its output ends before the count starts.
  while (child.next(std::chrono::seconds(1))) {
  }
  // A company from a typed, mixed-case domain adopts the three senders and their tickets; the open
  // tickets waiting for a reply run on the company's own reply times.
  child.mark();
  const Json a = ok(child, "company_create",
                    {{"patch", {{"name", " Firma A "}, {"domains", {" @Firma-A.PL"}}, {"sla", {{"0", 30}}}}}});
  ASSERT_TRUE(a.is_object());
  EXPECT_FALSE(child.wait_mail_changed(2, 300ms));
  EXPECT_TRUE(child.wait_mail_changed(1, 0ms)) << "exactly one mail-changed";
  const std::int64_t firma_a = a["id"];
  EXPECT_EQ(a["name"], "Firma A");
  EXPECT_EQ(a["domains"], Json({"firma-a.pl"}));
  EXPECT_EQ(a["sla"], Json({{"0", 30}}));
  EXPECT_EQ(a["contactCount"], 3);
  EXPECT_EQ(a["contacts"].size(), 3u);
  ASSERT_EQ(a["tickets"].size(), 3u);
  for (const auto& t : a["tickets"]) EXPECT_EQ(t["companyId"], firma_a);
  EXPECT_EQ(number("SELECT count(*) FROM tickets WHERE company_id = " + std::to_string(firma_a) + " AND reply_total = 1800"), 2)
      << "Anna's ticket has our reply; the other two wait 30 minutes";

  // The list finds it by part of a domain; "%" is a literal.
  EXPECT_EQ(ok(child, "companies_list", {{"query", "rma-a"}}).size(), 1u);
  EXPECT_EQ(ok(child, "companies_list", {{"query", "%"}}), Json::array());
  EXPECT_EQ(ok(child, "companies_list", Json::object()).size(), 1u);

  // A second company from a sender's domain; free mail and an owned domain are refused.
  const std::int64_t ewa = contact("ewa@firma-b.pl"), kasia = contact("kasia@gmail.com");
  const Json b = ok(child, "company_from_contact_domain", {{"contactId", ewa}});
  ASSERT_TRUE(b.is_object());
  EXPECT_EQ(b["name"], "firma-b.pl");
  EXPECT_EQ(b["contacts"].size(), 2u);
  const std::int64_t firma_b = b["id"];
  EXPECT_NE(err(child, "company_from_contact_domain", {{"contactId", kasia}}).find("gmail.com"), std::string::npos);
  EXPECT_NE(err(child, "company_from_contact_domain", {{"contactId", ewa}}).find(std::to_string(firma_b)),
            std::string::npos);

  // One more domain from a typed address; "x@" is no domain; an owned one answers 0.
  EXPECT_EQ(ok(child, "company_add_domain", {{"id", firma_a}, {"domain", " Kto@Firma-C.PL "}}), 0);
  EXPECT_NE(err(child, "company_add_domain", {{"id", firma_a}, {"domain", "x@"}}).find("x@"), std::string::npos);
  EXPECT_EQ(ok(child, "company_add_domain", {{"id", firma_a}, {"domain", "FIRMA-A.pl"}}), 0);
  EXPECT_EQ(ok(child, "company_get", {{"id", firma_a}})["domains"], Json({"firma-a.pl", "firma-c.pl"}));

  // Cards beside an INBOX message (its sender) and a Sent one (its first recipient).
  const Json card = ok(child, "sender_card_get", {{"messageId", message("Awaria drukarki")}});
  EXPECT_EQ(card["email"], "lukasz.kowalski@firma-a.pl");
  EXPECT_EQ(card["name"], "Łukasz Kowalski");
  EXPECT_EQ(card["recipient"], false);
  EXPECT_EQ(card["companyId"], firma_a);
  EXPECT_EQ(card["inDirectory"], true);
  const Json sent = ok(child, "sender_card_get", {{"messageId", message("Re: Faktura")}});
  EXPECT_EQ(sent["email"], "anna@firma-a.pl");
  EXPECT_EQ(sent["recipient"], true);
  const Json added = ok(child, "sender_add", {{"messageId", message("Pytanie")}});
  EXPECT_EQ(added["contactId"], kasia);
  EXPECT_EQ(added["inDirectory"], true);
  EXPECT_EQ(added["suggestDomain"], nullptr);
  EXPECT_EQ(ok(child, "sender_set_vip", {{"messageId", message("Awaria drukarki")}, {"vip", true}})["vip"], true);

  // Suggestions while typing, with and without the diacritics.
  for (const char* q : {"lukasz", "kowal", "Łuk"}) {
    const Json s = ok(child, "recipients_suggest", {{"query", q}});
    ASSERT_FALSE(s.empty()) << q;
    EXPECT_EQ(s[0]["name"], "Łukasz Kowalski") << q;
    EXPECT_EQ(s[0]["company"], "Firma A") << q;
  }

  // Card edits, assignment and both merges.
  const std::int64_t anna = contact("anna@firma-a.pl"), piotr = contact("piotr@firma-a.pl");
  EXPECT_EQ(ok(child, "contact_update", {{"id", anna}, {"patch", {{"role", " Księgowa "}, {"defaultPriority", 2}}}}),
            nullptr);
  EXPECT_NE(err(child, "contact_update", {{"id", anna}, {"patch", {{"defaultPriority", 9}}}}), "");
  EXPECT_EQ(ok(child, "contact_set_company", {{"contactId", kasia}, {"companyId", firma_b}}), nullptr);
  EXPECT_EQ(number("SELECT company_id FROM tickets WHERE client_id = " + std::to_string(kasia)), firma_b);
  EXPECT_EQ(ok(child, "contact_set_company", {{"contactId", kasia}}), nullptr);
  EXPECT_EQ(number("SELECT count(*) FROM tickets WHERE company_id IS NULL AND client_id = " + std::to_string(kasia)), 1);
  EXPECT_EQ(ok(child, "contacts_merge", {{"keepId", anna}, {"mergeId", piotr}}), nullptr);
  EXPECT_EQ(number("SELECT count(*) FROM tickets WHERE client_id = " + std::to_string(anna)), 2);
  EXPECT_EQ(ok(child, "companies_merge", {{"keepId", firma_a}, {"mergeId", firma_b}}), nullptr);
  const Json merged = ok(child, "company_get", {{"id", firma_a}});
  EXPECT_EQ(merged["domains"], Json({"firma-a.pl", "firma-b.pl", "firma-c.pl"}));
  EXPECT_EQ(merged["contactCount"], 4);
  EXPECT_EQ(merged["tickets"].size(), 5u);
  EXPECT_EQ(ok(child, "contacts_list", {{"companyId", firma_a}, {"query", "firma-b"}}).size(), 2u);


  const Json overview = ok(child, "company_overview", {{"id", firma_a}});
  EXPECT_EQ(overview["stats"]["open"], 5);
  EXPECT_EQ(overview["stats"]["answered"], 1);
  EXPECT_EQ(overview["recent"].size(), 6u);  // five customer messages and our reply
  EXPECT_EQ(overview["recent"][0]["direction"], "from_us");

  EXPECT_EQ(ok(child, "company_update", {{"id", firma_a}, {"patch", {{"phone", "+48 22 100"}}}}), nullptr);
  EXPECT_EQ(ok(child, "company_delete", {{"id", 999}}), nullptr);

  // Locked: every command refuses, and nothing is written.
  const std::string snapshot =
      "SELECT (SELECT group_concat(id || name || domains || phone || updated_at, '|') FROM companies) || '#' || "
      "(SELECT group_concat(id || email || name || coalesce(company_id, '-') || vip || added || role, '|') FROM clients) "
      "|| '#' || (SELECT group_concat(id || coalesce(company_id, '-') || client_id, '|') FROM tickets)";
  auto text = [&](const std::string& sql) { return *store::query_one<std::string>(db, sql); };
  const std::string before = text(snapshot);
  ok(child, "profile_lock", Json::object());
  const std::int64_t lukasz_message = message("Awaria drukarki");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"companies_list", Json::object()},
      {"company_get", {{"id", firma_a}}},
      {"contacts_list", Json::object()},
      {"company_create", {{"patch", {{"name", "X"}}}}},
      {"company_update", {{"id", firma_a}, {"patch", {{"name", "Y"}}}}},
      {"company_delete", {{"id", firma_a}}},
      {"contact_update", {{"id", anna}, {"patch", {{"name", "Z"}}}}},
      {"contact_set_company", {{"contactId", anna}}},
      {"companies_merge", {{"keepId", firma_a}, {"mergeId", firma_a + 1}}},
      {"contacts_merge", {{"keepId", anna}, {"mergeId", kasia}}},
      {"company_from_contact_domain", {{"contactId", kasia}}},
      {"company_add_domain", {{"id", firma_a}, {"domain", "nowa.pl"}}},
      {"sender_card_get", {{"messageId", lukasz_message}}},
      {"sender_add", {{"messageId", lukasz_message}}},
      {"sender_set_vip", {{"messageId", lukasz_message}, {"vip", false}}},
      {"recipients_suggest", {{"query", ""}}},
      {"company_overview", {{"id", firma_a}}},
  };
  child.mark();
  for (const auto& [cmd, args] : calls) {
    const std::string e = err(child, cmd, args);
    EXPECT_TRUE(e == "profil jest zablokowany" || e == "profile is locked") << cmd << ": " << e;
  }
  EXPECT_FALSE(child.wait_mail_changed(1, 200ms)) << "a refused command announced a change";
  EXPECT_EQ(text(snapshot), before);
  auto [status, usage] = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torvelle::clients
