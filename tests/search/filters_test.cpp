/*
 * Covers the two steps from a JSON filter to SQL: readers that accept the JSON or refuse it naming
 * the key at fault, and a writer that turns the accepted mail filter into a condition. Both are
 * driven by tables of JSON text and expected result. A last test checks, against a database, when
 * a mail snooze counts as existing.
 */
#include "search/filters.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/api_fixture.h"

namespace torvelle::search {
namespace {

// Malformed text throws here, so a typo in a table fails the test instead of passing as a refusal.
Json parse(std::string_view text) { return Json::parse(text); }

TEST(MailFilterSql, ConditionsInTheirFixedOrder) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Every condition starts with "1", so each part can be added with AND and an empty filter is
  // still valid SQL. Label 0 means any label and other values are clamped to 1 to 5, so 9 gives 5
  // and -3 gives 1. False flags and an empty category list add nothing. The end date is exclusive,
  // and the order of the parts does not follow the order of the keys.
  const std::vector<Case> cases = {
      {"{}", "1"},
      {R"({"unread": true})", "1 AND m.seen = 0"},
      {R"({"label": 0})", "1 AND m.label > 0"},
      {R"({"label": 9})", "1 AND m.label = 5"},
      {R"({"label": -3})", "1 AND m.label = 1"},
      {R"({"label": null, "dateFrom": null})", "1"},
      {R"({"categories": [7, 7, 2]})",
       "1 AND m.id IN (SELECT mc.message_id FROM message_categories mc WHERE mc.category_id IN (7, 7, 2))"},
      {R"({"categories": [], "flagged": false})", "1"},
      {R"({"categories": [3], "dateTo": 200, "dateFrom": -100, "vip": true, "attachments": true,
          "important": true, "label": 2, "unread": true, "flagged": true})",
       "1 AND m.flagged = 1 AND m.seen = 0 AND m.label = 2 AND m.importance > 0 AND m.has_attachments = 1 AND "
       "m.from_addr IN (SELECT lower(email) FROM clients WHERE vip = 1) AND m.date >= -100 AND m.date < 200 AND "
       "m.id IN (SELECT mc.message_id FROM message_categories mc WHERE mc.category_id IN (3))"},
  };
  for (const auto& c : cases) {
    auto f = mail_filter_from_json(parse(c.json));
    ASSERT_TRUE(f.ok()) << c.json << " " << f.error().text;
    EXPECT_EQ(mail_filter_sql(*f), c.want) << c.json;
  }
}

TEST(FilterReaders, RefusalsAndNullRules) {
  struct Case {
    const char* json;
    bool ok;
    const char* key;  // the key named by a refusal
  };
  // Null passes as absent for the ids, query, label and dateFrom, but not for scope, mail, flagged
  // or categories. Integers must be written as integers and fit in 64 signed bits: 1e3 is read as
  // a floating-point number and refused, and 18446744073709551615 is 2^64 - 1, too large. Unknown
  // keys are ignored.
  const std::vector<Case> cases = {
      {R"({"scope": "open", "unknown": [1, 2]})", true, ""},
      {R"({"accountId": 1})", false, "scope"},
      {R"({"scope": null})", false, "scope"},
      {R"({"scope": 3})", false, "scope"},
      {R"({"scope": "open", "accountId": null, "query": null, "companyId": null, "contactId": null})", true, ""},
      {R"({"scope": "open", "accountId": 2.5})", false, "accountId"},
      {R"({"scope": "open", "accountId": 18446744073709551615})", false, "accountId"},
      {R"({"scope": "open", "accountId": "1"})", false, "accountId"},
      {R"({"scope": "open", "query": 5})", false, "query"},
      {R"({"scope": "open", "mail": {}})", true, ""},
      {R"({"scope": "open", "mail": null})", false, "mail"},
      {R"({"scope": "open", "mail": []})", false, "mail"},
      {R"({"scope": "open", "mail": {"flagged": null}})", false, "flagged"},
      {R"({"scope": "open", "mail": {"label": null, "dateFrom": null}})", true, ""},
      {R"({"scope": "open", "mail": {"categories": null}})", false, "categories"},
      {R"({"scope": "open", "mail": {"categories": [1, "2"]}})", false, "categories"},
      {R"({"scope": "open", "mail": {"dateTo": 1e3}})", false, "dateTo"},
  };
  for (const auto& c : cases) {
    auto f = ticket_filter_from_json(parse(c.json));
    EXPECT_EQ(f.ok(), c.ok) << c.json;
    if (!f.ok()) {
      EXPECT_EQ(f.error().key, c.key) << c.json << " " << f.error().text;
    }
  }
  // Keys are case-sensitive, so "Scope" and "Unread" are unknown keys: scope stays "open" and the
  // mail condition stays empty.
  auto f = ticket_filter_from_json(parse(R"({"scope": "open", "Scope": "all", "mail": {"Unread": true}})"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->scope, "open");
  EXPECT_EQ(mail_filter_sql(f->mail), "1");
  EXPECT_FALSE(f->account_id);
}

class MailSnoozes : public test::ApiDb {};

TEST_F(MailSnoozes, OnlyASnoozeWithATimeCounts) {
  EXPECT_FALSE(*mail_snoozes_exist(conn()));
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, 'a@x', NULL)");
  EXPECT_FALSE(*mail_snoozes_exist(conn()));
  // The first row stays in the table, so it is this row's until value that changes the answer.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, 'b@x', 100)");
  EXPECT_TRUE(*mail_snoozes_exist(conn()));
}

}  // namespace
}  // namespace torvelle::search
