// The outside-task tools through the dispatcher, on a real profile store and the REST, Jira and
// Zeltra stand-ins on 127.0.0.1: the answer shapes, the refusals that come before any outside
// request (their logs stay empty), the actor of the recorded events, the announcement only after
// a successful change, and one operation per (ticket, connector) pair at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "connectors/records.h"
#include "lib/json.h"
#include "mcp/tools_fixture.h"
#include "platform/credential_store.h"
#include "support/connector_standin.h"
#include "support/zeltra_standin.h"

namespace torvelle::mcp::tools {
namespace {

using torvelle::test::ConnectorStandIn;
using torvelle::test::JiraStandIn;
using torvelle::test::StandInReply;
using torvelle::test::ZeltraStandIn;
using torvelle::test::ZeltraTaskModel;

// Stored as the secret by rest() and looked for in the list_connectors answer. One constant serves
// both, so that search can't pass merely because the two texts have drifted apart.
constexpr const char* kToken = "rest-tajny-token";
constexpr const char* kZeltraPassword = "zeltra-haslo";

// Each test gets an empty profile with one account, a credential store in memory and three outside
// systems of its own. The connector makers return row ids, and link() puts a ticket into a linked
// state without any request, so a test can count requests from zero.
class TaskTools : public test::ToolDb {
 protected:
  TaskTools() {
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    basic_account();
    z_.add_employee(7, "anna.nowak", "Nowak", "Anna");
    z_.add_customer(203, "Klient SA");
  }
  // The credential store is global to the process, so the earlier one has to come back, or the
  // next test would start with this test's secrets.
  ~TaskTools() override { platform::set_credential_store(std::move(previous_)); }

