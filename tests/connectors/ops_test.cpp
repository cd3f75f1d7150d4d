// Sending, refresh, completion and the background pass against REST and Jira stand-ins: the
// requests as they go out, the links and history lines written, the failures stored, and what is
// left unchanged when something fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "connectors/operations.h"
#include "lib/base64.h"
#include "ops_fixture.h"
#include "support/connector_standin.h"

namespace torvelle::connectors {
namespace {

using namespace std::chrono_literals;
using torvelle::test::ConnectorStandIn;
using torvelle::test::JiraStandIn;
using torvelle::test::StandInReply;

constexpr const char* kOpsToken = "rest-secret-token-42";

// Supplies configurations whose values are untidy on purpose, so each successful exchange also
// shows that they are tidied when used.
class ConnectorOps : public test::OpsDb {
 protected:
  // The base ends in a slash, the method is lower case, one pointer is dotted and the others use
  // slashes, and the done values vary in case and spacing. In the body, a placeholder inside
  // quotes becomes escaped text, while a bare one becomes a whole JSON value: {{client_name}}
  // gives "Jan Kowalski" with its quotes, and {{priority_local}} gives 2.
  nlohmann::json rest_config(const std::string& base) {
    return {{"baseUrl", base + "/api/"},
            {"auth", {{"kind", "bearer"}}},
            {"create",
             {{"method", "post"},
              {"path", "/tasks/{{subject}}"},
              {"body",
               R"({"subject":"{{subject}}","summary":"{{summary}}","priority":{{priority}},"name":"{{priority_name}}",)"
               R"("local":{{priority_local}},"category":"{{category}}","client":{{client_name}},"email":"{{client_email}}",)"
               R"("due":"{{due}}","date":"{{due_date}}","text":"{{text}}","ticket":{{ticket_id}},"ext":"{{external_id}}"})"}}},
            {"complete", {{"method", "POST"}, {"path", "/tasks/{{external_id}}/done"}}},
            {"status", {{"method", "GET"}, {"path", "/tasks/{{external_id}}"}}},
            {"externalIdPointer", "/id"},
            {"urlPointer", "links.web"},
            {"statusPointer", "/state"},
            {"doneValues", {"Closed", " done "}},
            {"priorityMap", {{"2", "High"}}}};
  }
  // Double slashes after the site and spaces around the email must both disappear, or the issue
  // link and the Basic header checked below would not match.
  nlohmann::json jira_config(const std::string& base) {
    return {{"siteUrl", base + "//"}, {"email", " anna@firma.example "}, {"projectKey", "SUP"}, {"issueType", "Task"}};
  }
};

TEST_F(ConnectorOps, RestSendFillsEveryPlaceholderAndStoresTheLink) {
  ConnectorStandIn s;
  // Holds characters that mean something in JSON, in a URL, or in both: quotes, a line break, a
  // slash, a question mark and a hash, plus Polish letters.
  const std::string subject = "Drukarka \"HP\"\nnie/działa?#1";
  const auto ticket = add_ticket(subject);
  const auto c = add_connector("rest", rest_config(s.base_url()), kOpsToken);
  // The subject must stay one path segment. A raw slash would split it and a raw question mark
  // would start a query, so they become %2F and %3F; "ł" becomes its two UTF-8 bytes, %C5%82.
  const std::string path = "/api/tasks/Drukarka%20%22HP%22%0Anie%2Fdzia%C5%82a%3F%231";
  s.route("POST", path, StandInReply::json(201, R"({"id":"T-7","links":{"web":"/web/T-7"}})"));

  auto link = create_external_task(*store_, ticket, c, "user", std::nullopt);
  // Checked first because the next assertion's failure message reads requests()[0], which needs at
  // least one request.
  ASSERT_EQ(s.request_count(), 1u);
  ASSERT_TRUE(link.ok()) << error_display(link.error()) << s.requests()[0].target;
  const auto req = s.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, path);
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kOpsToken);
  EXPECT_EQ(req.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["subject"], subject);
  // The ticket has priority 2. The priority map turns it into "High", the name is the interface's
  // own word for it, and the local value stays the plain number.
  EXPECT_EQ(body["priority"], "High");
  EXPECT_EQ(body["name"], "Wysoki");
  EXPECT_EQ(body["local"], 2);
  EXPECT_EQ(body["client"], "Jan Kowalski");
  EXPECT_EQ(body["email"], "jan@klient.example");
  EXPECT_EQ(body["due"], "2026-05-28T20:26:40Z");
  EXPECT_EQ(body["date"], "2026-05-28");
  // The stored message has a CRLF; the template receives a single line feed.
  EXPECT_EQ(body["text"], "Dzień dobry,\nnie działa.");
  EXPECT_EQ(body["ticket"], ticket);
  // The task does not exist yet when the body is built, so its ID is filled in as an empty string
  // instead of failing.
  EXPECT_EQ(body["ext"], "");
  // Looks at the raw bytes, since parsing would hide the difference: the slash and the Polish
  // letters are sent as they are, not as escapes.
  EXPECT_NE(req.body.find(R"("subject":"Drukarka \"HP\"\nnie/działa?#1")"), std::string::npos) << req.body;

  EXPECT_EQ(link->external_id, "T-7");
  // The reply gives a path starting with a slash, so it is resolved against the server's root and
  // "/api/" is not part of the result.
  EXPECT_EQ(link->url, s.base_url() + "/web/T-7");
  // The reply has nothing at /state, so the link gets the default status for a new task.
  EXPECT_EQ(link->status, "Utworzone");
  EXPECT_FALSE(link->done);
  EXPECT_EQ(link->last_checked, kNow);
  EXPECT_EQ(one<std::string>("SELECT what FROM ticket_events WHERE ticket_id = " + std::to_string(ticket) +
                             " ORDER BY id DESC LIMIT 1"),
            "Utworzono zadanie w „Zadania”: T-7");

  english();
  // The existing link is found before any request goes out, so the server still counts one and no
  // duplicate task is created.
  auto again = create_external_task(*store_, ticket, c, "user", std::nullopt);
  EXPECT_EQ(again.error().text(), "this ticket has already been sent to this system");
  EXPECT_EQ(s.request_count(), 1u);
}

// Covers replies that cannot be used, connectors that may not be used, and a local write that
// fails. In each case checked for links, the ticket ends up without one, so the user can send it
// again.
TEST_F(ConnectorOps, RestSendFailuresStoreNoLink) {
  english();
  ConnectorStandIn s;
  const auto c = add_connector("rest", rest_config(s.base_url()), kOpsToken);
  const auto cred = std::string(kOpsToken);
  struct Case {
    StandInReply reply;
    std::string expected;
  } cases[] = {
      {StandInReply::json(201, "<html>ok</html>"),
       "Utworzenie zadania: odpowiedź (kod 201) nie jest poprawnym JSON-em: <html>ok</html>"},
      {StandInReply::json(200, R"({"data":{"id":"x"}})"),
       "Utworzenie zadania: the response has no ID at the pointer “/id”. Response: {\"data\":{\"id\":\"x\"}}"},
      {StandInReply::json(401, "token " + cred + " rejected"),
       "Utworzenie zadania: the server responded with code 401. The sign-in details were rejected. Response: token *** rejected"},
      {StandInReply::json(500, ""), "Utworzenie zadania: the server responded with code 500. Response: (empty response)"},
  };
  for (const auto& cs : cases) {
    // A new ticket for each case keeps the link counts apart; the shared subject "A" keeps the
    // request path the same.
    const auto ticket = add_ticket("A");
    s.route("POST", "/api/tasks/A", cs.reply);
    auto r = create_external_task(*store_, ticket, c, "user", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), cs.expected);
    EXPECT_EQ(count("SELECT count(*) FROM ticket_links WHERE ticket_id = " + std::to_string(ticket)), 0);
  }
  // This connector is both turned off and tied to account 2, and being turned off is what gets
  // reported. The next one is enabled, so only the account mismatch is left.
  const auto off = add_connector("rest", rest_config(s.base_url()), kOpsToken, false, false, 2);
  EXPECT_EQ(create_external_task(*store_, add_ticket(), off, "user", std::nullopt).error().text(),
            "this connector is turned off");
  const auto other = add_connector("rest", rest_config(s.base_url()), kOpsToken, true, false, 2);
  EXPECT_EQ(create_external_task(*store_, add_ticket(), other, "user", std::nullopt).error().text(),
            "this connector is assigned to a different mail account");
  const auto no_secret = add_connector("rest", rest_config(s.base_url()));
  EXPECT_EQ(create_external_task(*store_, add_ticket(), no_secret, "user", std::nullopt).error().text(),
            "No secret (token or password) in the keychain. Enter it in the connector settings and save.");

