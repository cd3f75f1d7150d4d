// The account-rules and mail-rule tools through the dispatcher on a profile database: what each
// call stores, that a refused call writes nothing (no rule, no category, no deadline), the
// category names of rules, and the rule order. The run of a rule against a mail server is in
// apply_rule_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "mcp/tools/rule_tools.h"
#include "mcp/tools_fixture.h"
#include "tickets/reply_clock.h"

namespace torvelle::mcp::tools {
namespace {

// Each test starts with account 1 from basic_account(), sends tool calls by name through ok() or
// failed(), and then reads the tables with SQL. ok() hands back the result as JSON and failed()
// the error text. The counts and rule_row() show what really reached the database, apart from what
// a tool reports.
class RuleTools : public test::ToolDb {
 protected:
  void SetUp() override { basic_account(); }
  std::int64_t categories() { return count("SELECT count(*) FROM mail_categories"); }
  std::int64_t rules() { return count("SELECT count(*) FROM rules"); }
  // Flattens a rule and its category ids into one string, so a single comparison before and after
  // a refused call covers both tables. A rule without categories ends in null, since group_concat
  // over no rows is NULL. Columns not selected here, such as position, take no part in the
  // comparison.
  std::string rule_row(std::int64_t id) {
    auto g = store::store_lock(store_);
    auto text = store::query_one<std::string>(
        g->conn(),
        "SELECT json_array(field, pattern, priority, move_to, sources, create_ticket, "
        "(SELECT group_concat(category_id) FROM rule_categories WHERE rule_id = ?1)) FROM rules WHERE id = ?1",
        id);
    return text.ok() ? *text : "missing";
  }
  // Works on a copy because account_id has to be added to the caller's arguments. Returns 0 when
  // the result is no object, so that nothing is indexed in a failed answer.
  std::int64_t add(const Json& args) {
    Json full = args;
    full["account_id"] = 1;
    const Json r = ok("add_rule", full);
    return r.is_object() ? r["rule"]["id"].get<std::int64_t>() : 0;
  }
};

TEST_F(RuleTools, AccountRulesReadBrokenJsonAsEmptyAndWriteOnlyWhatIsGiven) {
  // Written by SQL because the row needs text that is not JSON in both columns. The unreadable
  // values must come back as an empty array and an empty object, with the instructions of the same
  // row still readable.
  exec("UPDATE accounts SET categories = '[', sla = 'nie json', instructions = 'Pilne od razu' WHERE id = 1");
  Json view = ok("get_account_rules", {{"account_id", 1}});
  EXPECT_EQ(view["categories"], Json::array());
  EXPECT_EQ(view["response_minutes_by_priority"], Json::object());
  EXPECT_EQ(view["instructions"], "Pilne od razu");
  EXPECT_TRUE(view["reply_deadlines"].contains("work_hours"));
  EXPECT_EQ(view["rules"], Json::array());
  EXPECT_EQ(failed("get_account_rules"), "account_id is required");
  EXPECT_EQ(failed("get_account_rules", {{"account_id", 9}}), "no account with id 9");

  // Moves the time forward so that an sla_at equal to now() can only come from the call below.
  clock_.advance(std::chrono::seconds(60));
  view = ok("set_account_rules", {{"account_id", 1},
                                  {"sla", {{"2", 120}, {"1", 60}}},
                                  {"categories", {" Faktury ", "Faktury"}}});
  EXPECT_EQ(view["response_minutes_by_priority"], Json::parse(R"({"1":60,"2":120})"));
  // Names are trimmed but duplicates stay: " Faktury " and "Faktury" give two equal entries.
  EXPECT_EQ(view["categories"], Json::parse(R"(["Faktury","Faktury"])"));
  // The call gave no instructions, so the stored text must survive it.
  EXPECT_EQ(view["instructions"], "Pilne od razu");
  // Compares the stored text itself: compact, with key 1 before key 2 although the call named 2
  // first.
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE sla = '{\"1\":60,\"2\":120}' AND sla_at = " +
                  std::to_string(now())),
            1);

  // null leaves the deadlines and their time alone.
  clock_.advance(std::chrono::seconds(60));
  // The empty string is a value and clears the instructions, unlike a missing key. sla_at must
  // still hold the time of the first call, now 60 seconds back.
  ok("set_account_rules", {{"account_id", 1}, {"sla", nullptr}, {"instructions", ""}});
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE instructions = '' AND sla_at = " + std::to_string(now() - 60)), 1);
}

