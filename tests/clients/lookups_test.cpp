#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "clients/clients.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

class LookupsTest : public ::testing::Test {
 protected:
  LookupsTest() : dir_("torvelle-clients") {
    auto c = store::open_store(dir_ / "quillmar.db");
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

TEST(DomainNormalize, ListIsSortedAndUnique) {
  EXPECT_EQ(company_domains_parse({"zeta.pl", " @Firma.PL ", "", "@@", "firma.pl", "alfa.pl"}),
            (std::vector<std::string>{"alfa.pl", "firma.pl", "zeta.pl"}));
  EXPECT_EQ(company_domains_parse({"b.pl", "a.pl"}), company_domains_parse({"a.pl", "b.pl"}));
  EXPECT_TRUE(company_domains_parse({}).empty());
}

TEST(SlaParse, OnlyObjectsOfIntegers) {
  struct Case {
    std::string_view in;
    std::optional<SlaMap> want;
  } cases[] = {
      {R"({"0": 30, "2": 240})", SlaMap{{"0", 30}, {"2", 240}}},
      {R"({"x":-5, "1": 0}  )", SlaMap{{"1", 0}, {"x", -5}}},
      {"{}", SlaMap{}},
      {R"({"1": 1.5})", std::nullopt},
      {R"({"1": "60"})", std::nullopt},
      {R"({"1": 18446744073709551615})", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"1": 60} x)", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(company_sla_parse(c.in), c.want) << c.in;
}

TEST_F(LookupsTest, CompanyForAddressMatchesWholeDomains) {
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

TEST_F(LookupsTest, CompanyForAddressWithoutQueryForFreeMail) {
  // Without a companies table any query would fail: these answers come from no database access.
  exec("PRAGMA foreign_keys = OFF; DROP TABLE companies;");
  EXPECT_TRUE(company_for_address(conn_, "gmail.com").ok());
  EXPECT_TRUE(company_for_address(conn_, "  ").ok());
  auto r = company_for_address(conn_, "firma.pl");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Db);
}

TEST_F(LookupsTest, ContactIdByEmailIgnoresAsciiCaseOnly) {
  exec(R"sql(
    INSERT INTO clients (id, email, name, domain) VALUES
      (7, 'Anna.Nowak@Firma.pl', 'Anna', 'firma.pl'),
      (8, 'łukasz@firma.pl', 'Łukasz', 'firma.pl');
  )sql");
  EXPECT_EQ(*contact_id_by_email(conn_, "  anna.nowak@FIRMA.PL\n"), std::optional<std::int64_t>(7));
  EXPECT_EQ(*contact_id_by_email(conn_, "łukasz@firma.pl"), std::optional<std::int64_t>(8));
  EXPECT_EQ(*contact_id_by_email(conn_, "ŁUKASZ@firma.pl"), std::nullopt);  // lower() folds ASCII only
  EXPECT_EQ(*contact_id_by_email(conn_, "nobody@firma.pl"), std::nullopt);
}

TEST_F(LookupsTest, RowReadersAndBothJsonForms) {
  exec(R"sql(
    INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host,
      smtp_port, smtp_security) VALUES (1, 'A', 'me@x.pl', 'me', 'h', 993, 'tls', 'h', 465, 'tls');
    INSERT INTO folders (id, account_id, path, name) VALUES (3, 1, 'Klienci/Firma', 'Firma');
    INSERT INTO companies (id, name, domains, folder_id, tax_id, default_priority, sla, created_at,
      updated_at) VALUES (1, 'Firma', '["firma.pl"]', 3, '123', 2, '{"2":90,"10":5}', 100, 200),
      (2, 'Empty', '{"x":1}', NULL, '', NULL, '[oops', 5, 6);
    INSERT INTO clients (id, email, name, domain, company_id, role, vip) VALUES
      (1, 'a@firma.pl', 'A', 'firma.pl', 1, 'boss', 1);
    INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, status,
      created_at, updated_at, last_message_at, last_incoming_at) VALUES
      (1, 1, 1, 1, 's', 's', 'new', 0, 0, 0, 50),
      (2, 1, 1, 1, 's', 's', 'closed', 0, 0, 0, 70);
  )sql");
  auto read_company = [&](std::int64_t id) {
    std::string sql = "SELECT " + std::string(COMPANY_COLUMNS) + " FROM " + std::string(COMPANY_FROM) +
                      " WHERE co.id = ?1";
    auto st = conn_.prepare(sql);
    EXPECT_TRUE(st.ok());
    st->bind(1, id);
    EXPECT_TRUE(*st->step());
    auto c = company_from_row(*st);
    EXPECT_TRUE(c.ok());
    return *c;
  };
  Company firma = read_company(1);
  EXPECT_EQ(company_write(firma).value(),
            R"({"id":1,"name":"Firma","domains":["firma.pl"],"folderId":3,"folderPath":"Klienci/Firma",)"
            R"("phone":"","address":"","taxId":"123","website":"","notes":"","defaultPriority":2,)"
            R"("sla":{"10":5,"2":90},"openTickets":1,"totalTickets":2,"contactCount":1,"lastContactAt":70,)"
            R"("createdAt":100,"updatedAt":200,"ignored":false})");
  EXPECT_EQ(company_to_json(firma).dump(),
            R"({"address":"","contactCount":1,"createdAt":100,"defaultPriority":2,"domains":["firma.pl"],)"
            R"("folderId":3,"folderPath":"Klienci/Firma","id":1,"ignored":false,"lastContactAt":70,)"
            R"("name":"Firma","notes":"","openTickets":1,"phone":"","sla":{"10":5,"2":90},"taxId":"123",)"
            R"("totalTickets":2,"updatedAt":200,"website":""})");