  // Writes the row directly, with no account and auto_complete off, then stores the secret under
  // the new row's id. The config goes in as it is, so a test can choose settings freely. In a
  // fresh profile the first connector gets id 1, which the exact answers below rely on.
  std::int64_t connector(const std::string& kind, const std::string& name, const Json& config,
                         const std::string& secret, bool enabled = true) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(g.ok());
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO connectors (kind, name, account_id, config, enabled, auto_complete) "
                               "VALUES (?1, ?2, NULL, ?3, ?4, 0)",
                               kind, name, config.dump(), enabled ? 1 : 0)
                    .ok());
    // Must be read under the same lock as the INSERT: it belongs to the connection, and another
    // insert in between would give a different id.
    const auto id = g->conn().last_insert_rowid();
    // The profile lock is given up first, so it isn't held while the credential store is being
    // written.
    g->unlock();
    EXPECT_TRUE(connectors::connector_secret_set(id, secret).ok());
    return id;
  }
  // The base URL ends in a slash and the paths begin with one; the joined address has a single
  // slash, as the routes "/api/tasks..." in the tests expect. Only the state "Closed" counts as
  // done: a reply of {"state":"Open"} leaves the link open, {"state":"Closed"} finishes it.
  std::int64_t rest(bool enabled = true) {
    return connector("rest", "Zadania",
                     {{"baseUrl", rest_.base_url() + "/api/"},
                      {"auth", {{"kind", "bearer"}}},
                      {"create", {{"method", "POST"}, {"path", "/tasks"}, {"body", R"({"t":"{{subject}}"})"}}},
                      {"complete", {{"method", "POST"}, {"path", "/tasks/{{external_id}}/done"}}},
                      {"status", {{"method", "GET"}, {"path", "/tasks/{{external_id}}"}}},
                      {"externalIdPointer", "/id"},
                      {"statusPointer", "/state"},
                      {"doneValues", {"Closed"}}},
                     kToken, enabled);
  }
  // The e-mail and token repeat those jira_ was built with, and the key SUP gives the issue name
  // SUP-1 expected later. There is no list of done values here, unlike in rest().
  std::int64_t jira() {
    return connector("jira", "Jira firmy",
                     {{"siteUrl", jira_.base_url()}, {"email", "anna@firma.example"}, {"projectKey", "SUP"},
                      {"issueType", "Task"}},
                     "t0ken");
  }
  // The user name, password and employee number have to agree with z_ and with the employee added
  // in the constructor.
  std::int64_t zeltra() {
    return connector("zeltra", "Zeltra", {{"baseUrl", z_.base_url()}, {"username", "anna.nowak"}, {"employeeId", 7}},
                     kZeltraPassword);
  }
  // Adds a task for customer 203 and employee 7 and returns its number, the text used as
  // external_id. An empty start means the task hasn't been started, which goes with the status
  // WPR; a test that begins with AKT passes a start as well.
  std::string zeltra_task(const std::string& status, const std::string& title = "Zadanie",
                          const std::string& started = "") {
    ZeltraTaskModel t;
    t.status = status;
    t.customer = 203;
    t.employee = 7;
    t.title = title;
    t.entered = "2026-05-20 10:00:00";
    t.started = started;
    return z_.add_task(t);
  }
  // The message id is built from the ticket's id, so two tickets in one test never share a
  // message. The subject goes on both the ticket and its message.
  std::int64_t ticket(std::string_view subject = "Drukarka nie drukuje", std::string_view status = "open") {
    const auto id = add_ticket(status, 3, subject);
    add_message(id, 1, now(), "<m" + std::to_string(id) + "@klient.example>", subject);
    return id;
  }
  // Makes the link without calling the outside system, so the request log stays empty. The texts
  // are put straight into the SQL and must not contain a single quote.
  void link(std::int64_t t, std::int64_t c, const std::string& external, const std::string& status, bool done) {
    exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done, last_checked, "
         "last_error) VALUES (" + std::to_string(t) + ", " + std::to_string(c) + ", '" + external + "', NULL, '" +
         status + "', " + (done ? "1" : "0") + ", NULL, NULL)");
  }
  // Takes the event with the highest id, so it has to be called right after the action under test.
  // The actor comes first, as in "mcp: ...", which lets one comparison check who acted and what
  // was recorded. With no value to read it gives "(none)", which shows up in the failed
  // comparison.
  std::string last_event(std::int64_t t) {
    auto g = store::store_lock(store_);
    auto v = store::query_one<std::string>(
        g->conn(), "SELECT actor || ': ' || what FROM ticket_events WHERE ticket_id = ?1 ORDER BY id DESC LIMIT 1", t);
    return v.ok() ? *v : std::string("(none)");
  }
  // The ids are written last and replace any of the same name in more. That argument is taken by
  // value, so the caller's object is left alone.
  Json args(std::int64_t t, std::int64_t c, Json more = Json::object()) {
    more["ticket_id"] = t;
    more["connector_id"] = c;
    return more;
  }

  std::unique_ptr<platform::CredentialStore> previous_;
  ConnectorStandIn rest_;
  JiraStandIn jira_{"anna@firma.example", "t0ken"};
  ZeltraStandIn z_{"anna.nowak", kZeltraPassword};
};

TEST_F(TaskTools, ConnectorListShowsNoSettingsOrSecretAndAnnouncesNothing) {
  EXPECT_EQ(json_compact(ok("list_connectors")), R"({"connectors":[]})");
  rest();
  // The config is JSON cut off inside a string. The list must still include this connector, so one
  // broken row can't hide the others, and none of the broken text may come out.
  exec("INSERT INTO connectors (kind, name, account_id, config, enabled, auto_complete) VALUES ('jira', 'Zepsuty', 1, "
       "'{\"siteUrl\": \"https://tajny-host.example', 0, 1)");
  const std::string listed = json_compact(ok("list_connectors"));
  // Comparing the whole text also proves that no further member, such as config, has slipped in.
  EXPECT_EQ(listed, R"({"connectors":[)"
                    R"({"account_id":null,"auto_complete":false,"enabled":true,"id":1,"kind":"rest","name":"Zadania"},)"
                    R"({"account_id":1,"auto_complete":true,"enabled":false,"id":2,"kind":"jira","name":"Zepsuty"}]})");
  EXPECT_EQ(listed.find(kToken), std::string::npos);
  EXPECT_EQ(host_.mail_changed_calls, 0);
}