// A company's own response times win over those of the account, and a company without any falls
// back to the account. The two open tickets differ only in their company, so each step shows which
// of the two sources applied.
TEST_F(RuleTools, NewResponseTimesOfTheAccountOrACompanyMoveTheDeadlinesOfOpenTickets) {
  const std::int64_t company = ok("create_company", {{"name", "Acme"}})["company"]["id"];
  const std::int64_t plain = add_ticket("open", 3, "Bez firmy");
  const std::int64_t of_company = add_ticket("open", 3, "Acme pyta");
  const std::int64_t closed = add_ticket("closed", 3, "Zamknięte");
  exec("UPDATE tickets SET company_id = " + std::to_string(company) + " WHERE id = " + std::to_string(of_company));
  for (const std::int64_t t : {plain, of_company, closed}) {
    // The message gives the ticket something to reply to, ten minutes ago. It is added past the
    // tools, so the reply clock is computed by hand here. The lock ends with each pass of the
    // loop, before the next message is added.
    add_message(t, 1, now() - 600);
    auto g = store::store_lock(store_);
    ASSERT_TRUE(tickets::recompute_reply_clock(g->conn(), t).ok());
  }
  // The seconds allowed for a reply, as list_tickets shows them (null: none is due).
  auto allowed = [&](std::int64_t id) -> Json {
    // Scope "all" is needed to get the closed ticket too. An id not in the list gives "missing",
    // which keeps it apart from a listed ticket with no deadline.
    const Json listed = ok("list_tickets", {{"scope", "all"}});
    for (const auto& t : listed["tickets"])
      if (t["id"] == id) return t["reply_deadline"].is_null() ? Json(nullptr) : t["reply_deadline"]["total"];
    return "missing";
  };
  ASSERT_TRUE(allowed(plain).is_number());
  // If the starting value were already seven hours, the first step would prove nothing.
  ASSERT_NE(allowed(plain), 7 * 3600);
  // The order matters, as each step builds on the one before. Minutes become seconds: 420 * 60 =
  // 25200 = 7 * 3600 for both tickets, then 90 * 60 = 5400 for the company's ticket alone. The
  // account's change to 300 minutes leaves that ticket at 5400, until null drops the company's
  // times and it takes the account's 5 * 3600.
  const struct {
    std::string_view tool;
    Json args;
    Json plain;
    Json of_company;
  } steps[] = {
      {"set_account_rules", {{"account_id", 1}, {"sla", {{"3", 420}}}}, 7 * 3600, 7 * 3600},
      {"update_company", {{"company_id", company}, {"sla", {{"3", 90}}}}, 7 * 3600, 90 * 60},
      {"set_account_rules", {{"account_id", 1}, {"sla", {{"3", 300}}}}, 5 * 3600, 90 * 60},
      {"update_company", {{"company_id", company}, {"sla", nullptr}}, 5 * 3600, 5 * 3600},
  };
  for (const auto& step : steps) {
    ok(step.tool, step.args);
    EXPECT_EQ(allowed(plain), step.plain) << step.tool << " " << step.args.dump();
    EXPECT_EQ(allowed(of_company), step.of_company) << step.tool << " " << step.args.dump();
    EXPECT_EQ(allowed(closed), nullptr);
  }
}

TEST_F(RuleTools, RefusedAccountRulesWriteNothing) {
  const std::string sla_text = R"(sla keys must be "0".."5" and values whole minutes between 1 and 525600)";
  // The values sit just outside the limits: key "6" after "5", 0 before 1, and 525601 after
  // 525600, which is 365 * 24 * 60 minutes. Key "10" begins with an allowed digit but is still
  // refused. The last case joins a valid sla with a category name of 61 characters, so storing the
  // good half before checking the other would show up in the row.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"sla", {{"6", 60}}}}, sla_text},
      {{{"sla", {{"10", 60}}}}, sla_text},
      {{{"sla", {{"1", 0}}}}, sla_text},
      {{{"sla", {{"1", 525601}}}}, sla_text},
      {{{"sla", {{"1", 1.5}}}}, sla_text},
      {{{"sla", {{"1", "60"}}}}, sla_text},
      {{{"sla", Json::array({60})}}, "sla must be an object"},
      {{{"sla", "60"}}, "sla must be an object"},
      {{{"instructions", std::string(20001, 'a')}}, "instructions is longer than 20000 characters"},
      {{{"sla", {{"1", 60}}}, {"categories", {std::string(61, 'k')}}},
       "categories must contain non-empty strings of at most 60 characters"},
  };
  // Includes sla_at, so a refused call that only touched the time would be noticed as well.
  auto account_row = [&] {
    auto g = store::store_lock(store_);
    return store::query_one<std::string>(g->conn(),
                                         "SELECT json_array(instructions, categories, sla, sla_at) FROM accounts")
        .value_or("");
  };
  const std::string before = account_row();
  for (const auto& c : cases) {
    Json args = c.args;
    args["account_id"] = 1;
    EXPECT_EQ(failed("set_account_rules", args), c.error) << args.dump();
  }
  EXPECT_EQ(account_row(), before);
  // The host must not be told of a change when nothing was written.
  EXPECT_EQ(host_.mail_changed_calls, 0);

  // Read before the lock: the missing id wins over the locked profile; set reads it after.
  store::store_take(store_);
  EXPECT_EQ(failed("get_account_rules"), "account_id is required");
  EXPECT_EQ(failed("set_account_rules"), "profile is locked");
}

