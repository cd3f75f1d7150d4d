// Management commands, the connection test and the request preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/wiring.h"
#include "connectors/manage.h"
#include "lib/app.h"
#include "lib/base64.h"
#include "lib/shell.h"
#include "ops_fixture.h"
#include "support/connector_standin.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::ConnectorStandIn;
using torvelle::test::JiraStandIn;
using torvelle::test::StandInReply;

class QuietShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  // Calls fn on the caller's thread before returning, so whatever a command posts to the main
  // thread has finished by the time the test checks its results.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
};

// Runs the management commands on the database of OpsDb. The App shares store_ with the base
// fixture, so rows written by a command are visible to exec, one and count, and the reverse.
class ConnectorManage : public test::OpsDb {
 protected:
  ConnectorManage() {
    app_.store = store_;
    app::app_wire(app_);
    app_.shell = &shell_;
  }
  // Builds the input through connector_input_from_value, so its parsing is part of each test. The
  // name is padded with spaces to show trimming. An absent secret leaves the key out, while an
  // empty string sends it as blank; the tests use both forms. Json::parse(v.dump()) converts from
  // nlohmann's type to the one the parser takes.
  ConnectorInput input(const std::string& kind, nlohmann::json config, std::optional<std::string> secret = {}) {
    nlohmann::json v = {{"kind", kind}, {"name", "  Zadania  "}, {"config", config}};
    if (secret) v["secret"] = *secret;
    auto in = connector_input_from_value(Json::parse(v.dump()));
    EXPECT_TRUE(in.ok());
    return *in;
  }
  // A REST configuration that sets no status and no test operation; the tests below rely on both
  // gaps. The body of "complete" is a single space, which the preview must treat as no body.
  nlohmann::json rest(const std::string& base = "https://tasks.example.com/api") {
    return {{"baseUrl", base},
            {"auth", {{"kind", "basic"}, {"username", "robot"}}},
            {"create", {{"method", "POST"}, {"path", "/tasks"}, {"body", R"({"t":"{{subject}}"})"}}},
            {"complete", {{"method", "POST"}, {"path", "/tasks/{{external_id}}/done"}, {"body", " "}}},
            {"externalIdPointer", "/id"}};
  }
  std::int64_t synced_marks() { return count("SELECT count(*) FROM sync_fields WHERE last IS NOT NULL"); }
  // Leaves exactly one row with a non-null last, so synced_marks() gives 1 until something resets
  // the marks and 0 afterwards.
  void mark_synced() {
    exec("DELETE FROM sync_fields; INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) "
         "VALUES (1, 't', 'k', 'ext', '[]', 0, 'd', '[]')");
  }

  // Declared before app_, which holds a plain pointer to it, so the shell is destroyed after the
  // App.
  QuietShell shell_;
  App app_;
};

TEST_F(ConnectorManage, AddStoresTheNormalisedRowAndResetsTheLinkMarks) {
  english();
  // Without a mark in place first, the later check for 0 would pass even if connector_add reset
  // nothing.
  mark_synced();
  auto view = connector_add(app_, *store_, input("rest", rest(), "pw-1234"));
  ASSERT_TRUE(view.ok()) << error_display(view.error());
  EXPECT_EQ((*view)["name"], "Zadania");
  EXPECT_EQ((*view)["enabled"], true);
  EXPECT_EQ((*view)["autoComplete"], false);
  EXPECT_EQ((*view)["hasSecret"], true);
  EXPECT_EQ((*view)["config"]["auth"]["kind"], "basic");
  // The input has no doneValues; the empty array shows that the stored configuration is filled in
  // with defaults.
  EXPECT_EQ((*view)["config"]["doneValues"], Json::array());
  EXPECT_EQ(synced_marks(), 0);
  // The secret belongs in the credential store and must not appear in the configuration column.
  EXPECT_EQ(one<std::string>("SELECT config FROM connectors").find("pw-1234"), std::string::npos);

  // This kind refuses automatic completion, so the flag is set on the parsed input to trigger the
  // refusal.
  auto z = input("zeltra", {{"baseUrl", "https://z.example"}});
  z.auto_complete = true;
  EXPECT_EQ(connector_add(app_, *store_, z).error().text(),
            "Zeltra nie obsługuje jeszcze oznaczania zadań jako wykonane: wyłącz automatyczne zamykanie");
  // Both the name and the configuration are unusable here; the name is the problem that gets
  // reported.
  auto blank = input("Rest", nlohmann::json::object());
  blank.name = "  ";
  EXPECT_EQ(connector_add(app_, *store_, blank).error().text(), "enter a connector name");
  auto foreign = input("rest", rest());
  // The fixture has accounts 1 and 2, so 99 refers to no row.
  foreign.account_id = 99;
  EXPECT_FALSE(connector_add(app_, *store_, foreign).ok());
  // The count is still one: none of the three refused inputs left a row behind.
  EXPECT_EQ(count("SELECT count(*) FROM connectors"), 1);
}

