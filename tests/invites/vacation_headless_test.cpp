// Server mode through torvelle-headless against Pigeonhole's ManageSieve (STARTTLS, test CA):
// the four commands as the front end calls them, and the script the server then holds.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "invites/sieve_script.h"
#include "invites/vacation_settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "sync/headless_driver.h"

namespace torvelle::invites {
namespace {

using namespace std::chrono_literals;

// Takes one account through server mode from outside: the test speaks to the headless child
// process in JSON commands and then looks at Dovecot to see what really happened. The account is
// added first, because its id and the ManageSieve port setting are needed before vacation_set can
// reach the server. After that the reply is set, read back, switched off and finally refused for
// incomplete settings. The store is opened directly only to read the id and write the port.
TEST(VacationHeadless, ServerModeRoundTrip) {
  ::torvelle::test::DovecotOptions o;
  o.managesieve = true;
  o.quota = false;
  ::torvelle::test::DovecotServer imap(o);
  ::torvelle::test::TempDir data("torvelle-vacation-headless");
  const std::string ca = ::torvelle::test::test_ca_file().string();
  sync::headless::Child child(data.path(), [ca] { setenv("SSL_CERT_FILE", ca.c_str(), 1); });
  int id = 1;
  // Every call gets a fresh id, the first one 2. If no answer comes, the result is an object with
  // err, so the checks for ok fail with a readable message.
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child.call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  // The capitals in the e-mail address are deliberate input: the script is expected to hold it in
  // lower case.
  const Json account = {{"name", "Biuro"},          {"email", "Biuro@Firma.example"},
                        {"username", imap.user()},  {"password", imap.password()},
                        {"imapHost", "localhost"},  {"imapPort", imap.imap_port()},
                        {"imapSecurity", "starttls"}, {"smtpHost", "127.0.0.1"},
                        {"smtpPort", 25},           {"smtpSecurity", "none"}};
  auto added = call("account_add", {{"input", account}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  std::int64_t account_id = 0;
  {
    // The inner scope closes this second connection to the child's database before the next
    // command is sent.
    auto db = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(db);
    account_id = *store::query_one<std::int64_t>(*db, "SELECT id FROM accounts");
    ASSERT_TRUE(store::execute(*db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('vacation.sieve_port', ?1)",
                               "+" + std::to_string(imap.sieve_port())));
  }

  const Day today = today_local();
  const std::string from = format_day(today);
  // Seven days counting today. Going through sys_days carries over the end of a month: 28 July
  // plus six days is 3 August.
  const std::string to = format_day(Day{std::chrono::sys_days{today} + std::chrono::days{6}});
  const std::string body = "Dzień dobry,\nwracam \"wkrótce\", pilne: C:\\biuro\n\nPozdrawiam";
  const Json settings = {{"enabled", true}, {"start", from},  {"end", to},          {"subject", "Urlop — zażółć"},
                         {"body", body},    {"days", 7},      {"knownOnly", false}};
  // Forgets the events of adding the account, so the count near the end covers the vacation
  // commands alone.
  child.clear_events();
  auto set = call("vacation_set", {{"accountId", account_id}, {"settings", settings}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_EQ(set["ok"]["mode"], "server");
  EXPECT_TRUE(set["ok"]["note"].is_null());
  EXPECT_EQ(set["ok"]["activeNow"], true);
  EXPECT_EQ(set["ok"]["settings"]["body"], body);

  // The same values as the JSON settings, entered by hand, so the stored script is compared with
  // one built independently of the child's parsing.
  VacationRow row;
  row.enabled = true;
  row.start_date = from;
  row.end_date = to;
  row.subject = "Urlop — zażółć";
  row.body = body;
  row.days = 7;
  std::ifstream in(imap.dir() / "home" / imap.user() / "sieve" / "torvelle-vacation.sieve", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), vacation_script(row, {"biuro@firma.example"}, true));
  EXPECT_NE(imap.doveadm({"sieve", "list", "-u", imap.user()}).value_or("").find("torvelle-vacation ACTIVE"),
            std::string::npos);

  auto active = call("vacation_active");
  ASSERT_TRUE(active.contains("ok")) << active.dump();
  ASSERT_EQ(active["ok"].size(), 1u);
  EXPECT_EQ(active["ok"][0]["accountId"], account_id);
  // Reading the settings back must give exactly the view that vacation_set returned.
  EXPECT_EQ(call("vacation_get", {{"accountId", account_id}})["ok"], set["ok"]);

  // With null in place of an account id the command still switches off this account's reply and
  // takes its script off the server.
  auto off = call("vacation_off", {{"accountId", nullptr}});
  ASSERT_TRUE(off.contains("ok")) << off.dump();
  EXPECT_TRUE(off["ok"].is_null());
  EXPECT_EQ(imap.doveadm({"sieve", "list", "-u", imap.user()}).value_or("?").find("torvelle-vacation"),
            std::string::npos);
  EXPECT_EQ(call("vacation_active")["ok"].size(), 0u);
  int changed = 0;
  // Each comparison adds one or zero. Setting and switching off should give at least one event
  // each, hence two or more.
  for (const auto& e : child.events()) changed += e.value("event", "") == "vacation-changed";
  EXPECT_GE(changed, 2);
  // Only a start date is sent; the command must name the absent field and not assume a value for
  // it.
  auto refused = call("vacation_set", {{"accountId", account_id}, {"settings", {{"start", from}}}});
  EXPECT_NE(refused.value("err", "").find("missing field `enabled`"), std::string::npos) << refused.dump();
  child.finish();
}

}  // namespace
}  // namespace torvelle::invites