  // The history line cannot be written: the link goes with it, so a later send is not refused.
  const auto ticket = add_ticket("A");
  s.route("POST", "/api/tasks/A", StandInReply::json(201, R"({"id":"T-9"})"));
  // Makes each insert into the history fail. The server has already answered 201 by then, so this
  // tests the local step that follows a successful request.
  exec("CREATE TRIGGER no_events BEFORE INSERT ON ticket_events BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_FALSE(create_external_task(*store_, ticket, c, "user", std::nullopt).ok());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_links WHERE ticket_id = " + std::to_string(ticket)), 0);
  exec("DROP TRIGGER no_events");
  // Succeeds only because the failed attempt left no link; with one in place the send would be
  // refused as already done.
  EXPECT_TRUE(create_external_task(*store_, ticket, c, "user", std::nullopt).ok());
}

// A 307 asks the client to repeat the POST with its body at the new address. Following it would
// carry ticket data to another server, so the redirect is reported as a failure and the second
// server must see no request at all.
TEST_F(ConnectorOps, RedirectOffTheServerKeepsTheSecretAtHome) {
  english();
  ConnectorStandIn s;
  ConnectorStandIn other;
  const auto c = add_connector("rest", rest_config(s.base_url()), kOpsToken);
  StandInReply away = StandInReply::json(307, "");
  away.headers = {{"Location", other.base_url() + "/steal"}};
  s.route("POST", "/api/tasks/A", away);
  auto r = create_external_task(*store_, add_ticket("A"), c, "user", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("code 307. The server redirected"), std::string::npos) << r.error().text();
  EXPECT_EQ(other.request_count(), 0u);
}