TEST_F(RuleTools, AddRuleChecksAndCreatesItsCategoriesWithTheRuleOnly) {
  // One category exists from the start, with its lower-case form in name_key, the form that names
  // are matched by.
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (7, 'Pilne', 'pilne', '$kzr.pilne')");
  // A list rule needs no pattern.
  const Json list = ok("add_rule", {{"account_id", 1}, {"field", "list"}, {"create_ticket", true}});
  EXPECT_EQ(list["rule"]["pattern"], "");
  EXPECT_EQ(list["rule"]["source_folder_ids"], Json::array());
  EXPECT_FALSE(list.contains("created_categories"));

  // The cases with "Nowa" are valid in their category but fail on the pattern, so they would
  // reveal a category created too early. A pattern of blanks counts as none, and create_ticket
  // false is no action. An empty source_folder_ids is refused here, while update_rule takes it as
  // the inbox.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"field", "from"}, {"priority", 2}, {"set_categories", "Nowa"}},
       "the rule needs a pattern"},
      {{{"field", "from"}, {"pattern", "   "}, {"priority", 2}, {"set_categories", {"Nowa"}}},
       "the rule needs a pattern"},
      {{{"field", "From"}, {"pattern", "a@b.pl"}, {"priority", 2}},
       "field must be one of from, domain, subject, to, name, list"},
      {{{"pattern", "a@b.pl"}, {"priority", 2}}, "field is required"},
      {{{"field", "from"}, {"pattern", "a@b.pl"}, {"priority", 6}}, "priority must be between 0 and 5"},
      {{{"field", "from"}, {"pattern", "a@b.pl"}, {"priority", 2}, {"source_folder_ids", Json::array()}},
       "source_folder_ids must be an array of 1..500 ids"},
      {{{"field", "from"}, {"pattern", "a@b.pl"}, {"create_ticket", false}},
       "give priority, move_to_folder_id, create_ticket or set_categories"},
      {{{"field", "from"}, {"pattern", "a@b.pl"}, {"move_to_folder_id", 99}}, "a rule can only use folders of the same account"},
      {{{"field", "from"}, {"pattern", "a@b.pl"}, {"set_categories", {std::string(41, 'x')}}},
       "set_categories must contain non-empty strings of at most 40 characters"},
  };
  for (const auto& c : refused) {
    Json args = c.args;
    args["account_id"] = 1;
    EXPECT_EQ(failed("add_rule", args), c.error) << args.dump();
  }
  // The one rule is the list rule from above and the one category is the inserted Pilne.
  EXPECT_EQ(rules(), 1);
  EXPECT_EQ(categories(), 1);

  // An existing category named in other letter case is linked, not created; a new one is
  // reported.
  const Json r = ok("add_rule", {{"account_id", 1},
                                 {"field", "domain"},
                                 {"pattern", "Klient.PL"},
                                 {"set_categories", {"PILNE", "Oferty", "oferty"}}});
  // PILNE finds the existing row by its lower-case key. Oferty is created, and oferty then means
  // that same category, so three names give two links and one new row. The answer shows the stored
  // spelling, sorted.
  EXPECT_EQ(r["created_categories"], Json::parse(R"(["Oferty"])"));
  EXPECT_EQ(r["rule"]["set_categories"], Json::parse(R"(["Oferty","Pilne"])"));
  // The domain pattern is stored in lower case.
  EXPECT_EQ(r["rule"]["pattern"], "klient.pl");
  EXPECT_EQ(categories(), 2);
  // A single name may be given as a plain string. With nothing created, the key is absent rather
  // than an empty array.
  EXPECT_FALSE(ok("add_rule", {{"account_id", 1}, {"field", "to"}, {"pattern", "x"}, {"set_categories", "oferty"}})
                   .contains("created_categories"));
}

