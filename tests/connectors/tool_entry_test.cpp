// The agent tools' entry points: the connector listing (its exact shape, what it never shows, a
// locked profile) and the send and refresh run with the caller's actor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connectors/tool_entry.h"
#include "ops_fixture.h"
#include "support/connector_standin.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::JiraStandIn;

class ConnectorToolEntry : public test::OpsDb {};

TEST_F(ConnectorToolEntry, ListingHoldsTheSixFieldsAndNeverTheSettingsOrSecret) {
  auto empty = connectors_list_json(*store_);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->dump(), R"({"connectors":[]})");

  add_connector("jira", {{"siteUrl", "https://firma.atlassian.example"}, {"email", "a@firma.example"},
                         {"projectKey", "SUP"}},
                "ATATT-jira-secret");
  // Damaged settings, another account, turned off, completing on close.
  exec("INSERT INTO connectors (kind, name, account_id, config, enabled, auto_complete) VALUES ('rest', 'Zadania', 2, "
       "'{\"baseUrl\": \"https://secret-host.example/', 0, 1), ('legacy', 'Stary', NULL, '{}', 1, 0)");

  auto list = connectors_list_json(*store_);
  ASSERT_TRUE(list.ok()) << error_display(list.error());
  // The whole text is compared, and dump() writes an object's keys in alphabetical order, so a
  // field added to the listing fails here. The broken config of row 2 and the kind legacy of row 3
  // don't stop either from being listed.
  EXPECT_EQ(list->dump(),
            R"({"connectors":[)"
            R"({"account_id":null,"auto_complete":false,"enabled":true,"id":1,"kind":"jira","name":"Jira firmy"},)"
            R"({"account_id":2,"auto_complete":true,"enabled":false,"id":2,"kind":"rest","name":"Zadania"},)"
            R"({"account_id":null,"auto_complete":false,"enabled":true,"id":3,"kind":"legacy","name":"Stary"}]})");
}

TEST_F(ConnectorToolEntry, LockedProfileIsRefusedInTheUiLanguage) {
  // Taking the connection out of the store is what makes the profile count as locked, so the
  // listing fails until store_put below returns it.
  auto conn = store::store_take(*store_);
  ASSERT_TRUE(conn);
  auto pl = connectors_list_json(*store_);
  ASSERT_FALSE(pl.ok());
  EXPECT_EQ(error_display(pl.error()), "profil jest zablokowany");
  english();
  auto en = connectors_list_json(*store_);
  ASSERT_FALSE(en.ok());
  EXPECT_EQ(error_display(en.error()), "profile is locked");
  store::store_put(*store_, std::move(*conn));
}

TEST_F(ConnectorToolEntry, SendAndRefreshRecordTheCallersActorAndAClosingRefreshKeepsConnector) {
  // The test server is set up with this e-mail and token, so the connector below is stored with
  // the same pair and with the server's address.
  JiraStandIn jira("anna@firma.example", "t0ken");
  const auto c = add_connector(
      "jira", {{"siteUrl", jira.base_url()}, {"email", "anna@firma.example"}, {"projectKey", "SUP"}}, "t0ken");
  const auto ticket = add_ticket("Drukarka");

  auto sent = run_send_ticket_to_connector(*store_, "mcp", ticket, c);
  ASSERT_TRUE(sent.ok()) << error_display(sent.error());
  EXPECT_EQ(sent->external_id, "SUP-1");
  // The newest event is the one with the highest id, and its actor is the text passed to the call.
  EXPECT_EQ(one<std::string>("SELECT actor FROM ticket_events ORDER BY id DESC LIMIT 1"), "mcp");

  // The first send linked the ticket to this connector, so a second one is refused and creates no
  // other task.
  auto again = run_send_ticket_to_connector(*store_, "mcp", ticket, c);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(error_display(again.error()), "to zgłoszenie jest już wysłane do tego systemu");

  jira.set_status("SUP-1", "Gotowe", "done");
  auto done = run_refresh_external_task(*store_, "assistant", ticket, c);
  ASSERT_TRUE(done.ok()) << error_display(done.error());
  EXPECT_TRUE(done->done);
  // The query has no WHERE and works because there is one ticket so far; the second is added
  // further down.
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets"), "closed");
  // The refresh ran as assistant, yet the newest event after the closing is recorded as connector.
  EXPECT_EQ(one<std::string>("SELECT actor FROM ticket_events ORDER BY id DESC LIMIT 1"), "connector");

  auto unlinked = run_refresh_external_task(*store_, "assistant", add_ticket("Inny"), c);
  ASSERT_FALSE(unlinked.ok());
  EXPECT_EQ(error_display(unlinked.error()), "to zgłoszenie nie jest połączone z tym systemem");
}

}  // namespace
}  // namespace torvelle::connectors
