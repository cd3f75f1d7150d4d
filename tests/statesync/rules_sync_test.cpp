// Mail rules in a merge: matched by content, created with what this computer has, completed as
// folders appear, and the rule part of the report.
#include <gtest/gtest.h>

#include "fixture.h"
#include "statesync/rule_problems.h"
#include "statesync/rules_sync.h"
#include "store/settings.h"

namespace torvelle::statesync {
namespace {

// Checks how rules from another computer are matched to local ones, created and completed, and
// what the report then says of them. The tests write local rules and folders by SQL and the other
// computer's fields as records, then open a context over both. Linking runs before creating: a
// local rule that takes over an incoming key is not created a second time. Refused rules collect
// in the context's pending list, which the report reads and empties.
class RulesSync : public test::SyncDb {
 protected:
  RulesSync() { sync_account(1, true, true, true); }
  SyncContext context() {
    auto c = sync_context_open(conn(), 1, kNowMs);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // The value is JSON text, so a string brings its own quotes while a number such as 9 has none.
  void w(const std::string& key, const std::string& name, const std::string& value) {
    field(1, "r", key, name, value, 5, std::nullopt, "othr");
  }
};

TEST_F(RulesSync, OneRuleSetUpOnTwoComputersEndsUnderOneKey) {
  // Rule 1 has a counterpart among the incoming records, rule 2 has none.
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (5, 1, 'Faktury', 'F');"
       "INSERT INTO rules (id, account_id, field, pattern, move_to, sources, position) VALUES "
       "(1, 1, 'subject', 'faktura', 5, '[]', 3), (2, 1, 'from', 'x@y', 5, '[]', 0)");
  // The other computer's copy of rule 1: the pattern as typed there, another position.
  entity(1, "r", "remote", std::nullopt);
  w("remote", "field", "\"subject\"");
  // Matches the local 'faktura' all the same: blanks around the pattern and letter case do not
  // count, nor does position, 9 there against 3 here.
  w("remote", "pattern", "\" Faktura \"");
  w("remote", "move", "\"Faktury\"");
  w("remote", "pos", "9");
  // A rule from there whose move folder is not here yet, and one the checks refuse.
  entity(1, "r", "waits", std::nullopt);
  w("waits", "field", "\"from\"");
  w("waits", "pattern", "\"szef@firma.pl\"");
  w("waits", "move", "\"Szef\"");
  // Has a condition but no move or other effect, which is why it is refused.
  entity(1, "r", "no-effect", std::nullopt);
  w("no-effect", "field", "\"from\"");
  w("no-effect", "pattern", "\"a@b\"");
  auto ctx = context();
  ASSERT_TRUE(link_unkeyed_mail_rules(ctx).ok());
  ASSERT_TRUE(create_incoming_mail_rules(ctx).ok());
  EXPECT_EQ(*sync_key_for_local(conn(), 1, "r", 1), "remote");
  EXPECT_EQ(*value_of(1, "r", "remote", "pos"), "9");  // the adopted key's values keep precedence
  // Rule 2 matched nothing and got a new key of 36 characters. With no key at all the size would
  // be 0.
  EXPECT_EQ(sync_key_for_local(conn(), 1, "r", 2)->value_or("").size(), 36u);
  // Rules 1 and 2 plus "waits". "remote" was joined to rule 1, and "no-effect" was not created.
  EXPECT_EQ(count("SELECT count(*) FROM rules"), 3);
  EXPECT_EQ(one<std::string>("SELECT coalesce(CAST(move_to AS TEXT), 'NULL') || ' ' || sync_missing || ' ' || from_other "
                             "FROM rules WHERE sync_key = 'waits'"),
            R"(NULL {"move":"Szef","sources":[]} 1)");
  ASSERT_EQ(ctx.pending.size(), 1u);
  EXPECT_EQ(ctx.pending[0].key, "no-effect");
  EXPECT_EQ(ctx.pending[0].rule, "adres nadawcy: a@b");

