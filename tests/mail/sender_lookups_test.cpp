#include <gtest/gtest.h>

#include <set>

#include "mail/sender_lookups.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::mail {
namespace {

class SenderLookupsTest : public ::testing::Test {
 protected:
  SenderLookupsTest() : dir_("torvelle-clients") {
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    conn_ = std::move(c).value();
  }
  void exec(std::string_view sql) {
    Status st = conn_.exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  std::optional<std::int64_t> owner(std::string_view domain) {
    auto r = company_for_address(conn_, domain);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }

  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

TEST(FreeMail, ListFollowsItsRule) {
  const auto& list = public_mail_domains();
  ASSERT_EQ(list.size(), 23u);
  std::set<std::string_view> seen;
  int polish = 0;
  for (auto d : list) {
    EXPECT_GE(d.size(), 5u) << d;
    EXPECT_LE(d.size(), 14u) << d;
    EXPECT_EQ(d.find('@'), std::string_view::npos) << d;
    for (char ch : d) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << d;
    EXPECT_TRUE(seen.insert(d).second) << "twice: " << d;
    if (d.ends_with(".pl")) ++polish;
    EXPECT_TRUE(is_public_mail_domain(d)) << d;
  }
  EXPECT_GE(polish, 5);
  EXPECT_LT(polish, 23);
}

TEST(FreeMail, WholeTextOnly) {
  struct Case {
    std::string_view in;
    bool want;
  } cases[] = {
      {"gmail.com", true},         {"  GMail.COM\t", true},     {"\u00a0wp.pl\u2003", true},
      {"@gmail.com", false},       {"mail.gmail.com", false},   {"gmail.com.", false},
      {"firma-a.pl", false},       {"", false},                 {"gmail", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_mail_domain(c.in), c.want) << c.in;
}

TEST(DomainNormalize, Entries) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  } cases[] = {
      {" @Firma-A.PL ", "firma-a.pl"},
      {"@@@x.pl", "x.pl"},
      {"@ x.pl", " x.pl"},  // white space after the "@" stays
      {"@@@", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"ŻÓŁW.PL", "żółw.pl"},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_normalize(c.in), c.want) << c.in;
}

TEST_F(SenderLookupsTest, CompanyForAddressMatchesWholeDomains) {
  exec(R"sql(
    INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES
      (1, 'Bad', 'not json', 0, 0),
      (2, 'A', '["firma-a.pl"," @Sub.Firma-B.pl"]', 0, 0),
      (3, 'A later', '["firma-a.pl"]', 0, 0),
      (4, 'Gmail lister', '["gmail.com"]', 0, 0),
      (5, 'Mixed', '[1, "mixed.pl"]', 0, 0),
      (6, 'Dot', '["dot.pl."]', 0, 0);
  )sql");
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"  @FIRMA-A.pl ", 2},        // trimmed, "@" dropped, case ignored; lowest id wins
      {"@@firma-a.pl", 2},
      {"sub.firma-b.pl", 2},        // the entry's own "@" and spaces do not matter
      {"firma-b.pl", std::nullopt},  // parent of a listed subdomain
      {"x.firma-a.pl", std::nullopt},  // subdomain of a listed domain
      {"gmail.com", std::nullopt},   // free mail never names a company
      {"mixed.pl", std::nullopt},    // a list with a non-text entry is skipped whole
      {"dot.pl", std::nullopt},      // trailing dots are not removed
      {"dot.pl.", 6},
      {"", std::nullopt},
      {" @ ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(owner(c.in), c.want) << c.in;
}

TEST_F(SenderLookupsTest, CompanyForAddressWithoutQueryForFreeMail) {
  // Without a companies table any query would fail: these answers come from no database access.
  exec("PRAGMA foreign_keys = OFF; DROP TABLE companies;");
  EXPECT_TRUE(company_for_address(conn_, "gmail.com").ok());
  EXPECT_TRUE(company_for_address(conn_, "  ").ok());
  auto r = company_for_address(conn_, "firma.pl");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Db);
}

}  // namespace
}  // namespace torvelle::mail

namespace torvelle::mail {
namespace {

// The per-connection domain map must never answer from a state the database no longer holds.
TEST_F(SenderLookupsTest, DomainMapFollowsEveryChange) {
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'A', '[\"a.pl\"]', 0, 0)");
  EXPECT_EQ(owner("a.pl"), 1);
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (2, 'B', '[\"b.pl\"]', 0, 0)");
  EXPECT_EQ(owner("b.pl"), 2);
  exec("UPDATE companies SET domains = '[\"c.pl\"]' WHERE id = 2");
  EXPECT_EQ(owner("b.pl"), std::nullopt);
  EXPECT_EQ(owner("c.pl"), 2);
  exec("DELETE FROM companies WHERE id = 2");
  EXPECT_EQ(owner("c.pl"), std::nullopt);

  // Changes undone by a rollback, to a savepoint or of the whole transaction.
  exec("BEGIN");
  EXPECT_EQ(owner("a.pl"), 1);
  exec("SAVEPOINT s; INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (3, 'C', '[\"d.pl\"]', 0, 0)");
  EXPECT_EQ(owner("d.pl"), 3);
  exec("ROLLBACK TO s; RELEASE s");
  EXPECT_EQ(owner("d.pl"), std::nullopt);
  exec("UPDATE companies SET domains = '[\"e.pl\"]' WHERE id = 1");
  EXPECT_EQ(owner("e.pl"), 1);
  exec("ROLLBACK");
  EXPECT_EQ(owner("e.pl"), std::nullopt);
  EXPECT_EQ(owner("a.pl"), 1);
  exec("BEGIN; UPDATE companies SET domains = '[\"f.pl\"]' WHERE id = 1; COMMIT");
  EXPECT_EQ(owner("f.pl"), 1);

  // Another connection's commit.
  auto other = store::open_store(dir_ / "quillmar.db");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("UPDATE companies SET domains = '[\"g.pl\"]' WHERE id = 1").ok());
  EXPECT_EQ(owner("g.pl"), 1);
  EXPECT_EQ(owner("f.pl"), std::nullopt);
}

}  // namespace
}  // namespace torvelle::mail

namespace torvelle::mail {
namespace {

// A first lookup inside a transaction sets the map up there; a rollback takes its triggers along.
TEST_F(SenderLookupsTest, DomainMapSetUpInsideARolledBackTransaction) {
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'A', '[\"a.pl\"]', 0, 0)");
  exec("BEGIN; SAVEPOINT s");
  EXPECT_EQ(owner("a.pl"), 1);
  exec("ROLLBACK TO s; RELEASE s");
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (2, 'Z', '[\"z.pl\"]', 0, 0)");
  EXPECT_EQ(owner("z.pl"), 2);
  exec("ROLLBACK");
  EXPECT_EQ(owner("z.pl"), std::nullopt);
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (3, 'Y', '[\"y.pl\"]', 0, 0)");
  EXPECT_EQ(owner("y.pl"), 3);
  exec("UPDATE companies SET domains = '[\"x.pl\"]' WHERE id = 3");
  EXPECT_EQ(owner("y.pl"), std::nullopt);
}

}  // namespace
}  // namespace torvelle::mail
