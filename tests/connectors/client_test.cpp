// The ticket's client and company, remembered outside ids, linking an existing task, and the
// word filters and orderings of the matching.
#include <gtest/gtest.h>

#include "connectors/client.h"
#include "ops_fixture.h"

namespace torvelle::connectors {
namespace {

// Company 2 carries a domain list that isn't JSON and client 3 has no company, so the tests can
// reach the fallbacks of the client lookup from these few rows.
class ConnectorClient : public test::OpsDb {
 protected:
  ConnectorClient() {
    exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'Firma A', '[\"a.example\"]', 0, "
         "0), (2, 'Firma B', 'not json', 0, 0);"
         "INSERT INTO clients (id, email, name, domain, company_id) VALUES (2, 'ola@b.example', 'Ola', 'B.example', 2), "
         "(3, 'solo@c.example', 'Solo', 'c.example', NULL);");
    connector_ = add_connector("zeltra", {{"baseUrl", "https://z.example//"}}, "pw", true, false, 1);
  }
  // Sets the ticket's own company apart from its client's, so the two can disagree; without a
  // company the column is NULL.
  std::int64_t ticket_for(std::int64_t client, std::optional<std::int64_t> company = std::nullopt) {
    const auto t = add_ticket();
    exec("UPDATE tickets SET client_id = " + std::to_string(client) +
         ", company_id = " + (company ? std::to_string(*company) : "NULL") + " WHERE id = " + std::to_string(t));
    return t;
  }
  // The store lock is held until f returns, so f should hand back plain values and nothing that
  // still leans on the connection.
  template <class F>
  auto with(F f) {
    auto g = store::store_lock(*store_);
    return f(g->conn());
  }
  std::int64_t connector_ = 0;
};

TEST_F(ConnectorClient, ClientInfoAndRememberedIds) {
  // The ticket's own company wins over the client's: client 2 belongs to company 2, yet company 1
  // is reported. The domains are that company's list followed by the client's own domain, in its
  // stored spelling.
  const auto own = ticket_for(2, 1);
  auto info = with([&](auto& c) { return ticket_client_info(c, own); });
  EXPECT_EQ(info->company_id, 1);
  EXPECT_EQ(info->company_name, "Firma A");
  EXPECT_EQ(info->domains, (std::vector<std::string>{"a.example", "B.example"}));
  // With no company on the ticket the client's is used. Its unreadable domain list counts as empty
  // and not as an error, which leaves just the client's domain.
  const auto via_client = ticket_for(2);
  info = with([&](auto& c) { return ticket_client_info(c, via_client); });
  EXPECT_EQ(info->company_id, 2);
  EXPECT_EQ(info->domains, std::vector<std::string>{"B.example"});
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(with([&](auto& c) { return ticket_client_info(c, 999); }).error().text(), "nie ma takiego zgłoszenia");

  exec("INSERT INTO connector_maps (connector_id, kind, local_id, external_id, parent, updated_at) VALUES "
       "(1, 'company', 2, 'abc', '', 0), (1, 'person', 2, '55', '', 0), (1, 'person', 3, '+7', '', 0), "
       "(1, 'contact', 3, '9', '07', 0), (1, 'contact', 2, '-4', '7', 0)");
  // The company row decides here. Its 'abc' is not a number, so the answer is empty, even though a
  // person row with 55 exists for client 2.
  EXPECT_FALSE(*with([&](auto& c) { return connector_map_lookup(c, connector_, *info); }));
  TicketClient solo;
  solo.client_id = 3;
  // Without a company the person row is read, and a leading plus sign is accepted in the number.
  EXPECT_EQ(*with([&](auto& c) { return connector_map_lookup(c, connector_, solo); }), 7);
  // The parent is compared as text, so a row stored under '07' doesn't answer for parent 7. The
  // next check shows that a negative contact id is a valid answer.
  EXPECT_FALSE(*with([&](auto& c) { return connector_map_contact(c, connector_, 3, 7); }));
  EXPECT_EQ(*with([&](auto& c) { return connector_map_contact(c, connector_, 2, 7); }), -4);
}

TEST_F(ConnectorClient, LinkingAnExistingTask) {
  i18n::set_ui_language(i18n::kEnglish);
  auto row = *with([&](auto& c) { return connector_get(c, connector_); });
  const auto solo = ticket_for(3);
  // The title is longer than the history line allows, so the line checked below keeps 120 of its
  // 300 characters. Customer 42 is what gets remembered for the client.
  const ZeltraOpenTask task{"T-1", std::string(300, 'n'), "AKT", 42, "", ""};
  // The base address comes with spaces and a doubled slash on purpose; the stored link must hold
  // it cleaned, with one slash at the end.
  ASSERT_TRUE(with([&](auto& c) { return link_existing_task(c, row, " https://z.example// ", solo, task, "user"); }).ok());
  auto link = *with([&](auto& c) { return ticket_link_get(c, solo, connector_); });
  EXPECT_EQ(link.url, "https://z.example/");
  EXPECT_EQ(link.status, "W toku");
  // Client 3 has no company, so the customer number is remembered under the person and not under a
  // company.
  EXPECT_EQ(count("SELECT count(*) FROM connector_maps WHERE kind = 'person' AND local_id = 3 AND external_id = '42'"), 1);
  EXPECT_EQ(one<std::string>("SELECT what FROM ticket_events ORDER BY id DESC LIMIT 1"),
            "Linked to the existing task T-1 in “Zadania”: " + std::string(120, 'n'));

  // One outside task belongs to at most one ticket per connector, so T-1 is refused for a second
  // ticket.
  const auto other = ticket_for(2, 1);
  EXPECT_EQ(with([&](auto& c) { return link_existing_task(c, row, "https://z.example", other, task, "user"); }).error().text(),
            "task T-1 is already linked to another ticket");
  ASSERT_TRUE(with([&](auto& c) {
                return link_existing_task(c, row, "https://z.example", other, ZeltraOpenTask{"T-2", "x", "WPR", 0, "", ""}, "user");
              }).ok());
  EXPECT_EQ(count("SELECT count(*) FROM connector_maps WHERE local_id = " + std::to_string(other)), 0);
  // T-3 is free, but the ticket already holds T-2 here: a ticket has at most one task in a
  // connector.
  EXPECT_EQ(with([&](auto& c) {
              return link_existing_task(c, row, "https://z.example", other, ZeltraOpenTask{"T-3", "x", "WPR", 0, "", ""}, "user");
            }).error().text(),
            "this ticket already has a task in this connector");
  const auto foreign = add_ticket("X", "open", 2, 2);
  EXPECT_EQ(with([&](auto& c) {
              return link_existing_task(c, row, "https://z.example", foreign, ZeltraOpenTask{"T-9", "x", "", 0, "", ""}, "user");
            }).error().text(),
            "this connector is assigned to a different mail account");
}

TEST(ConnectorMatch, WordFiltersAndOrderings) {
  // Length is counted in characters and not bytes: "ąę" takes four bytes and still falls as too
  // short, while the three letters of "ąęś" pass. "dla" is just as long, so it falls as a listed
  // word, and so does "krytyczny".
  EXPECT_EQ(match_word_keep({"dla", "przez", "krytyczny", "ab", "ąę", "ąęś", "drukarka"}),
            (std::vector<std::string>{"ąęś", "drukarka"}));
  // A code needs both letters and digits and at least four characters: "1234" has no letter,
  // "letters" no digit, and "a12" is one short.
  const std::vector<std::string> words = {"ab1234", "a1b2", "1234", "letters", "a12", "zamówienie55"};
  // The position lives with the caller and moves on with each call; an empty answer ends the loop.
  std::size_t pos = 0;
  std::vector<std::string> tokens;
  while (auto t = code_token_next(words, pos)) tokens.push_back(*t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"ab1234", "a1b2", "zamówienie55"}));

  // Best score first and the task without a score last, so c (75) leads, a and d (40 each) follow,
  // and b closes.
  std::vector<ScoredTask> tasks = {{{"a", "", "", 0, "", ""}, 40}, {{"b", "", "", 0, "", ""}, std::nullopt}, {{"c", "", "", 0, "", ""}, 75}, {{"d", "", "", 0, "", ""}, 40}};
  order_scored_tasks(tasks);
  EXPECT_EQ(tasks[0].task.number + tasks[1].task.number + tasks[2].task.number + tasks[3].task.number, "cadb");
  // Names compare without regard to case, so the three spellings of "alfa" tie and stay 2, 3, 4
  // ahead of "beta". The sum packs the order into digits: 2000 + 300 + 40 + 1.
  std::vector<CustomerRow> customers = {{1, "beta", ""}, {2, "Alfa", ""}, {3, "alfa", ""}, {4, "ALFA", ""}};
  order_customers(customers);
  EXPECT_EQ(customers[0].id * 1000 + customers[1].id * 100 + customers[2].id * 10 + customers[3].id, 2341);
  // At equal scores the lower ticket id goes first: 3 passes 7 although 7 was listed earlier.
  std::vector<MatchSuggestion> s = {{7, "x", 80}, {3, "y", 80}, {9, "z", 90}};
  order_match_suggestions(s);
  EXPECT_EQ(s[0].ticket_id * 100 + s[1].ticket_id * 10 + s[2].ticket_id, 937);
}

}  // namespace
}  // namespace torvelle::connectors
