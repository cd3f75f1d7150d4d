/*
 * Checks how company and contact lookups turn loose input and stored rows into typed values and
 * JSON. The first two tests call pure parsers. The others run on LookupsTest, which gives each
 * test a new database, and insert their rows with SQL before they read. Rows travel from a SELECT
 * built out of the shared column and FROM fragments, through a row reader, to two JSON forms that
 * differ in key order. Malformed JSON in a column is tolerated, while a value of the wrong type in
 * a plain column fails the read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/clients.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

class LookupsTest : public ::testing::Test {
 protected:
  // EXPECT_ is needed here because the ASSERT_ macros return from the function, which a
  // constructor doesn't allow.
  LookupsTest() : dir_("torvelle-clients") {
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    conn_ = std::move(c).value();
  }
  // A failed ASSERT_ leaves only this helper, so the test body carries on and later checks may
  // fail as a consequence; the first failure printed holds the SQL.
  void exec(std::string_view sql) {
    Status st = conn_.exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }

  // Declared before conn_ because members are destroyed in reverse order: the connection has to go
  // before the directory that holds its file.
  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

TEST(DomainNormalize, ListIsSortedAndUnique) {
  // Six inputs give three domains: " @Firma.PL " is trimmed, loses its @ and is lowercased into a
  // duplicate of "firma.pl", while "" and "@@" have nothing left and are dropped.
  EXPECT_EQ(company_domains_parse({"zeta.pl", " @Firma.PL ", "", "@@", "firma.pl", "alfa.pl"}),
            (std::vector<std::string>{"alfa.pl", "firma.pl", "zeta.pl"}));
  EXPECT_EQ(company_domains_parse({"b.pl", "a.pl"}), company_domains_parse({"a.pl", "b.pl"}));
  EXPECT_TRUE(company_domains_parse({}).empty());
}

TEST(SlaParse, OnlyObjectsOfIntegers) {
  struct Case {
    std::string_view in;
    // An empty map and nullopt are different results: "{}" is a valid SLA with no entries, "" is
    // not valid at all.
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

TEST_F(LookupsTest, ContactIdByEmailIgnoresAsciiCaseOnly) {
  exec(R"sql(
    INSERT INTO clients (id, email, name, domain) VALUES
      (7, 'Anna.Nowak@Firma.pl', 'Anna', 'firma.pl'),
      (8, 'łukasz@firma.pl', 'Łukasz', 'firma.pl');
  )sql");
  // The padding and the newline are trimmed from the argument, and case is ignored although the
  // stored address is itself in mixed case.
  EXPECT_EQ(*contact_id_by_email(conn_, "  anna.nowak@FIRMA.PL\n"), std::optional<std::int64_t>(7));
  EXPECT_EQ(*contact_id_by_email(conn_, "łukasz@firma.pl"), std::optional<std::int64_t>(8));
  EXPECT_EQ(*contact_id_by_email(conn_, "ŁUKASZ@firma.pl"), std::nullopt);  // lower() folds ASCII only
  EXPECT_EQ(*contact_id_by_email(conn_, "nobody@firma.pl"), std::nullopt);
}

TEST_F(LookupsTest, RowReadersAndBothJsonForms) {
  // Company 1 has one new and one closed ticket, hence openTickets 1, totalTickets 2 and
  // lastContactAt 70, the later of 50 and 70. Company 2 stores an object where a domain list
  // belongs and cut-off JSON as its sla.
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
    // The reader takes the statement's current row, so step() must have produced one first.
    EXPECT_TRUE(*st->step());
    auto c = company_from_row(*st);
    EXPECT_TRUE(c.ok());
    return *c;
  };
  Company firma = read_company(1);
  // The sla was stored with "2" first but comes out with "10" first, because its keys are strings
  // and "1" sorts before "2".
  EXPECT_EQ(company_write(firma).value(),
            R"({"id":1,"name":"Firma","domains":["firma.pl"],"folderId":3,"folderPath":"Klienci/Firma",)"
            R"("phone":"","address":"","taxId":"123","website":"","notes":"","defaultPriority":2,)"
            R"("sla":{"10":5,"2":90},"openTickets":1,"totalTickets":2,"contactCount":1,"lastContactAt":70,)"
            R"("createdAt":100,"updatedAt":200,"ignored":false})");
  // Same values as above, but the keys are in alphabetical order, so text from the two forms can't
  // be compared directly.
  EXPECT_EQ(company_to_json(firma).dump(),
            R"({"address":"","contactCount":1,"createdAt":100,"defaultPriority":2,"domains":["firma.pl"],)"
            R"("folderId":3,"folderPath":"Klienci/Firma","id":1,"ignored":false,"lastContactAt":70,)"
            R"("name":"Firma","notes":"","openTickets":1,"phone":"","sla":{"10":5,"2":90},"taxId":"123",)"
            R"("totalTickets":2,"updatedAt":200,"website":""})");

  Company empty = read_company(2);
  // read_company has already checked that the row was read successfully: bad JSON in domains or
  // sla becomes an empty value and doesn't fail the company.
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
  // The insert succeeds because SQLite keeps text it can't convert in an integer column, so the
  // wrong type only comes to light in the reader.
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
