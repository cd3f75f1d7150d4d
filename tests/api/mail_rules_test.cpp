#include "api/mail_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/api_fixture.h"
#include "lib/unicode.h"
#include "store/sqlite.h"

namespace torvelle::api {
namespace {

MailRule rule(std::string field, std::string pattern) {
  MailRule r;
  r.field = std::move(field);
  r.pattern = std::move(pattern);
  return r;
}

RuleFacts facts(std::string addr, std::string name = "", std::string subject = "", std::string to = "",
                bool list = false) {
  return {std::move(addr), std::move(name), std::move(subject), std::move(to), list};
}

TEST(MailRuleMatches, EachKind) {
  struct Case {
    const char* name;
    MailRule rule;
    RuleFacts facts;
    bool want;
  };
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
  for (const auto& c : cases) EXPECT_EQ(mail_rule_matches(c.rule, c.facts), c.want) << c.name;
}

TEST(FoldDiacritics, LowerCasesAndFoldsLatinLetters) {
  EXPECT_EQ(unicode::fold_diacritics("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"), "zazolc gesla jazn");
  EXPECT_EQ(unicode::fold_diacritics("Straße Ďábel Ťřřř Ÿ"), "strase dabel trrr y");
  EXPECT_EQ(unicode::fold_diacritics(" Ωμέγα 東京 "), " ωμέγα 東京 ");
}

class MailRulesLoad : public test::ApiDb {};

TEST_F(MailRulesLoad, ActiveRulesInRuleOrderWithTheirCategories) {
  add_account(1);
  add_account(2);
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (7, 'A', 'a', 'ka'), (9, 'B', 'b', 'kb')");
  exec("INSERT INTO rules (id, account_id, field, pattern, priority, sources, position, sync_key, sync_missing) VALUES "
       "(1, 1, 'from', 'a@b.c', 2, '[5,6]', 2, NULL, NULL),"
       "(2, 1, 'subject', 'x', NULL, 'garbage', 1, 'k2', NULL),"
       "(3, 1, 'subject', 'y', NULL, '[]', 1, NULL, NULL),"
       "(4, 1, 'subject', 'z', NULL, '[]', 0, NULL, '{\"move\":\"A\",\"sources\":[]}'),"
       "(5, 2, 'list', '', 1, '[]', 0, NULL, NULL)");
  exec("INSERT INTO rule_categories (rule_id, category_id) VALUES (1, 9), (1, 7)");
  auto rules = mail_rules_load(conn(), 1);
  ASSERT_TRUE(rules.ok()) << error_debug(rules.error());
  std::vector<std::int64_t> ids;
  for (auto& r : *rules) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));  // position, then the sync key (NULL first), then id
  const MailRule& first = rules->back();
  EXPECT_EQ(first.sources, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(first.priority, 2);
  auto cats = first.categories;
  std::sort(cats.begin(), cats.end());
  EXPECT_EQ(cats, (std::vector<std::int64_t>{7, 9}));
  EXPECT_TRUE((*rules)[1].sources.empty());  // unreadable sources: the inbox
  EXPECT_TRUE((*rules)[0].categories.empty());
}

TEST_F(MailRulesLoad, FactsOfAStoredMessage) {
  add_account(1);
  exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX')");
  exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, date, "
       "is_list, preview, body_text, body_html) VALUES (1, 1, 1, 'S', 'N', 'f@x.pl', 'a@x.pl', 'c@x.pl', 0, 1, '', "
       "'', '')");
  auto f = rule_facts_load(conn(), 1);
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ((*f)->recipients, "a@x.pl,c@x.pl");
  EXPECT_TRUE((*f)->is_list);
  EXPECT_TRUE(mail_rule_matches(rule("to", "c@x"), **f));
  auto none = rule_facts_load(conn(), 99);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace torvelle::api