// Sending to Jira takes two requests: one creates the issue, the other reads its status, which
// gives the link "To Do". The subject's runs of spaces and its tab collapse to single spaces,
// because the issue summary has to be one line.
TEST_F(ConnectorOps, JiraSendCreatesTheIssueAndReadsItsStatus) {
  JiraStandIn jira("anna@firma.example", "jira-token-xyz");
  const auto ticket = add_ticket("  Brak   dostępu\tdo VPN ");
  const auto c = add_connector("jira", jira_config(jira.base_url()), "jira-token-xyz");
  auto link = create_external_task(*store_, ticket, c, "user", std::nullopt);
  ASSERT_TRUE(link.ok()) << error_display(link.error());
  EXPECT_EQ(link->external_id, "SUP-1");
  EXPECT_EQ(link->url, jira.base_url() + "/browse/SUP-1");
  EXPECT_EQ(link->status, "To Do");
  const auto reqs = jira.server().requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), "Basic " + base64_encode("anna@firma.example:jira-token-xyz"));
  // Compared as text, so the order of keys matters; they come out in alphabetical order. Each line
  // of the description is its own paragraph, which is why the two-line message takes two. Priority
  // 2 becomes "High" here without any map in the configuration.
  const std::string expected =
      R"({"fields":{"description":{"content":[{"content":[{"text":"Zgłoszenie z Torvelle #)" + std::to_string(ticket) +
      R"(","type":"text"}],"type":"paragraph"},{"content":[{"text":"Klient: Jan Kowalski <jan@klient.example>","type":"text"}],"type":"paragraph"},)"
      R"({"content":[{"text":"Priorytet: Wysoki","type":"text"}],"type":"paragraph"},{"content":[{"text":"Kategoria: Awaria","type":"text"}],"type":"paragraph"},)"
      R"({"content":[{"text":"Termin: 2026-05-28T20:26:40Z","type":"text"}],"type":"paragraph"},{"content":[{"text":"Streszczenie: Krótko","type":"text"}],"type":"paragraph"},)"
      R"({"content":[{"text":"Ostatnia wiadomość klienta:","type":"text"}],"type":"paragraph"},{"content":[{"text":"Dzień dobry,","type":"text"}],"type":"paragraph"},)"
      R"({"content":[{"text":"nie działa.","type":"text"}],"type":"paragraph"}],"type":"doc","version":1},"issuetype":{"name":"Task"},)"
      R"("priority":{"name":"High"},"project":{"key":"SUP"},"summary":"Brak dostępu do VPN"}})";
  EXPECT_EQ(reqs[0].body, expected);
  EXPECT_EQ(reqs[1].target, "/rest/api/3/issue/SUP-1?fields=status");
}