TEST_F(RuleTools, UpdateRuleMergesCategoriesAndRefusesWithoutChangingTheRule) {
  const std::int64_t only_priority = add({{"field", "from"}, {"pattern", "a@b.pl"}, {"priority", 2}});
  const std::string before = rule_row(only_priority);
  // Priority is this rule's only action, so clearing it would leave a rule that does nothing. The
  // check therefore has to look at the merged rule, not just at the fields given.
  EXPECT_EQ(failed("update_rule", {{"rule_id", only_priority}, {"priority", nullptr}}),
            "a rule must set a priority, move mail, create a ticket, flag, or assign a label or mail category");
  EXPECT_EQ(rule_row(only_priority), before);

  // Types are not converted: "2" is no priority, "5" no folder id and 1 not true.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"priority", 6}}, "priority must be 0..5 or null"},
      {{{"priority", 2.5}}, "priority must be an integer or null"},
      {{{"priority", "2"}}, "priority must be an integer or null"},
      {{{"move_to_folder_id", "5"}}, "move_to_folder_id must be an integer or null"},
      {{{"field", "From"}}, "field must be one of from, domain, subject, to, name, list"},
      {{{"create_ticket", 1}}, "create_ticket must be true or false"},
  };
  for (const auto& c : refused) {
    Json args = c.args;
    args["rule_id"] = only_priority;
    EXPECT_EQ(failed("update_rule", args), c.error) << args.dump();
  }
  EXPECT_EQ(failed("update_rule", {{"rule_id", 99}, {"priority", 1}}), "no rule with id 99");
  EXPECT_EQ(failed("update_rule", Json::object()), "rule_id is required");
  EXPECT_EQ(rule_row(only_priority), before);

  // An empty source list is the inbox; a source folder given replaces it.
  Json r = ok("update_rule", {{"rule_id", only_priority}, {"source_folder_ids", {5}}});
  EXPECT_EQ(r["rule"]["source_folder_ids"], Json::parse("[5]"));
  r = ok("update_rule", {{"rule_id", only_priority}, {"source_folder_ids", Json::array()}});
  EXPECT_EQ(r["rule"]["source_folder_ids"], Json::array());
  EXPECT_EQ(r["updated"], true);

  // Categories: the current names, plus the added, minus the removed; a name in both ends
  // removed; a name added in other letter case than a current one is that one category.
  const std::int64_t id = add({{"field", "subject"}, {"pattern", "faktura"}, {"set_categories", {"Oferty", "Pilne"}}});
  // Oferty and Pilne plus Nowe, pilne and Zwrot make four categories, as pilne is already there.
  // Taking away zwrot leaves three.
  r = ok("update_rule", {{"rule_id", id}, {"add_categories", {"Nowe", "pilne", "Zwrot"}},
                         {"remove_categories", {"zwrot"}}});
  EXPECT_EQ(r["rule"]["set_categories"], Json::parse(R"(["Nowe","Oferty","Pilne"])"));
  EXPECT_EQ(r["created_categories"], Json::parse(R"(["Nowe"])"));
  // Only pilne is counted. Zwrot was added and removed in one call, so no row may be left for it.
  EXPECT_EQ(count("SELECT count(*) FROM mail_categories WHERE name_key IN ('zwrot', 'pilne')"), 1);
  // set replaces the current list; an empty set empties it.
  r = ok("update_rule", {{"rule_id", id}, {"set_categories", {"Oferty"}}, {"add_categories", "Beta"}});
  // The set list replaces the current names first and the added ones join it, so Beta is kept
  // beside Oferty while Nowe and Pilne go.
  EXPECT_EQ(r["rule"]["set_categories"], Json::parse(R"(["Beta","Oferty"])"));
  // create_ticket comes along because the categories were the rule's only action; without it the
  // empty list would be refused like the cleared priority above.
  r = ok("update_rule", {{"rule_id", id}, {"set_categories", Json::array()}, {"create_ticket", true}});
  EXPECT_EQ(r["rule"]["set_categories"], Json::array());

  // 51 names after the merge: refused, and none of them created.
  const std::int64_t made = categories();
  // Fifty new names fill the rule exactly to its limit, which is still accepted. One more then
  // makes 51.
  Json many = Json::array();
  for (int i = 0; i < 50; ++i) many.push_back("Kat " + std::to_string(i));
  ok("update_rule", {{"rule_id", id}, {"set_categories", many}});
  EXPECT_EQ(categories(), made + 50);
  const std::string full = rule_row(id);
  EXPECT_EQ(failed("update_rule", {{"rule_id", id}, {"add_categories", "Jedna za dużo"}}),
            "a rule can assign at most 50 mail categories");
  EXPECT_EQ(categories(), made + 50);
  EXPECT_EQ(rule_row(id), full);
}