TEST_F(TaskTools, SendGivesTheSendShapeAndRefusesZeltraOffAndTwice) {
  // The reply holds just an id, read through externalIdPointer "/id". With no state in it, the
  // link's status is the tool's own word "Utworzone" and not something the system said.
  rest_.route("POST", "/api/tasks", StandInReply::json(201, R"({"id":"T-7"})"));
  const auto c = rest();
  const auto t = ticket();
  const Json sent = ok("send_ticket_to_connector", args(t, c));
  // last_checked can be compared for equality because the fixture's clock doesn't run on between
  // the call and now().
  EXPECT_EQ(json_compact(sent),
            R"({"link":{"connector_id":1,"connector_kind":"rest","connector_name":"Zadania","done":false,)"
            R"("external_id":"T-7","last_checked":)" + std::to_string(now()) +
                R"(,"last_error":null,"status":"Utworzone","ticket_id":)" + std::to_string(t) +
                R"(,"url":null},"sent":true})");
  EXPECT_EQ(last_event(t), "mcp: Utworzono zadanie w „Zadania”: T-7");
  EXPECT_EQ(host_.mail_changed_calls, 1);

  EXPECT_EQ(failed("send_ticket_to_connector", args(t, c)), "this ticket has already been sent to this system");
  // A second connector, to which this ticket has no link, so the refusal can only come from the
  // enabled flag and not from an earlier send.
  const auto off = rest(false);
  EXPECT_EQ(failed("send_ticket_to_connector", args(t, off)), "this connector is turned off");
  const auto z = zeltra();
  EXPECT_EQ(failed("send_ticket_to_connector", args(t, z)),
            "Zadanie w Zeltra zakłada się z okna wysyłki: wybierz klienta, kontakt i typ zadania.");
  EXPECT_EQ(failed("send_ticket_to_connector", args(t, 99)), "nie ma takiego łącznika");
  EXPECT_EQ(failed("send_ticket_to_connector", Json{{"ticket_id", t}}), "connector_id is required");
  // The one request is the first send. The six refusals after it reached neither system and
  // announced nothing, so the counter below also stays at 1.
  EXPECT_EQ(rest_.request_count(), 1u);
  EXPECT_TRUE(z_.requests().empty());
  EXPECT_EQ(host_.mail_changed_calls, 1);
}