TEST_F(ConnectorManage, ANewConnectorNeverInheritsASecretLeftUnderItsId) {
  // A keychain entry that outlived its row (a delete that could not reach the keychain).
  ASSERT_TRUE(connector_secret_set(1, "old-secret-of-another-system").ok());
  auto view = connector_add(app_, *store_, input("rest", rest()));
  ASSERT_TRUE(view.ok());
  // The new row must really get id 1, the id the old secret was stored under, or the checks below
  // would prove nothing.
  EXPECT_EQ((*view)["id"], 1);
  EXPECT_EQ((*view)["hasSecret"], false);
  EXPECT_FALSE(*connector_secret_get(1));
}

// Each case updates the same row, so a base address is compared with the one saved by the case
// before it. A trailing slash is no move. The last case differs from the third only by port 8443,
// and that alone resets the marks. Reordering the cases changes what they test.
TEST_F(ConnectorManage, UpdateKeepsKindAndSecretAndResetsMarksOnlyWhenTheSystemMoves) {
  english();
  const auto id = (*connector_add(app_, *store_, input("rest", rest(), "pw-1234")))["id"].get<std::int64_t>();
  struct Case {
    std::string base;
    bool reset;
  } cases[] = {{"https://tasks.example.com/api", false}, {"https://tasks.example.com/api/", false},
               {"https://other.example.com/api", true}, {"https://other.example.com:8443/api", true}};
  for (const auto& c : cases) {
    // Set again in each round, because adding the connector or an earlier move has cleared the
    // mark.
    mark_synced();
    // The blank secret means "keep the stored one"; the check after the loop confirms that pw-1234
    // survived four updates.
    auto view = connector_update(app_, *store_, id, input("rest", rest(c.base), ""));
    ASSERT_TRUE(view.ok()) << error_display(view.error());
    EXPECT_EQ((*view)["hasSecret"], true);
    EXPECT_EQ(synced_marks(), c.reset ? 0 : 1) << c.base;
  }
  EXPECT_EQ(**connector_secret_get(id), "pw-1234");
  EXPECT_EQ(connector_update(app_, *store_, id, input("jira", nlohmann::json::object())).error().text(),
            "the connector type can't be changed");
  EXPECT_EQ(connector_update(app_, *store_, 77, input("rest", rest())).error().text(), "nie ma takiego łącznika");
}

// The link row is inserted by hand, so removal can be checked without sending anything to a
// server. A second removal of the same id is an error, not a silent success.
TEST_F(ConnectorManage, RemoveDeletesRowLinksAndSecret) {
  const auto id = (*connector_add(app_, *store_, input("rest", rest(), "pw-1234")))["id"].get<std::int64_t>();
  const auto ticket = add_ticket();
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (" + std::to_string(ticket) + ", " +
       std::to_string(id) + ", 'X')");
  auto r = connector_remove(app_, *store_, id);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_links"), 0);
  EXPECT_FALSE(*connector_secret_get(id));
  EXPECT_EQ(connector_remove(app_, *store_, id).error().text(), "nie ma takiego łącznika");
}

TEST_F(ConnectorManage, ListShowsDamagedConfigurationAsNull) {
  // Inserted with SQL to get text that is not JSON into the column. One damaged row must not make
  // the whole list fail, so the user can still see the connector.
  exec("INSERT INTO connectors (kind, name, config) VALUES ('rest', 'Zepsuty', 'not json')");
  auto list = connector_list(*store_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0]["config"].is_null());
  EXPECT_EQ((*list)[0]["hasSecret"], false);
}

