/*
 * Tests mail rules from a single match up to their rows in the database. The pure parts, matching,
 * diacritic folding and the JSON for missing folders, run without a database, while loading,
 * inserting and saving work on the fixture's connection. A rule's pattern is normalised and
 * checked, its folders and categories are looked up, and the rule is stored with a position;
 * loading returns an account's rules in that order for the matcher. Facts about a message are
 * either built by hand or read from a stored row, and both go through the same matching function.
 */
#include "mail/mail_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/unicode.h"
#include "store/sqlite.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

// Sets only the kind and the pattern; the other members keep their defaults, so a match can depend
// on nothing else.
mail::MailRule rule(std::string field, std::string pattern) {
  mail::MailRule r;
  r.field = std::move(field);
  r.pattern = std::move(pattern);
  return r;
}

// The values are passed on by position: address, name, subject, recipients, list flag. A change in
// the member order of RuleFacts would silently swap the strings, since four of them share a type.
mail::RuleFacts facts(std::string addr, std::string name = "", std::string subject = "", std::string to = "",
                bool list = false) {
  return {std::move(addr), std::move(name), std::move(subject), std::move(to), list};
}

// Address and domain must be equal as a whole, whereas name, recipients and subject match on a
// substring. Kinds are case-sensitive, so "From" matches nothing even with an equal address.
TEST(MailRuleMatches, EachKind) {
  struct Case {
    const char* name;
    mail::MailRule rule;
    mail::RuleFacts facts;
    bool want;
  };
  // The quoted address shows why the last at sign counts: "a@b"@firma.pl gives firma.pl there,
  // while a split at the first one would leave b"@firma.pl and miss.
  const std::vector<Case> cases = {
      {"from: any case", rule("from", "jan@firma.pl"), facts("Jan@FIRMA.pl"), true},
      {"from: pattern normalised again", rule("from", "  JAN@firma.pl "), facts("jan@firma.pl"), true},
      {"from: a prefix is no match", rule("from", "jan@firma.pl"), facts("jan@firma.pl.evil"), false},
      {"domain: leading at signs dropped", rule("domain", "@@firma.pl"), facts("x@Firma.PL"), true},
      {"domain: after the last at", rule("domain", "firma.pl"), facts("\"a@b\"@firma.pl"), true},
      {"domain: subdomain is another domain", rule("domain", "firma.pl"), facts("x@mail.firma.pl"), false},
      {"domain: no at sign compares whole", rule("domain", "firma.pl"), facts("firma.pl"), true},
      {"name: diacritics and case folded", rule("name", "ŁUKASZ MAŁECKI"), facts("", "lukasz malecki jr"), true},
      {"name: accents on the name side", rule("name", "zolc"), facts("", "Żółć"), true},
      {"name: empty pattern never", rule("name", "  "), facts("", "anyone"), false},
      {"to: in the Cc part", rule("to", "biuro@"), facts("", "", "", "a@x.pl,Biuro@firma.pl"), true},
      {"to: empty never", rule("to", ""), facts("", "", "", "a@x.pl"), false},
      {"subject: substring", rule("subject", "faktura"), facts("", "", "Re: FAKTURA 12/2026"), true},
      {"subject: no wildcards", rule("subject", "fak%"), facts("", "", "faktura"), false},
      {"list: list mail", rule("list", ""), facts("", "", "", "", true), true},
      {"list: other mail", rule("list", ""), facts("a@b.c"), false},
      {"unknown kind", rule("From", "a@b.c"), facts("a@b.c"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(mail::mail_rule_matches(c.rule, c.facts), c.want) << c.name;
}

// Folding is limited to Latin letters. Greek is lower-cased but keeps its accent, Japanese text
// and outer spaces stay as they are, and ß becomes a single s, so "Straße" gives "strase" and not
// "strasse".
TEST(FoldDiacritics, LowerCasesAndFoldsLatinLetters) {
  EXPECT_EQ(unicode::fold_diacritics("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"), "zazolc gesla jazn");
  EXPECT_EQ(unicode::fold_diacritics("Straße Ďábel Ťřřř Ÿ"), "strase dabel trrr y");
  EXPECT_EQ(unicode::fold_diacritics(" Ωμέγα 東京 "), " ωμέγα 東京 ");
}

class MailRulesLoad : public test::ApiDb {};

TEST_F(MailRulesLoad, ActiveRulesInRuleOrderWithTheirCategories) {
  // The second account owns rule 5, which must not show up when the rules of account 1 are loaded.
  add_account(2);
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (7, 'A', 'a', 'ka'), (9, 'B', 'b', 'kb')");
  // Rules 2 and 3 tie on position 1, and the sync key decides: 3 has none and goes before 2 with
  // 'k2', although its id is higher. Rule 4 has the lowest position of account 1 but carries
  // sync_missing, and it is absent from the expected list.
  exec("INSERT INTO rules (id, account_id, field, pattern, priority, sources, position, sync_key, sync_missing) VALUES "
       "(1, 1, 'from', 'a@b.c', 2, '[5,6]', 2, NULL, NULL),"
       "(2, 1, 'subject', 'x', NULL, 'garbage', 1, 'k2', NULL),"
       "(3, 1, 'subject', 'y', NULL, '[]', 1, NULL, NULL),"
       "(4, 1, 'subject', 'z', NULL, '[]', 0, NULL, '{\"move\":\"A\",\"sources\":[]}'),"
       "(5, 2, 'list', '', 1, '[]', 0, NULL, NULL)");
  exec("INSERT INTO rule_categories (rule_id, category_id) VALUES (1, 9), (1, 7)");
  auto rules = mail::mail_rules_load(conn(), 1);
  ASSERT_TRUE(rules.ok()) << error_debug(rules.error());
  std::vector<std::int64_t> ids;
  for (auto& r : *rules) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));  // position, then the sync key (NULL first), then id
  // Rule 1 has the highest position, so it comes last; despite the variable's name this is the end
  // of the list.
  const mail::MailRule& first = rules->back();
  EXPECT_EQ(first.sources, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(first.priority, 2);
  // Sorted on a copy, so the test does not depend on the order in which the categories are loaded.
  auto cats = first.categories;
  std::sort(cats.begin(), cats.end());
  EXPECT_EQ(cats, (std::vector<std::int64_t>{7, 9}));
  EXPECT_TRUE((*rules)[1].sources.empty());  // unreadable sources: the inbox
  EXPECT_TRUE((*rules)[0].categories.empty());
}

// To and Cc are joined with a comma into one recipients string, which is how a "to" rule can find
// an address that stands only in Cc.
TEST_F(MailRulesLoad, FactsOfAStoredMessage) {
  exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, date, "
       "is_list, preview, body_text, body_html) VALUES (1, 1, 1, 'S', 'N', 'f@x.pl', 'a@x.pl', 'c@x.pl', 0, 1, '', "
       "'', '')");
  auto f = mail::rule_facts_load(conn(), 1);
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ((*f)->recipients, "a@x.pl,c@x.pl");
  EXPECT_TRUE((*f)->is_list);
  EXPECT_TRUE(mail::mail_rule_matches(rule("to", "c@x"), **f));
  // A missing message is no error: the result is ok and holds an empty optional. Callers have to
  // check both layers before reading the facts.
  auto none = mail::rule_facts_load(conn(), 99);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace torvelle::api

namespace torvelle::api {
namespace {

// Folder 20 exists but belongs to account 2, so it can stand for a move target of the wrong
// account. Categories 7 and 9 exist and 8 does not.
class MailRuleWrite : public test::ApiDb {
 protected:
  MailRuleWrite() {
    add_account(2);
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (20, 2, 'INBOX', 'INBOX');"
         "INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (7, 'A', 'a', 'ka'), (9, 'B', 'b', 'kb')");
  }
  // Inserts for account 1 in each case; without targets and marks, the priority is the only effect
  // the rule can have.
  Result<mail::MailRule> insert(std::string field, std::string pattern, std::optional<std::int64_t> priority,
                          mail::RuleTargets t = {}, mail::RuleMarks m = {}) {
    return mail::mail_rule_insert(conn(), 1, field, pattern, priority, t, m);
  }
};

// The validator gets no connection, so it judges only the shape of a rule. Whether folders and
// categories exist is checked on insert.
TEST_F(MailRuleWrite, ValidationRefusalsInOrder) {
  mail::RuleMarks none;
  mail::RuleMarks many;
  // One more than the limit of 50. The ids need not exist, because only their number matters here.
  for (int i = 0; i < 51; ++i) many.categories.push_back(i);
  mail::RuleMarks label0;
  // Zero is a label out of range, not the absence of one; an unset optional means that the rule
  // assigns no label.
  label0.set_label = 0;
  struct Case {
    const char* name;
    std::string field, pattern;
    std::optional<std::int64_t> priority;
    bool moves;
    mail::RuleMarks marks;
    std::string want;  // normalised pattern or the message
  };
  const std::vector<Case> cases = {
      {"unknown kind named as given", "From", "x", 1, false, none, "unknown rule type: From"},
      {"list keeps no pattern", "list", " anything ", 1, false, none, ""},
      {"trimmed and lower-cased", "from", "  Jan@FIRMA.pl \t", 1, false, none, "jan@firma.pl"},
      {"only white space", "subject", " \u3000 ", 1, false, none, "the rule needs a pattern"},
      {"500 characters", "subject", std::string(500, 'x'), 1, false, none, std::string(500, 'x')},
      {"501 characters", "subject", std::string(501, 'x'), 1, false, none,
       "a rule pattern can have at most 500 characters, with no control characters"},
      {"tab inside", "subject", "a\tb", 1, false, none,
       "a rule pattern can have at most 500 characters, with no control characters"},
      {"next line inside", "subject", "a\u0085b", 1, false, none,
       "a rule pattern can have at most 500 characters, with no control characters"},
      {"priority -1", "subject", "a", -1, false, none, "the rule priority must be between 0 and 5"},
      {"label 0", "subject", "a", std::nullopt, false, label0, "the rule label must be numbered 1 to 5"},
      {"51 categories", "subject", "a", 1, false, many, "a rule can assign at most 50 mail categories"},
      {"no effect", "subject", "a", std::nullopt, false, none,
       "a rule must set a priority, move mail, create a ticket, flag, or assign a label or mail category"},
      {"only a missing move folder", "subject", "a", std::nullopt, true, none, "a"},
  };
  for (const auto& c : cases) {
    auto r = mail::validate_mail_rule(c.field, c.pattern, c.priority, c.moves, false, c.marks);
    EXPECT_EQ(r.ok() ? *r : error_display(r.error()), c.want) << c.name;
  }
}

// Insertion pulls a priority into the range 0 to 5, so 9 becomes 5 and -2 becomes 0, whereas the
// validator called directly refuses -1.
TEST_F(MailRuleWrite, InsertClampsPositionsAndChecksFolders) {
  auto high = insert("from", " A@B.c ", 9);
  ASSERT_TRUE(high.ok()) << error_debug(high.error());
  EXPECT_EQ(high->priority, 5);
  EXPECT_EQ(high->pattern, "a@b.c");
  auto low = insert("domain", "@@b.c", -2);
  ASSERT_TRUE(low.ok());
  EXPECT_EQ(low->priority, 0);
  // Leaves a gap to show that a new rule goes after the highest position: the third gets 7 + 1 =
  // 8, not 3 as a count of the rows would give.
  exec("UPDATE rules SET position = 7 WHERE id = " + std::to_string(low->id));
  // Category 9 is listed twice and out of order; the rule comes back with [7,9].
  mail::RuleMarks marks{true, 3, {9, 7, 9}};
  auto third = insert("subject", "x", std::nullopt, {kInbox, {kSent, kTrash}, true}, marks);
  ASSERT_TRUE(third.ok()) << error_debug(third.error());
  EXPECT_EQ(text("SELECT group_concat(position) FROM (SELECT position FROM rules ORDER BY id)"), "1,7,8");
  EXPECT_EQ(text("SELECT sources FROM rules WHERE id = " + std::to_string(third->id)), "[2,4]");
  EXPECT_EQ(mail::mail_rule_json(*third).dump(),
            R"({"id":3,"accountId":1,"field":"subject","pattern":"x","priority":null,"moveToFolderId":1,)"
            R"("sourceFolderIds":[2,4],"lastError":null,"lastErrorAt":null,"createTicket":true,"setFlag":true,)"
            R"("setLabel":3,"setCategories":[7,9],"fromOther":false,"missingFolders":[]})");

  // A move target of another account is refused before the sources are looked at; a missing
  // source folder the same way; an unknown category too. Nothing is written.
  const auto before = count("SELECT count(*) FROM rules");
  for (const mail::RuleTargets& t : {mail::RuleTargets{20, {999}, false}, mail::RuleTargets{std::nullopt, {999}, true}}) {
    auto r = insert("subject", "y", 1, t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), "a rule can only use folders of the same account");
  }
  // One unknown id is enough to refuse the whole rule, even though 7 is valid.
  auto cat = insert("subject", "y", 1, {}, {false, std::nullopt, {7, 8}});
  ASSERT_FALSE(cat.ok());
  EXPECT_EQ(error_display(cat.error()), "No such mail category.");
  EXPECT_EQ(count("SELECT count(*) FROM rules"), before);
}

// A failing category write leaves no rule behind, so a retry cannot make a second one.
TEST_F(MailRuleWrite, TheRuleAndItsCategoriesAreOneWrite) {
  // ABORT undoes only the failing statement and keeps the earlier ones of an open transaction. The
  // zero counts below therefore need the insert itself to roll back the rule row.
  exec("CREATE TRIGGER refuse_category BEFORE INSERT ON rule_categories WHEN new.category_id = 9 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = insert("subject", "x", 1, {}, {false, std::nullopt, {7, 9}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(count("SELECT count(*) FROM rules"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM rule_categories"), 0);
  exec("DROP TRIGGER refuse_category");
  ASSERT_TRUE(insert("subject", "x", 1, {}, {false, std::nullopt, {7, 9}}).ok());
  EXPECT_EQ(count("SELECT count(*) FROM rules"), 1);
}

// A patch changes only the fields it sets, but a successful save also clears the last error and
// the from_other mark.
TEST_F(MailRuleWrite, SaveMergesClearsErrorsAndForgetsReplacedMissingFolders) {
  auto r = insert("subject", "x", 2, {kInbox, {}, false}, {false, std::nullopt, {7}});
  ASSERT_TRUE(r.ok());
  const auto id = std::to_string(r->id);
  exec("UPDATE rules SET last_error = 'e', last_error_at = 5, from_other = 1, "
       "sync_missing = '{\"move\":\"Arch\",\"sources\":[\"A\",\"B\"]}' WHERE id = " + id);
  // The missing folders are read as one flat list, the move target first and then the sources in
  // their stored order.
  auto read = mail::mail_rule_get(conn(), r->id);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->missing_folders, (std::vector<std::string>{"Arch", "A", "B"}));

  mail::RulePatch flag_only;
  flag_only.set_flag = true;
  auto saved = mail::mail_rule_save(conn(), r->id, flag_only);
  ASSERT_TRUE(saved.ok()) << error_debug(saved.error());
  EXPECT_TRUE(saved->set_flag);
  EXPECT_EQ(saved->priority, 2);
  EXPECT_EQ(saved->move_to, kInbox);
  EXPECT_EQ(saved->categories, std::vector<std::int64_t>{7});
  EXPECT_FALSE(saved->last_error);
  EXPECT_FALSE(saved->from_other);
  EXPECT_EQ(saved->missing_folders, (std::vector<std::string>{"Arch", "A", "B"}));

  mail::RulePatch clear_move;
  // An optional inside an optional: the outer one is set and says "change this", the inner one is
  // empty and says "to nothing". Assigning std::nullopt would leave the outer one empty and keep
  // the old target.
  clear_move.move_to = std::optional<std::int64_t>();
  clear_move.priority = std::optional<std::int64_t>();
  clear_move.set_flag = false;
  clear_move.categories = std::vector<std::int64_t>{};
  // No effect left but the recorded missing move... which the patch forgets: refused.
  auto refused = mail::mail_rule_save(conn(), r->id, clear_move);
  ASSERT_FALSE(refused.ok());
  // Creating a ticket is now the one effect left, which is enough for the same patch to pass.
  clear_move.create_ticket = true;
  saved = mail::mail_rule_save(conn(), r->id, clear_move);
  ASSERT_TRUE(saved.ok()) << error_debug(saved.error());
  // Only "Arch" is forgotten, because the patch named the move but not the sources.
  EXPECT_EQ(saved->missing_folders, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(saved->move_to);

  mail::RulePatch sources;
  sources.sources = std::vector<std::int64_t>{kSent};
  saved = mail::mail_rule_save(conn(), r->id, sources);
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->missing_folders.empty());
  // With nothing missing any more, the column goes back to NULL rather than to an empty object.
  EXPECT_EQ(count("SELECT sync_missing IS NULL FROM rules WHERE id = " + id), 1);

  auto none = mail::mail_rule_save(conn(), 999, sources);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(error_display(none.error()), "no such rule");
}

// Null and unreadable text both read as nothing missing, and nothing missing is written as no
// value at all. If only sources are missing, the move key is still written, as null.
TEST(RuleMissing, JsonBothWays) {
  EXPECT_TRUE(mail::rule_missing_json(std::nullopt).empty());
  EXPECT_TRUE(mail::rule_missing_json("not json").empty());
  EXPECT_EQ(mail::rule_missing_to_json({}), std::nullopt);
  EXPECT_EQ(*mail::rule_missing_to_json({std::nullopt, {"A"}}), R"({"move":null,"sources":["A"]})");
  auto m = mail::rule_missing_json(R"({"sources":["S"],"move":"M"})");
  EXPECT_EQ(m.move, "M");
  EXPECT_EQ(m.sources, std::vector<std::string>{"S"});
}

}  // namespace
}  // namespace torvelle::api