TEST_F(TaskTools, ZeltraOnlyToolsRefuseOtherKindsAndNoTicketReachesNoSystem) {
  const auto r = rest();
  const auto j = jira();
  const auto t = ticket();
  // With an open link in place, start_external_task can't be refused for want of a link: what is
  // left is the connector's kind.
  link(t, r, "T-1", "Utworzone", false);
  EXPECT_EQ(failed("list_external_tasks", args(t, j)),
            "The connector “Jira firmy” (type jira) doesn't support this operation: listing existing tasks. Only "
            "Zeltra supports it.");
  EXPECT_EQ(failed("start_external_task", args(t, r)),
            "The connector “Zadania” (type rest) doesn't support this operation: starting a task. Only Zeltra "
            "supports it.");
  EXPECT_EQ(failed("link_external_task", args(t, r, {{"task", "12"}})),
            "The connector “Zadania” (type rest) doesn't support this operation: linking to an existing task. Only "
            "Zeltra supports it.");
  // Ticket 99 doesn't exist while the connector does, so the ticket is what gets refused.
  for (const char* tool : {"list_external_tasks", "start_external_task", "complete_external_task",
                           "refresh_external_task", "link_external_task"}) {
    // Only link_external_task needs a task. It is supplied there so that the missing ticket, and
    // not a missing argument, is reported.
    const Json task = std::string_view(tool) == "link_external_task" ? Json{{"task", "1"}} : Json::object();
    EXPECT_EQ(failed(tool, args(99, r, task)), "no ticket with id 99") << tool;
    // For link_external_task the task is missing here too, and the answer still names ticket_id:
    // that one is checked first.
    EXPECT_EQ(failed(tool, Json{{"connector_id", r}}), "ticket_id is required") << tool;
  }
  // The same connector was refused for its kind when a task was given. Without one the missing
  // argument is reported instead, so arguments are read before the kind is looked at.
  EXPECT_EQ(failed("link_external_task", args(t, r)), "task is required");
  // One character over the limit of 20. REST takes no work time at all, yet the length is what is
  // reported, again because arguments are checked first.
  EXPECT_EQ(failed("complete_external_task", args(t, r, {{"work_time", std::string(21, '1')}})),
            "work_time is longer than 20 characters");
  EXPECT_EQ(rest_.request_count(), 0u);
  EXPECT_EQ(jira_.server().request_count(), 0u);
  EXPECT_EQ(host_.mail_changed_calls, 0);
}

TEST_F(TaskTools, RestCompletionTakesNoValuesAndADoneLinkSendsNothing) {
  rest_.route("POST", "/api/tasks/T-1/done", StandInReply::json(200, "{}"));
  const auto c = rest();
  const auto t = ticket();
  link(t, c, "T-1", "Utworzone", false);
  // An empty comment still counts as given: what matters is that the member is present, not what
  // it holds.
  EXPECT_EQ(failed("complete_external_task", args(t, c, {{"comment", ""}})),
            "The connector “Zadania” (type rest) doesn't take dates, work time or a comment when completing: call it "
            "without them.");
  EXPECT_EQ(rest_.request_count(), 0u);

  // A second host on the same profile with another actor and its own counter, so the event and the
  // announcement can be told apart from those of host_.
  test::RecordingToolHost assistant(store_, ToolLevel::Organize, "assistant");
  const Json done = tool_dispatch(assistant, *tool_find("complete_external_task"), args(t, c)).value();
  EXPECT_EQ(done.at("already_done"), false);
  EXPECT_EQ(done.at("completed"), true);
  EXPECT_EQ(done.at("note"), "The ticket in Torvelle stays open; close it with update_ticket only if the user wants that.");
  EXPECT_FALSE(done.contains("values"));
  EXPECT_EQ(done.at("link").at("state"), "done");
  // Once the link is done, completing is no longer offered and only a refresh remains.
  EXPECT_EQ(done.at("link").at("actions"), Json::array({"refresh_external_task"}));
  EXPECT_EQ(rest_.request_count(), 1u);
  // rfind with position 0 matches only at the start, so this checks the actor and leaves the
  // wording free.
  EXPECT_EQ(last_event(t).rfind("assistant: ", 0), 0u) << last_event(t);
  EXPECT_EQ(assistant.mail_changed_calls, 1);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'open' AND id = " + std::to_string(t)), 1);

  // Done already: the values are not looked at and nothing is sent.
  const Json again = ok("complete_external_task", args(t, c, {{"comment", "x"}}));
  // REST refused a comment above, but here it passes, because the done link is noticed before the
  // values are examined. The request count below stays at 1.
  EXPECT_EQ(again.at("already_done"), true);
  EXPECT_FALSE(again.contains("note"));
  EXPECT_FALSE(again.contains("values"));
  EXPECT_EQ(rest_.request_count(), 1u);
}