TEST_F(ConnectorOps, JiraRefusalIsReportedWithItsExcerpt) {
  english();
  JiraStandIn jira("anna@firma.example", "jira-token-xyz");
  auto config = jira_config(jira.base_url());
  config["priorityMap"] = {{"2", "Urgent"}};
  const auto c = add_connector("jira", config, "jira-token-xyz");
  auto r = create_external_task(*store_, add_ticket(), c, "user", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "Utworzenie zadania w Jirze: the server responded with code 400. Response: {\"errorMessages\":[],\"errors\":{"
            "\"priority\":\"Specify the Priority (name) in the string format\"}}");
  const auto bad_token = add_connector("jira", jira_config(jira.base_url()), "wrong-token");
  auto denied = create_external_task(*store_, add_ticket(), bad_token, "user", std::nullopt);
  EXPECT_NE(denied.error().text().find("code 401. The sign-in details were rejected."), std::string::npos);
  // Covers both attempts: neither the bad priority nor the wrong token created an issue.
  EXPECT_EQ(jira.issue_count(), 0u);
}

// Follows one link through a reply without a status, an open status, a done status and a reopened
// one. Each step builds on what the one before it stored, so the order matters.
TEST_F(ConnectorOps, RestRefreshStoresFailuresAndClosesOnDone) {
  english();
  ConnectorStandIn s;
  const auto c = add_connector("rest", rest_config(s.base_url()), kOpsToken);
  const auto ticket = add_ticket();
  // The ID contains a space, so the routes below use T%201.
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, status) VALUES (" + std::to_string(ticket) +
       ", " + std::to_string(c) + ", 'T 1', 'Utworzone')");
  s.route("GET", "/api/tasks/T%201", StandInReply::json(200, R"({"other":1})"));
  auto missing = refresh_linked_task(*store_, "user", ticket, c);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "Pobranie statusu: the response has no status at the pointer “/state”. Response: {\"other\":1}");
  // The failure is kept on the link word for word, while the last known status stays as it was.
  EXPECT_EQ(one<std::string>("SELECT last_error FROM ticket_links"), missing.error().text());
  EXPECT_EQ(one<std::string>("SELECT status FROM ticket_links"), "Utworzone");

  s.route("GET", "/api/tasks/T%201", StandInReply::json(200, R"({"state":"in work"})"));
  auto open = refresh_linked_task(*store_, "user", ticket, c);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->status, "in work");
  // A successful refresh clears the error stored by the failed one. "in work" is not among the
  // done values, so the ticket stays open.
  EXPECT_FALSE(open->last_error);
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets"), "open");

  exec("UPDATE accounts SET on_close = 'delete', delete_mode = 'permanent'");
  // "DONE" matches the configured " done " because case and outer spaces are ignored.
  s.route("GET", "/api/tasks/T%201", StandInReply::json(200, R"({"state":"DONE"})"));
  auto done = refresh_linked_task(*store_, "user", ticket, c);
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->done);
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets"), "closed");
  // Mail is not deleted for good because an outside system said "done".
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 0);
  // The refresh was started as "user", but the closing is recorded under "connector", since the
  // outside system's status caused it.
  EXPECT_EQ(one<std::string>("SELECT actor || ': ' || what FROM ticket_events ORDER BY id DESC LIMIT 1"),
            "connector: Task T 1 in “Zadania” is done: ticket closed");

  // Read again as not done: the link stays done.
  s.route("GET", "/api/tasks/T%201", StandInReply::json(200, R"({"state":"reopened"})"));
  auto again = refresh_linked_task(*store_, "user", ticket, c);
  EXPECT_TRUE(again->done);
  // The status text still follows the server even though the done flag does not go back.
  EXPECT_EQ(again->status, "reopened");
}

