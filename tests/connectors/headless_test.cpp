// Connectors end to end: torvelle-headless against a throwaway Dovecot and the Jira stand-in.
// Mail becomes a ticket, a Jira connector is added with its token in the keychain, the ticket is
// sent (one create, the link, the history line), the issue done at the stand-in closes the ticket
// on refresh, a second ticket's completion takes the done transition; the connection test and the
// REST request preview answer; and the token is nowhere in the data folder or the program's
// output.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "lib/base64.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/connector_standin.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::DovecotServer;
using torvelle::test::JiraStandIn;

// Distinctive enough that finding it in an answer or a file can only mean it leaked there, which
// the last part of the test searches for.
constexpr const char* kToken = "jira-e2e-token-7f3a";

// Builds a complete message with CRLF line ends. The time is broken down as UTC to agree with the
// fixed +0000, so the Date header doesn't depend on the machine's time zone.
std::string mail(const std::string& subject, const std::string& msgid, std::int64_t date) {
  char buf[64];
  std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: Jan Klient <jan@klient.example>\r\nTo: biuro@example.com\r\nSubject: " + subject +
         "\r\nMessage-ID: " + msgid + "\r\nDate: " + buf +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDrukarka nie drukuje.\r\n";
}

// Binary mode and the whole file at once, so the search also works on files that aren't text, such
// as the database.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConnectorsHeadless, SendRefreshCompleteAndNoSecretLeft) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  JiraStandIn jira("anna@firma.example", kToken);
  torvelle::test::TempDir data("torvelle-connectors-e2e");
  // Declared last of the four and so destroyed first, before the data folder and the two servers
  // it works with go away.
  sync::headless::Child child(data.path());
  std::vector<std::string> answers;
  // Every command goes through here so that its answer is kept for the secret search at the end;
  // calling the child directly would leave an answer unsearched.
  auto call = [&](int id, const std::string& cmd, Json args = Json::object()) {
    auto r = child.call(id, cmd, args);
    if (r) answers.push_back(r->dump());
    return r;
  };

  auto added = call(1, "account_add", {{"input", torvelle::test::plain_account_input(server)}});
  ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
  // Opens the same database the running program uses, both to seed rows that no command here
  // creates and to check results. The company's domain is the one the test mails are sent from.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                       "('Klient SA', '[\"klient.example\"]', 0, 0)")
                  .ok());
  // Secrets go to the session's keyring under the connector's id, which every fresh profile
  // starts at 1; a turned-off row of a high id makes this run's connector 5702, so another
  // headless test running beside it cannot overwrite its token.
  ASSERT_TRUE(
      db->exec("INSERT INTO connectors (id, kind, name, config, enabled) VALUES (5701, 'rest', 'Stary', '{}', 0)").ok());
  // An hour in the past, with the second message a minute later, so the two have distinct dates
  // and neither lies in the future.
  const std::int64_t t0 = std::time(nullptr) - 3600;
  ASSERT_TRUE(server.save_message("INBOX", mail("Awaria drukarki", "<a@klient.example>", t0)).ok());
  ASSERT_TRUE(server.save_message("INBOX", mail("Brak faktury", "<b@klient.example>", t0 + 60)).ok());
  auto synced = call(2, "sync_now");
  ASSERT_TRUE(synced && synced->contains("ok"));
  // A failed query gives -1, which matches no expected count, so an error shows up as a wrong
  // number.
  auto count = [&](const std::string& sql) { return store::query_one<std::int64_t>(*db, sql).value_or(-1); };
  // The answer to the sync doesn't promise that the tickets exist yet. Polls for up to 100 × 100
  // ms, about ten seconds, and leaves the verdict to the assertion after it.
  for (int i = 0; i < 100 && count("SELECT count(*) FROM tickets") < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(count("SELECT count(*) FROM tickets"), 2);
  const auto first = count("SELECT id FROM tickets WHERE subject = 'Awaria drukarki'");
  const auto second = count("SELECT id FROM tickets WHERE subject = 'Brak faktury'");

  const Json config = {{"siteUrl", jira.base_url()}, {"email", "anna@firma.example"}, {"projectKey", "SUP"}};
  auto connector = call(3, "connector_add",
                        {{"input", {{"kind", "jira"}, {"name", "Jira"}, {"config", config}, {"secret", kToken}}}});
  ASSERT_TRUE(connector && connector->contains("ok")) << (connector ? connector->dump() : "no answer");
  const auto id = (*connector)["ok"]["id"].get<std::int64_t>();
  // The answer says only that a secret is stored and never repeats it.
  EXPECT_EQ((*connector)["ok"]["hasSecret"], true);

  // The input carries no secret. The id is what lets the program take the stored token, so a
  // successful sign-in also shows that it was saved and can be read back.
  auto tested = call(4, "connector_test", {{"id", id}, {"input", {{"kind", "jira"}, {"name", "Jira"}, {"config", config}}}});
  ASSERT_TRUE(tested && tested->contains("ok"));
  EXPECT_EQ((*tested)["ok"]["message"], "Połączono jako Anna Testowa. Projekt: Wsparcie (SUP).");

  // Drops what the connection test sent, so request 0 below is the first one made by sending the
  // ticket.
  jira.server().clear_requests();
  auto sent = call(5, "ticket_send_to_connector", {{"ticketId", first}, {"connectorId", id}});
  ASSERT_TRUE(sent && sent->contains("ok")) << (sent ? sent->dump() : "no answer");
  EXPECT_EQ((*sent)["ok"]["externalId"], "SUP-1");
  EXPECT_EQ(jira.server().requests().at(0).target, "/rest/api/3/issue");
  // The history text is in Polish because the program's language was never changed; the count also
  // catches a line written twice.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what = 'Utworzono zadanie w „Jira”: SUP-1'"), 1);

  jira.set_status("SUP-1", "Done", "done");
  auto refreshed = call(6, "ticket_link_refresh", {{"ticketId", first}, {"connectorId", id}});
  ASSERT_TRUE(refreshed && refreshed->contains("ok")) << (refreshed ? refreshed->dump() : "no answer");
  EXPECT_EQ((*refreshed)["ok"]["done"], true);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id = " + std::to_string(first) + " AND status = 'closed'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE actor = 'connector' AND ticket_id = " + std::to_string(first)), 2);

  ASSERT_TRUE(call(7, "ticket_send_to_connector", {{"ticketId", second}, {"connectorId", id}})->contains("ok"));
  auto completed = call(8, "ticket_link_complete", {{"ticketId", second}, {"connectorId", id}});
  ASSERT_TRUE(completed && completed->contains("ok")) << (completed ? completed->dump() : "no answer");
  EXPECT_EQ(jira.status_name("SUP-2"), "Done");

  auto links = call(9, "ticket_links_list", {{"ticketId", second}});
  ASSERT_TRUE(links && links->contains("ok"));
  EXPECT_EQ((*links)["ok"].size(), 1u);

  const Json rest = {{"baseUrl", "https://tasks.example.com"},
                     {"auth", {{"kind", "bearer"}}},
                     {"create", {{"method", "POST"}, {"path", "/t"}}},
                     {"complete", {{"method", "POST"}, {"path", "/t/{{external_id}}"}}},
                     {"externalIdPointer", "/id"}};
  // The preview works from a record that was never saved, with its secret given directly. The
  // header must show that a bearer token is used while its value is masked.
  auto preview = call(10, "connector_dry_run",
                      {{"input", {{"kind", "rest"}, {"name", "R"}, {"config", rest}, {"secret", kToken}}},
                       {"operation", "create"}});
  ASSERT_TRUE(preview && preview->contains("ok")) << (preview ? preview->dump() : "no answer");
  EXPECT_EQ((*preview)["ok"]["headers"][1][1], "Bearer ••••••");

  // Basic sign-in sends `email:token` in Base64, where the plain token no longer appears as text.
  // Searching for the token alone would miss that form.
  const std::string cred = base64_encode(std::string("anna@firma.example:") + kToken);
  for (const auto& a : answers) {
    EXPECT_EQ(a.find(kToken), std::string::npos) << a;
    EXPECT_EQ(a.find(cred), std::string::npos) << a;
  }
  // Runs while the program is still up, so whatever it keeps on disk at this moment is searched,
  // including files it might remove on exit. The search is by bytes, so the kind of file doesn't
  // matter.
  for (const auto& e : std::filesystem::recursive_directory_iterator(data.path())) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read(e.path());
    EXPECT_EQ(bytes.find(kToken), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(cred), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace torvelle::connectors