TEST_F(TaskTools, RefreshOfADoneJiraIssueClosesTheOpenTicketAsConnector) {
  const auto c = jira();
  const auto t = ticket();
  EXPECT_EQ(ok("send_ticket_to_connector", args(t, c)).at("link").at("external_id"), "SUP-1");
  // Changed only in the outside system; Torvelle still holds the open link until the refresh reads
  // it.
  jira_.set_status("SUP-1", "Gotowe", "done");
  // An outside system's "done" never deletes mail for good, whatever the account's close does.
  exec("UPDATE accounts SET on_close = 'delete', delete_mode = 'permanent'");
  const Json r = ok("refresh_external_task", args(t, c));
  EXPECT_EQ(r.at("link").at("state"), "done");
  EXPECT_EQ(r.at("link").at("status"), "Gotowe");
  EXPECT_EQ(r.at("link").at("actions"), Json::array({"refresh_external_task"}));
  EXPECT_EQ(r.at("link").at("connector"), "Jira firmy");
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'closed' AND id = " + std::to_string(t)), 1);
  // The account is set to delete on closing, so a job here would mean that the refresh had
  // followed that setting.
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 0);
  EXPECT_EQ(last_event(t), "connector: Task SUP-1 in “Jira firmy” is done: ticket closed");
  // One announcement for the send and one for the refresh.
  EXPECT_EQ(host_.mail_changed_calls, 2);
}

TEST_F(TaskTools, ZeltraCandidatesAreCutAtThirtyAndUnscoredForAClosedTicket) {
  const auto c = zeltra();
  for (int i = 0; i < 45; ++i) zeltra_task("WPR", "Zadanie " + std::to_string(i));
  const auto t = ticket();
  const Json listed = ok("list_external_tasks", args(t, c));
  // 45 tasks are cut to 30, total still says 45, and omitted gives the difference, 15, so a caller
  // can tell that the list is partial.
  EXPECT_EQ(listed.at("tasks").size(), 30u);
  EXPECT_EQ(listed.at("total"), 45);
  EXPECT_EQ(listed.at("omitted"), 15);
  const Json first = listed.at("tasks").at(0);
  for (const char* key : {"customer", "entered", "match_reasons", "match_score", "status", "task", "title"})
    EXPECT_TRUE(first.contains(key)) << key;
  // The code WPR and customer number 203 come out as readable names.
  EXPECT_EQ(first.at("status"), "Wprowadzone");
  EXPECT_EQ(first.at("customer"), "Klient SA");

  // A closed ticket whose subject matches one task well still gets no scores.
  const std::string match = zeltra_task("WPR", "Serwer pocztowy SRV2024 awaria");
  // The same four words in another order and letter case. The task has to rise above 45 others, so
  // the match can't depend on the exact phrase.
  const auto open = ticket("Awaria SRV2024 serwer pocztowy");
  const Json scored = ok("list_external_tasks", args(open, c));
  EXPECT_EQ(scored.at("tasks").at(0).at("task"), match);
  EXPECT_TRUE(scored.at("tasks").at(0).at("match_score").is_number_integer());
  EXPECT_FALSE(scored.at("tasks").at(0).at("match_reasons").empty());
  const auto closed = ticket("Awaria SRV2024 serwer pocztowy", "closed");
  const Json unscored = ok("list_external_tasks", args(closed, c));
  // The closed ticket still gets the list, now 45 + 1 tasks. Its score is null and not 0, which
  // would read as a poor match.
  EXPECT_EQ(unscored.at("total"), 46);
  for (const auto& task : unscored.at("tasks")) {
    EXPECT_TRUE(task.at("match_score").is_null());
    EXPECT_TRUE(task.at("match_reasons").empty());
  }
  EXPECT_EQ(host_.mail_changed_calls, 0);
}

