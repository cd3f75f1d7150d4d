// The outside-task tools end to end: torvelle-headless with tickets from a throwaway Dovecot's
// mail, a Jira connector added with its token in the keychain, the MCP endpoint at level
// organize, and the SDK client and the inspector's CLI calling list_connectors,
// send_ticket_to_connector and refresh_external_task; the stand-in's log read after each call.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/connector_standin.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/mcp_peer.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::mcp::server {
namespace {

const std::filesystem::path kTaskClients = std::filesystem::path(TORVELLE_SOURCE_DIR) / "tests/mcp/clients";
constexpr const char* kToken = "jira-mcp-token-51c2";

// Builds a plain text message with CRLF line ends. The date is broken down in UTC to match the
// fixed +0000: date 0 gives "Thu, 01 Jan 1970 00:00:00 +0000", 31 characters, well within the
// buffer.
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

TEST(HeadlessTaskTools, SdkAndInspectorSendAndRefreshThroughJira) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  ASSERT_TRUE(std::filesystem::exists(kTaskClients / "node_modules/@modelcontextprotocol/sdk"));
  test::DovecotServer server;
  test::JiraStandIn jira("anna@firma.example", kToken);
  test::TempDir data("torvelle-mcp-tasks");
  sync::headless::Child child(data.path());
  int id = 0;
  // A failed command is recorded and returns null without ending the test, so steps that need the
  // answer fail after it.
  auto ok = [&](const std::string& cmd, const Json& args) -> Json {
    auto r = child.call(++id, cmd, args);
    EXPECT_TRUE(r && r->contains("ok")) << cmd << ": " << (r ? r->dump() : "no answer");
    return r && r->contains("ok") ? (*r)["ok"] : Json(nullptr);
  };
  ok("account_add", {{"input", test::plain_account_input(server)}});
  // A second connection to the file the child works on, used to seed rows that no command here
  // creates and to read results directly.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  // Connector secrets sit in the session's keyring under the connector's id; a high first id
  // keeps this run's entry apart from other headless tests running beside it.
  // Mail of a known company's domain becomes a ticket.
  ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                       "('Klient SA', '[\"klient.example\"]', 0, 0)")
                  .ok());
  // SQLite gives a new row an id above the highest present, so the Jira connector added later gets
  // at least 6102. This row is disabled, and it also serves as the second entry in the connector
  // list.
  ASSERT_TRUE(
      db->exec("INSERT INTO connectors (id, kind, name, config, enabled) VALUES (6101, 'rest', 'Stary', '{}', 0)").ok());
  ASSERT_TRUE(server.save_message("INBOX", mail("Awaria drukarki", "<t1@klient.example>", std::time(nullptr) - 600)).ok());
  ok("sync_now", Json::object());
  // A query that fails reads as -1, which the loop below treats as "not there yet" and the
  // equality checks treat as wrong.
  auto count = [&](const std::string& sql) { return store::query_one<std::int64_t>(*db, sql).value_or(-1); };
  // The ticket may appear only after sync_now has answered, so this polls up to 100 times at 100
  // ms, about 10 seconds, and stops at the first ticket.
  for (int i = 0; i < 100 && count("SELECT count(*) FROM tickets") < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(count("SELECT count(*) FROM tickets"), 1);
  const auto ticket = count("SELECT id FROM tickets");

  const Json config = {{"siteUrl", jira.base_url()}, {"email", "anna@firma.example"}, {"projectKey", "SUP"}};
  const Json added =
      ok("connector_add", {{"input", {{"kind", "jira"}, {"name", "Jira"}, {"config", config}, {"secret", kToken}}}});
  const auto connector = added["id"].get<std::int64_t>();

  const std::uint16_t port = test::free_port();
  ok("mcp_settings_set", {{"settings", {{"enabled", true}, {"port", port}, {"level", "organize"}}}});
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  const Json client_config = ok("mcp_client_config", Json::object());
  const Json mcp_json = Json::parse(client_config["mcpJson"].get<std::string>());
  // Drops the 7 characters of "Bearer " to leave the bare token.
  const std::string token =
      mcp_json["mcpServers"]["quillmar"]["headers"]["Authorization"].get<std::string>().substr(7);

  // Calls one tool and returns its answer. The tool's JSON travels as text inside the result, so
  // it is parsed a second time.
  auto sdk = [&](const std::string& tool, const Json& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "node", (kTaskClients / "sdk_client.mjs").string(), url, token,
                                     "call",         tool,   args.dump()};
    auto run = test::run_command(argv, {}, {}, std::chrono::seconds(60));
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : "");
    const Json out = run.ok() ? Json::parse(run->out, nullptr, false) : Json();
    EXPECT_EQ(out["result"]["isError"], false) << out.dump();
    return Json::parse(out["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
  };
  // Makes the same kind of call through the other client, which prints the bare result without the
  // outer "result" that sdk unwraps. The -C option makes env change to the build directory first,
  // because index.js is given as a relative path.
  auto inspector = [&](const std::string& tool, std::vector<std::string> args) {
    const auto build = kTaskClients / "node_modules/@modelcontextprotocol/inspector-cli/build";
    std::vector<std::string> argv = {"/usr/bin/env", "-C", build.string(), "node", "index.js", url, "--transport",
                                     "http", "--header", "Authorization: Bearer " + token, "--method", "tools/call",
                                     "--tool-name", tool};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = test::run_command(argv, {}, {}, std::chrono::seconds(60));
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->out + run->err : "");
    const Json out = run.ok() ? Json::parse(run->out, nullptr, false) : Json();
    EXPECT_EQ(out["isError"], false) << out.dump();
    return Json::parse(out["content"][0]["text"].get<std::string>(), nullptr, false);
  };

  const Json listed = sdk("list_connectors", Json::object());
  // Neither the secret nor any of the connector's config, with siteUrl as the sign of it, may
  // reach the client.
  EXPECT_EQ(listed.dump().find(kToken), std::string::npos);
  EXPECT_EQ(listed.dump().find("siteUrl"), std::string::npos);
  // The disabled connector is listed as well.
  EXPECT_EQ(listed["connectors"].size(), 2u);
  EXPECT_EQ(inspector("list_connectors", {}), listed);
  EXPECT_EQ(jira.server().request_count(), 0u);

  const Json sent = sdk("send_ticket_to_connector", {{"ticket_id", ticket}, {"connector_id", connector}});
  EXPECT_EQ(sent["sent"], true);
  EXPECT_EQ(sent["link"]["external_id"], "SUP-1");
  EXPECT_EQ(sent["link"]["connector_name"], "Jira");
  // Sending reports only the new link; a state first shows up in the answer to the refresh below.
  EXPECT_FALSE(sent["link"].contains("state"));
  // Counts only the requests that create an issue, so other traffic with Jira doesn't disturb the
  // number.
  auto creates = [&] {
    std::size_t n = 0;
    for (const auto& r : jira.server().requests()) n += r.method == "POST" && r.target == "/rest/api/3/issue";
    return n;
  };
  EXPECT_EQ(creates(), 1u);
  // The ticket's history names the MCP client as the actor and holds this exact text once.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE actor = 'mcp' AND what = 'Utworzono zadanie w „Jira”: SUP-1'"),
            1);

  jira.set_status("SUP-1", "Done", "done");
  // Cleared so that the counts below cover the refresh alone: it must ask Jira at least once and
  // create nothing.
  jira.server().clear_requests();
  const Json refreshed = inspector("refresh_external_task", {"--tool-arg", "ticket_id=" + std::to_string(ticket),
                                                            "--tool-arg", "connector_id=" + std::to_string(connector)});
  EXPECT_EQ(refreshed["link"]["state"], "done");
  EXPECT_EQ(refreshed["link"]["actions"], Json::array({"refresh_external_task"}));
  EXPECT_GE(jira.server().request_count(), 1u);
  EXPECT_EQ(creates(), 0u);
  // A task finished in Jira closes the ticket here as well.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'closed'"), 1);
  // This entry belongs to 'connector', not 'mcp': the change came from Jira, even though an MCP
  // call fetched it.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE actor = 'connector' AND what LIKE '%SUP-1%'"), 1);
  // Refreshing again gives the same done link through the SDK.
  EXPECT_EQ(sdk("refresh_external_task", {{"ticket_id", ticket}, {"connector_id", connector}})["link"]["state"], "done");
}

}  // namespace
}  // namespace torvelle::mcp::server