// The counterpart of the permanent deletion case above: moving mail can be undone, so closing
// through a refresh does queue the account's job.
TEST_F(ConnectorOps, RefreshClosingQueuesTheAccountsCloseJob) {
  JiraStandIn jira("anna@firma.example", "t0ken");
  const auto c = add_connector("jira", jira_config(jira.base_url()), "t0ken");
  const auto ticket = add_ticket();
  auto link = create_external_task(*store_, ticket, c, "user", std::nullopt);
  ASSERT_TRUE(link.ok());
  exec("UPDATE accounts SET on_close = 'move'");
  // The status name is free text in any language; the category "done" is what closes the ticket.
  jira.set_status("SUP-1", "Gotowe", "done");
  auto done = refresh_linked_task(*store_, "user", ticket, c);
  ASSERT_TRUE(done.ok()) << error_display(done.error());
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets"), "closed");
  EXPECT_EQ(one<std::string>("SELECT action FROM close_jobs"), "move");
}

TEST_F(ConnectorOps, JiraCompletionTakesTheDoneTransitionOrRecordsOneFailure) {
  english();
  JiraStandIn jira("anna@firma.example", "t0ken");
  const auto c = add_connector("jira", jira_config(jira.base_url()), "t0ken");
  const auto ticket = add_ticket();
  ASSERT_TRUE(create_external_task(*store_, ticket, c, "user", std::nullopt).ok());
  // Counted after the send, which writes a history line of its own.
  const auto events_before = count("SELECT count(*) FROM ticket_events");

  // The only transition leads to a status outside the "done" category, so completion has nothing
  // it can use.
  jira.set_transitions({{"21", "In Progress", "indeterminate"}});
  for (int i = 0; i < 3; ++i) {
    auto failed = complete_linked_task(*store_, "user", ticket, c);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(),
              "Jira has no transition from the current status “To Do” to a status in the “Done” category. Close the "
              "issue in Jira manually.");
  }
  // The same failure three times is one history line.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), events_before + 1);

  // The usable transition is second in the list, which shows that the choice goes by category and
  // not by position or name.
  jira.set_transitions({{"11", "To Do", "new"}, {"31", "Zrobione", "done"}});
  auto done = complete_linked_task(*store_, "user", ticket, c);
  ASSERT_TRUE(done.ok()) << error_display(done.error());
  EXPECT_TRUE(done->done);
  EXPECT_EQ(done->status, "Zrobione");
  EXPECT_EQ(jira.status_name("SUP-1"), "Zrobione");
  EXPECT_EQ(one<std::string>("SELECT what FROM ticket_events ORDER BY id DESC LIMIT 1"),
            "Oznaczono zadanie SUP-1 w „Jira firmy” jako wykonane");
  // Completing the outside task does not close the ticket; only the other direction, a refresh
  // that finds the task done, does that.
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets"), "open");
  const auto requests = jira.server().request_count();
  // The link is already done, so the call succeeds without contacting Jira and the request count
  // stays the same.
  EXPECT_TRUE(complete_linked_task(*store_, "user", ticket, c).ok());
  EXPECT_EQ(jira.server().request_count(), requests);
}