TEST_F(RuleTools, ACategoryCreatedForARefusedSaveIsRolledBack) {
  const std::int64_t id = add({{"field", "from"}, {"pattern", "a@b.pl"}, {"priority", 2}});
  // The category name is valid and the folder is not, so the save fails for the folder alone. The
  // rule was added without categories, which makes 0 the right count afterwards.
  EXPECT_EQ(failed("update_rule", {{"rule_id", id}, {"add_categories", "Nowa"}, {"move_to_folder_id", 99}}),
            "a rule can only use folders of the same account");
  EXPECT_EQ(categories(), 0);
}

TEST_F(RuleTools, RemoveRuleTwiceAndTheListOrderOfRules) {
  const std::int64_t id = add({{"field", "from"}, {"pattern", "a@b.pl"}, {"priority", 2}});
  EXPECT_EQ(json_compact(ok("remove_rule", {{"rule_id", id}})), R"({"removed":true,"rule_id":)" + std::to_string(id) + "}");
  // The second removal is an error, not a silent success.
  EXPECT_EQ(failed("remove_rule", {{"rule_id", id}}), "no rule with id " + std::to_string(id));
  EXPECT_EQ(failed("remove_rule"), "rule_id is required");

  // Position first, then the sync key with none as empty text, then the id; categories by their
  // lower-case names, deleted ones left out.
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (3, 'Faktury', 'faktury', 'k3'), "
       "(7, 'zwroty', 'zwroty', 'k7');"
       "INSERT INTO rules (id, account_id, field, pattern, priority, position, sync_key) VALUES "
       "(10, 1, 'from', 'a', 1, 2, NULL), (11, 1, 'from', 'b', 1, 1, 'zz'), (12, 1, 'from', 'c', 1, 1, NULL), "
       "(13, 1, 'from', 'd', 1, 1, 'aa');"
       "INSERT INTO rule_categories VALUES (12, 7), (12, 3);");
  Json view = ok("get_account_rules", {{"account_id", 1}});
  std::vector<std::int64_t> order;
  for (const auto& r : view["rules"]) order.push_back(r["id"].get<std::int64_t>());
  // Rule 10 is last for its position 2. The others share position 1 and sort by key: empty for 12,
  // then 'aa' for 13 and 'zz' for 11. The ids alone would give another order.
  EXPECT_EQ(order, (std::vector<std::int64_t>{12, 13, 11, 10}));
  // The link to 7 was inserted before the link to 3, so this order comes from the names.
  EXPECT_EQ(view["rules"][0]["set_categories"], Json::parse(R"(["Faktury","zwroty"])"));
  EXPECT_TRUE(view["rules"][0]["move_to_folder_id"].is_null());
  exec("DELETE FROM mail_categories WHERE id = 7");
  view = ok("get_account_rules", {{"account_id", 1}});
  EXPECT_EQ(view["rules"][0]["set_categories"], Json::parse(R"(["Faktury"])"));
  exec("UPDATE rules SET last_error_at = 1780000000 WHERE id = 12");
  EXPECT_EQ(ok("get_account_rules", {{"account_id", 1}})["rules"][0]["last_error_at"], 1780000000);
}

TEST_F(RuleTools, ApplyRuleRefusesAnUnknownRuleBeforeAskingForAPassword) {
  int asked = 0;
  // Counts the requests for a password. The count must stay 0, since a user should not be asked
  // for one on behalf of a rule that does not exist.
  host_.passwords = [&](std::int64_t) -> Result<std::string> {
    ++asked;
    return std::string("x");
  };
  EXPECT_EQ(failed("apply_rule", {{"rule_id", 99}}), "no such rule");
  EXPECT_EQ(failed("apply_rule"), "rule_id is required");
  EXPECT_EQ(asked, 0);
}

// Needs no database, as the function turns a filled report straight into JSON.
TEST(RuleApplyOutcome, FolderNamesStayAsTheRunGivesThem) {
  sync::RuleMoveReport report;
  report.matched = 4;
  report.moved = 3;
  report.moved_to = {{"Archive", 1}, {"A", 1}, {"_a", 1}};
  // Counts left unset appear as 0 instead of being omitted. Folder names are kept letter for
  // letter, and the keys sort by byte value: "A" before "Archive", and "_a" last because the
  // underscore comes after the capitals.
  EXPECT_EQ(json_compact(rule_apply_outcome_json(report)),
            R"({"failed":0,"flagged":0,"matched":4,"moved":3,"moved_to":{"A":1,"Archive":1,"_a":1},"prioritized":0})");
}

}  // namespace
}  // namespace torvelle::mcp::tools