  Company empty = read_company(2);
  EXPECT_TRUE(empty.domains.empty());
  EXPECT_FALSE(empty.sla.has_value());
  EXPECT_FALSE(empty.last_contact_at.has_value());
  EXPECT_EQ(empty.total_tickets, 0);

  auto st = conn_.prepare("SELECT " + std::string(CONTACT_COLUMNS) + " FROM " + std::string(CONTACT_FROM));
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  auto contact = contact_from_row(*st);
  ASSERT_TRUE(contact.ok());
  std::string out;
  ASSERT_TRUE(contacts_write({*contact}, out).ok());
  EXPECT_EQ(out,
            R"([{"id":1,"email":"a@firma.pl","name":"A","domain":"firma.pl","companyId":1,"companyName":"Firma",)"
            R"("role":"boss","phone":"","notes":"","defaultPriority":null,"vip":true,"openTickets":1,)"
            R"("totalTickets":2,"lastContactAt":70,"ignored":false}])");
  EXPECT_EQ(contact_json(*contact).dump(),
            R"({"companyId":1,"companyName":"Firma","defaultPriority":null,"domain":"firma.pl",)"
            R"("email":"a@firma.pl","id":1,"ignored":false,"lastContactAt":70,"name":"A","notes":"",)"
            R"("openTickets":1,"phone":"","role":"boss","totalTickets":2,"vip":true})");
}

TEST_F(LookupsTest, RowReaderRefusesWrongTypes) {
  exec(R"sql(INSERT INTO companies (id, name, domains, created_at, updated_at)
             VALUES (1, 'X', '[]', 'yesterday', 0);)sql");
  auto st = conn_.prepare("SELECT " + std::string(COMPANY_COLUMNS) + " FROM " + std::string(COMPANY_FROM));
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  auto c = company_from_row(*st);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind(), ErrorKind::Db);
}

}  // namespace
}  // namespace torvelle::clients

namespace torvelle::clients {
namespace {

// The per-connection domain map must never answer from a state the database no longer holds.
TEST_F(LookupsTest, DomainMapFollowsEveryChange) {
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
}  // namespace torvelle::clients

namespace torvelle::clients {
namespace {

// A first lookup inside a transaction sets the map up there; a rollback takes its triggers along.
TEST_F(LookupsTest, DomainMapSetUpInsideARolledBackTransaction) {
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
}  // namespace torvelle::clients