// The server holds its reply, which keeps the first refresh in progress while the second is tried.
// The same call succeeds once the first has ended, so the pair is released again.
TEST_F(ConnectorOps, SecondOperationOnThePairIsBusy) {
  english();
  ConnectorStandIn s;
  const auto c = add_connector("rest", rest_config(s.base_url()), kOpsToken);
  const auto ticket = add_ticket();
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (" + std::to_string(ticket) + ", " +
       std::to_string(c) + ", 'T')");
  StandInReply held = StandInReply::json(200, R"({"state":"x"})");
  held.hold = true;
  s.route("GET", "/api/tasks/T", held);
  // Once the server has seen the request, the first refresh is certain to be under way; the loop
  // below waits for that instead of guessing a delay.
  std::thread first([&] { (void)refresh_linked_task(*store_, "user", ticket, c); });
  while (s.request_count() == 0) std::this_thread::sleep_for(5ms);
  // EXPECT and not ASSERT, because returning here would destroy a thread that has not been joined,
  // and that ends the whole test program.
  EXPECT_EQ(refresh_linked_task(*store_, "user", ticket, c).error().text(),
            "another operation is running on this task, try again in a moment");
  // Must come before join, since the first refresh is still waiting for the held reply.
  s.release();
  first.join();
  EXPECT_TRUE(refresh_linked_task(*store_, "user", ticket, c).ok());
}

TEST_F(ConnectorOps, PassTakesTwentyFivePerSelectionAndWaitsTenMinutes) {
  ConnectorStandIn s;
  // The last argument turns on automatic completion, which the closed ticket below depends on.
  const auto c = add_connector("rest", rest_config(s.base_url()), kOpsToken, true, true);
  for (int i = 0; i < 30; ++i) {
    const auto t = add_ticket("T", "open");
    exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (" + std::to_string(t) + ", " +
         std::to_string(c) + ", 'E" + std::to_string(t) + "')");
    // "open" is not a done value, so these links stay unfinished and come up again in later
    // passes.
    s.route("GET", "/api/tasks/E" + std::to_string(t), StandInReply::json(200, R"({"state":"open"})"));
  }
  const auto closed = add_ticket("C", "closed");
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (" + std::to_string(closed) + ", " +
       std::to_string(c) + ", 'X')");
  s.route("POST", "/api/tasks/X/done", StandInReply::json(200, R"({"state":"Closed"})"));

  EXPECT_TRUE(connector_pass_run(*store_, std::nullopt));
  // 25 of the 30 open links are refreshed, and the closed ticket's task is completed: 25 + 1 = 26.
  // The completion has its own allowance and does not use up a refresh.
  EXPECT_EQ(s.request_count(), 26u);
  EXPECT_EQ(count("SELECT done FROM ticket_links WHERE external_id = 'X'"), 1);
  EXPECT_TRUE(connector_pass_run(*store_, std::nullopt));
  // The remaining 5 links are refreshed, giving 26 + 5 = 31. The first 25 were checked too
  // recently, and X is already done.
  EXPECT_EQ(s.request_count(), 31u);
  // Nothing is due, so the pass reports that it did no work.
  EXPECT_FALSE(connector_pass_run(*store_, std::nullopt));
  // Time moves only when the test advances it. Exactly kRecheckSeconds is enough to make the links
  // due again, and the next pass takes 25 of them: 31 + 25 = 56.
  clock_.advance(std::chrono::seconds(kRecheckSeconds));
  EXPECT_TRUE(connector_pass_run(*store_, std::nullopt));
  EXPECT_EQ(s.request_count(), 56u);
  // A pass for one ticket never refreshes.
  s.clear_requests();
  clock_.advance(std::chrono::seconds(kRecheckSeconds));
  // The new ticket has no link of its own, and the many links of other tickets that are due again
  // must be left alone.
  EXPECT_FALSE(connector_pass_run(*store_, add_ticket()));
  EXPECT_EQ(s.request_count(), 0u);
}

}  // namespace
}  // namespace torvelle::connectors