  // The folder appears: the next merge completes the rule.
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (6, 1, 'Szef', 'S')");
  // Uses the same context as before: the folder added since is found, move_to becomes 6 and the
  // note of what was missing is cleared.
  ASSERT_TRUE(create_incoming_mail_rules(ctx).ok());
  EXPECT_EQ(one<std::string>("SELECT move_to || ' ' || coalesce(sync_missing, 'NULL') FROM rules WHERE sync_key = "
                             "'waits'"),
            "6 NULL");
}

TEST_F(RulesSync, ReportOfRefusedAndWaitingRules) {
  // Two problems kept from earlier: "dup" is 10 seconds old, "expired" 2592000 seconds, which is
  // 30 days.
  ASSERT_TRUE(store::settings_set(conn(), "statesync.rules_rejected.1",
                                  "[{\"key\":\"dup\",\"rule\":\"x\",\"reason\":\"old\",\"at\":" + std::to_string(kNow - 10) +
                                      "},{\"key\":\"expired\",\"rule\":\"x\",\"reason\":\"old\",\"at\":" +
                                      std::to_string(kNow - 2592000) + "}]")
                  .ok());
  // These two fields are what the report later describes "dup" from. "tr-key-123456" gets none.
  field(1, "r", "dup", "field", "\"subject\"", 1, std::nullopt);
  field(1, "r", "dup", "pattern", "\"faktura\"", 1, std::nullopt);
  SyncEntry e;
  e.rejected = {{"dup", {"prio", "label"}}, {"tr-key-123456", {"conds"}}};
  // With the two above this makes 22 refusals, more than the 20 that are kept.
  for (int i = 0; i < 20; ++i) e.rejected.push_back({"k" + std::to_string(i), {"pos"}});
  // The move folder is in IMAP's modified UTF-7, the form mailbox names have on the server. The
  // report shows it decoded.
  exec("INSERT INTO rules (account_id, field, pattern, sources, sync_key, sync_missing, position) VALUES "
       "(1, 'to', 'a@b', '[]', 'w1', '{\"move\":\"Za&AXwA8wFCAQc-\",\"sources\":[\"B\"]}', 0)");
  auto ctx = context();
  ctx.pending.push_back({"run", "r", "now", kNow});
  Diagnostics d;
  ASSERT_TRUE(rules_sync_diagnostics(ctx, {e}, d).ok());
  // The pending "run" plus the 20 kept ones, k19 down to k0: later refusals come first, and "run"
  // is not among those stored.
  ASSERT_EQ(d.rules_rejected.size(), 21u);
  EXPECT_EQ(d.rules_rejected[0].key, "run");
  EXPECT_EQ(d.rules_rejected[1].key, "k19");
  // Emptied by the report, so the second call below does not list "run" again.
  EXPECT_TRUE(ctx.pending.empty());
  auto stored = *rule_problems_from_json(**store::settings_get(conn(), "statesync.rules_rejected.1"));
  ASSERT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored.back().key, "k0");  // "dup", "tr-key…" and the expired one fell out
  // Described before they fell out of the 20.
  e.rejected.resize(2);
  Diagnostics d2;
  ASSERT_TRUE(rules_sync_diagnostics(ctx, {e}, d2).ok());
  EXPECT_EQ(d2.rules_rejected[0].key, "tr-key-123456");
  // With no fields to describe it, the rule is named by the first eight characters of its key.
  EXPECT_EQ(d2.rules_rejected[0].rule, "reguła tr-key-1");
  EXPECT_EQ(d2.rules_rejected[1].rule, "fragment tematu: faktura");
  EXPECT_EQ(d2.rules_rejected[1].reason, "nieprawidłowe pola: prio, label");
  ASSERT_EQ(d2.rules_incomplete.size(), 1u);
  EXPECT_EQ(d2.rules_incomplete[0].key, "w1");
  EXPECT_EQ(d2.rules_incomplete[0].missing, (std::vector<std::string>{"Zażółć", "B"}));
  // The one local rule still lacks folders, so it counts as incomplete and not as synced.
  EXPECT_EQ(d2.rules_synced, 0);
}

}  // namespace
}  // namespace torvelle::statesync