// With no test operation the base address itself is requested, and the question is only whether
// the server answers and accepts the sign-in. A 404 therefore counts as success, while 401 and 503
// do not.
TEST_F(ConnectorManage, RestConnectionTestWithoutTestOperation) {
  english();
  struct Case {
    int status;
    bool ok;
    std::string message;
  } cases[] = {
      {404, true, "The server responds (code 404). For a more thorough test, set the “Test connection” operation."},
      {401, false, "The server responds but rejected the sign-in details (code 401)."},
      {503, false, "The server reported an error (code 503)."},
  };
  for (const auto& c : cases) {
    ConnectorStandIn s;
    // The base address ends in "/api", but the request goes to "/api/", so the route needs the
    // trailing slash.
    s.route("GET", "/api/", StandInReply::json(c.status, "{}"));
    // There is no saved id, so the secret typed into the form is the one used, as the
    // authorization header confirms.
    auto r = connector_test(std::nullopt, input("rest", rest(s.base_url() + "/api"), "typed-secret"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["ok"], c.ok);
    EXPECT_EQ((*r)["message"], c.message);
    EXPECT_EQ(s.requests().at(0).header("authorization"), "Basic " + base64_encode("robot:typed-secret"));
  }
  // A missing secret is reported as a message in the result, in the same place as the server's
  // answers.
  auto none = connector_test(std::nullopt, input("rest", rest()));
  EXPECT_EQ((*none)["message"], "No secret (token or password) in the keychain. Enter it in the connector settings and save.");
}

// Once an operation is configured, its status code decides: the 404 that passed in the previous
// test is a failure here. The input's secret is blank and an id is given, so the stored secret is
// sent.
TEST_F(ConnectorManage, RestConnectionTestWithItsOperationUsesTheStoredSecret) {
  english();
  ConnectorStandIn s;
  auto config = rest(s.base_url());
  config["test"] = {{"method", "GET"}, {"path", "/ping"}};
  const auto id = (*connector_add(app_, *store_, input("rest", config, "stored-pw")))["id"].get<std::int64_t>();
  s.route("GET", "/ping", StandInReply::json(404, "nope"));
  auto r = connector_test(id, input("rest", config, ""));
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["message"],
            "Connection test: the server responded with code 404. Not found (check the address and path). Response: nope");
  EXPECT_EQ(s.requests().at(0).header("authorization"), "Basic " + base64_encode("robot:stored-pw"));
  // Routing the same method and path again replaces the earlier reply.
  s.route("GET", "/ping", StandInReply::json(200, "{}"));
  EXPECT_EQ((*connector_test(id, input("rest", config, "")))["message"], "Connected (code 200).");
}

TEST_F(ConnectorManage, JiraConnectionTest) {
  JiraStandIn jira("anna@firma.example", "jira-token");
  const nlohmann::json config = {{"siteUrl", jira.base_url()}, {"email", "anna@firma.example"}, {"projectKey", "SUP"}};
  auto r = connector_test(std::nullopt, input("jira", config, "jira-token"));
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["message"], "Połączono jako Anna Testowa. Projekt: Wsparcie (SUP).");
  // Only the start of the message is compared, up to the status code.
  auto bad = connector_test(std::nullopt, input("jira", config, "wrong"));
  EXPECT_EQ((*bad)["ok"], false);
  EXPECT_TRUE((*bad)["message"].get<std::string>().starts_with("Sprawdzenie logowania do Jiry: serwer odpowiedział kodem 401."));
}

TEST_F(ConnectorManage, PreviewShowsBulletsAndNeverTheSecret) {
  english();
  auto config = rest();
  config["auth"] = {{"kind", "bearer"}};
  auto r = connector_dry_run(input("rest", config, "real-secret-value"), "create");
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  // The whole text is compared, which fixes the order of keys and headers as well as the values.
  // The subject is a built-in sample, since no ticket is passed in, and bullets take the place of
  // the token.
  EXPECT_EQ(r->dump(),
            R"({"method":"POST","url":"https://tasks.example.com/api/tasks","headers":[["Accept","application/json"],)"
            R"(["Content-Type","application/json"],["Authorization","Bearer ••••••"]],"body":"{\"t\":\"Awaria terminala płatniczego\"}"})");
  // No secret is supplied, yet the preview works and still shows the user name. The blank body
  // becomes null, and the Content-Type header is left out with it.
  auto basic = connector_dry_run(input("rest", rest()), "complete");
  EXPECT_EQ((*basic)["headers"].dump(),
            R"x([["Accept","application/json"],["Authorization","Basic •••••• (użytkownik: robot)"]])x");
  EXPECT_TRUE((*basic)["body"].is_null());
  EXPECT_EQ((*basic)["url"], "https://tasks.example.com/api/tasks/ABC-123/done");
  // Operation names are case-sensitive: "Create" is unknown although "create" works. "status" is a
  // known name, but rest() gives it no path, hence the different message.
  EXPECT_EQ(connector_dry_run(input("rest", rest()), "Create").error().text(), "Unknown operation.");
  EXPECT_EQ(connector_dry_run(input("rest", rest()), "status").error().text(), "This operation has no path set.");
  EXPECT_EQ(connector_dry_run(input("jira", rest()), "create").error().text(),
            "the request preview is only available for REST connectors");
}

}  // namespace
}  // namespace torvelle::connectors