TEST_F(TaskTools, ZeltraLinkStartAndFinish) {
  const auto c = zeltra();
  const std::string number = zeltra_task("WPR", "Drukarka");
  const auto t = ticket();
  // The spaces around the number are trimmed: the stored external_id below is the bare number,
  // which later lookups compare with.
  const Json linked = ok("link_external_task", args(t, c, {{"task", "  " + number + " "}}));
  EXPECT_EQ(linked.at("linked"), true);
  EXPECT_EQ(linked.at("link").at("external_id"), number);
  EXPECT_EQ(linked.at("link").at("state"), "open");
  EXPECT_EQ(linked.at("link").at("actions"),
            Json::array({"start_external_task", "complete_external_task", "refresh_external_task"}));
  EXPECT_EQ(last_event(t).rfind("mcp: ", 0), 0u) << last_event(t);
  const auto other = ticket("Inny temat");
  // The task belongs to the first ticket, so a second link to it is refused and one outside task
  // can't drive two tickets.
  EXPECT_EQ(failed("link_external_task", args(other, c, {{"task", number}})),
            "task " + number + " is already linked to another ticket");

  const Json started = ok("start_external_task", args(t, c));
  EXPECT_EQ(started.at("started"), true);
  EXPECT_EQ(started.at("link").at("state"), "started");
  EXPECT_EQ(started.at("link").at("status"), "W toku");
  EXPECT_EQ(started.at("link").at("actions"), Json::array({"complete_external_task", "refresh_external_task"}));
  EXPECT_EQ(z_.task(number).status, "AKT");

  // A finish before the start is refused before any request.
  z_.clear_requests();
  // Times without seconds are accepted and read as :00, as the refusal's text shows.
  EXPECT_EQ(failed("complete_external_task",
                   args(t, c, {{"started", "2026-05-28 12:00"}, {"finished", "2026-05-28 11:00"}})),
            "The finish date (2026-05-28 11:00:00) is earlier than the start date (2026-05-28 12:00:00).");
  EXPECT_TRUE(z_.requests().empty());

  // Nothing given: start from the task, finish from Zeltra's clock, work time from its working hours.
  const Json done = ok("complete_external_task", args(t, c));
  EXPECT_EQ(done.at("already_done"), false);
  // The task was made without a start, so 09:00 was set when it was started. From 09:00 to 16:00
  // gives 07:00:00.
  EXPECT_EQ(json_compact(done.at("values")),
            R"({"comment":"","finished":"2026-05-28 16:00:00","started":"2026-05-28 09:00:00","work_time":"07:00:00"})");
  EXPECT_EQ(done.at("link").at("state"), "done");
  EXPECT_EQ(z_.count("php/get_current_timestamp.php"), 1u);
  EXPECT_EQ(z_.task(number).status, "ZAK");
  EXPECT_EQ(z_.task(number).fields.at("czas_wyk"), "07:00:00");
  // Finishing the outside task leaves the ticket open, unlike a refresh that finds a Jira issue
  // done.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE status = 'open' AND id = " + std::to_string(t)), 1);

  // A done link is never started again and sends nothing.
  z_.clear_requests();
  EXPECT_EQ(failed("start_external_task", args(t, c)),
            "Zadanie " + number + " jest już zakończone; zakończonego zadania nie zmienia się z Torvelle.");
  EXPECT_TRUE(z_.requests().empty());
}

TEST_F(TaskTools, ZeltraWorkTimeInMinutesIsSentAsAClockText) {
  const auto c = zeltra();
  const std::string number = zeltra_task("AKT", "Drukarka", "2026-05-28 08:00:00");
  const auto t = ticket();
  link(t, c, number, "W toku", false);
  // "90" is taken as minutes: 90 = 1 h 30 min, sent as 01:30:00. The comment loses its outer
  // spaces before it is sent and recorded.
  const Json done = ok("complete_external_task",
                       args(t, c, {{"started", "2026-05-28 08:00"}, {"finished", "2026-05-28 09:30"},
                                   {"work_time", "90"}, {"comment", " poprawione "}}));
  EXPECT_EQ(done.at("values").at("work_time"), "01:30:00");
  EXPECT_EQ(z_.task(number).fields.at("czas_wyk"), "01:30:00");
  EXPECT_EQ(z_.task(number).fields.at("komentarz"), "poprawione");
  // From 08:00 to 09:30 is also 90 minutes, so the value alone wouldn't show where it came from.
  // The absence of this request proves that the given work time was used.
  EXPECT_EQ(z_.count("php/get_date_range_to_work_hours.php"), 0u);
  EXPECT_EQ(last_event(t), "mcp: Finished task " + number + " in “Zeltra” (work time 01:30:00), comment: “poprawione”");
}

TEST_F(TaskTools, ASecondCallOnABusyPairSendsNothingAndThePairIsFreeAfterwards) {
  StandInReply held = StandInReply::json(200, R"({"state":"Open"})");
  held.hold = true;
  rest_.route("GET", "/api/tasks/T-1", held);
  const auto c = rest();
  const auto t = ticket();
  link(t, c, "T-1", "Utworzone", false);

  test::RecordingToolHost first_host(store_);
  // Starts as an error, so that ok() at the end can be true only if the thread stored a real
  // answer.
  ToolResult first = ToolError{};
  std::thread first_call([&] { first = tool_dispatch(first_host, *tool_find("refresh_external_task"), args(t, c)); });
  // Waits up to 500 x 5 ms = 2.5 s for the request to arrive. Only then is the pair surely taken;
  // calling earlier could let the second call win.
  for (int i = 0; i < 500 && rest_.request_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rest_.request_count(), 1u);
  // A different tool on the same ticket and connector is refused as well, so the pair is shared
  // between the tools and not kept per tool.
  EXPECT_EQ(failed("complete_external_task", args(t, c)),
            "another operation is running on this task, try again in a moment");
  EXPECT_EQ(rest_.request_count(), 1u);
  EXPECT_EQ(host_.mail_changed_calls, 0);
  // Has to come before join(), since the first call is waiting for this reply. The result may be
  // read only after the join, when the thread no longer writes to it.
  rest_.release();
  first_call.join();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first_host.mail_changed_calls, 1);

  // Replaces the held route, so the next refresh gets an immediate reply and shows that the pair
  // was freed.
  rest_.route("GET", "/api/tasks/T-1", StandInReply::json(200, R"({"state":"Closed"})"));
  EXPECT_EQ(ok("refresh_external_task", args(t, c)).at("link").at("state"), "done");
}

TEST_F(TaskTools, AStoppedCallEndsItsExchangeAndFreesThePair) {
  StandInReply held = StandInReply::json(200, R"({"state":"Open"})");
  held.hold = true;
  rest_.route("GET", "/api/tasks/T-1", held);
  const auto c = rest();
  const auto t = ticket();
  link(t, c, "T-1", "Utworzone", false);

  test::RecordingToolHost stopped_host(store_);
  // Starts as a success, the reverse of the test above, so that a failure can come only from the
  // stopped call.
  ToolResult stopped = Json(nullptr);
  std::thread call([&] { stopped = tool_dispatch(stopped_host, *tool_find("refresh_external_task"), args(t, c)); });
  for (int i = 0; i < 500 && rest_.request_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rest_.request_count(), 1u);
  // The stop is requested while the reply is still held, so the call has to give up in the middle
  // of its exchange.
  stopped_host.stop.request_stop();
  call.join();  // with the stand-in still holding its reply
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(stopped_host.mail_changed_calls, 0);

  // The first reply is still held, so this call can get through only if stopping freed the pair by
  // itself.
  rest_.route("GET", "/api/tasks/T-1", StandInReply::json(200, R"({"state":"Open"})"));
  EXPECT_EQ(ok("refresh_external_task", args(t, c)).at("link").at("status"), "Open");
  // Let go only after the second call has succeeded, so the held reply played no part in freeing
  // the pair.
  rest_.release();
}

}  // namespace
}  // namespace torvelle::mcp::tools
