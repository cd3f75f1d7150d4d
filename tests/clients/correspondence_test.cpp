// The correspondence query over the shared seed: resolution of each target, refusals, directions,
// one row per Message-ID, whole-address matching, the widened text condition while the index lags,
// and that hostile texts only ever reach SQLite as bound values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "clients/clients_seed.h"
#include "clients/companies.h"
#include "clients/company_view/company_domain.h"
#include "clients/contacts.h"
#include "clients/history/correspondence.h"
#include "mail/sender_lookups.h"
#include "search/backfill_mark.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

using namespace test::seed;

class CorrespondenceTest : public ::testing::Test {
 protected:
  CorrespondenceTest() : dir_("torvelle-history") { conn_ = test::clients_seeded_db(dir_ / "quillmar.db"); }

  Result<Correspondence> run(ClientTarget target, std::uint32_t limit = 30, std::optional<std::string> query = {}) {
    CorrespondenceArgs a;
    a.target = std::move(target);
    a.limit = limit;
    a.query = std::move(query);
    return build_company_view(conn_, a);
  }
  // "id:direction" of each row, and the total.
  std::string rows(const Result<Correspondence>& r) {
    if (!r.ok()) return "error: " + error_display(r.error());
    std::string out;
    for (const auto& m : r->messages) out += std::to_string(m.id) + ":" + m.direction + " ";
    return out + "total " + std::to_string(r->total);
  }
  std::string error_of(const Result<Correspondence>& r) { return r.ok() ? "ok" : error_display(r.error()); }

  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

TEST_F(CorrespondenceTest, CompanyContactAddressAndDomain) {
  const std::string alfa = "9:from_us 8:from_client 3:other 2:from_us 1:from_client 15:from_client total 6";
  EXPECT_EQ(rows(run(CompanyTarget{kAlfa})), alfa);
  EXPECT_EQ(rows(run(ContactTarget{kAnna})), alfa);  // her tickets (1, 5) and her address
  EXPECT_EQ(rows(run(AddressTarget{"  @@Anna@ALFA.pl "})), alfa);
  EXPECT_EQ(rows(run(ContactTarget{kLukasz})), "total 0");  // the company's other tickets are not his
  EXPECT_EQ(rows(run(AddressTarget{"nna@alfa.pl"})), "total 0");  // "banna@alfa.pl" is another address
  EXPECT_EQ(rows(run(AddressTarget{"sub.alfa.pl"})), "10:from_client 9:from_us total 2");
  EXPECT_EQ(rows(run(AddressTarget{"ALFA.pl"})), alfa);  // owned: the company's tickets come along
  EXPECT_EQ(rows(run(CompanyTarget{kGamma})), "14:from_client 15:other total 2");  // tickets only; Anna is no Gamma person
  EXPECT_EQ(rows(run(CompanyTarget{kEmpty})), "total 0");
  // Free-mail entries of a company's list are passed over; the other entry still counts.
  auto free = run(CompanyTarget{kFreeLister});
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(free->client.domains, std::vector<std::string>{"delta.pl"});
  auto beta = run(CompanyTarget{kBeta});
  ASSERT_TRUE(beta.ok());
  EXPECT_EQ(beta->client.domains, (std::vector<std::string>{"beta.pl", "beta-group.com"}));
  EXPECT_EQ(rows(beta), "12:from_client 4:from_client total 2");  // both accounts

  auto resolved = run(AddressTarget{"anna@alfa.pl"});
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->client.kind, "address");
  EXPECT_EQ(resolved->client.id, kAnna);
  EXPECT_EQ(resolved->client.name, "Anna Nowak");
  auto domain = run(AddressTarget{"alfa.pl"});
  EXPECT_EQ(domain->client.kind, "domain");
  EXPECT_EQ(domain->client.company_id, kAlfa);
  EXPECT_EQ(domain->client.name, "Alfa");
  auto stranger = run(AddressTarget{"Nowy@Zeta.pl"});
  EXPECT_EQ(stranger->client.name, "nowy@zeta.pl");
  EXPECT_FALSE(stranger->client.id.has_value());
}

TEST_F(CorrespondenceTest, Refusals) {
  struct Case {
    ClientTarget target;
    std::uint32_t limit;
    std::string want;
  } cases[] = {
      {CompanyTarget{kAlfa}, 0, "limit must be 1..30"},
      {CompanyTarget{kAlfa}, 31, "limit must be 1..30"},
      {CompanyTarget{kAlfa}, 1, "ok"},
      {CompanyTarget{999}, 30, "no company with id 999"},
      {ContactTarget{999}, 30, "no contact with id 999"},
      {AddressTarget{"a@"}, 30, "\"a@\" is not an e-mail address"},
      {AddressTarget{"x@y"}, 30, "ok"},
      {AddressTarget{" ab@ "}, 30, "\" ab@ \" is not an e-mail address"},
      {AddressTarget{"a b@alfa.pl"}, 30, "\"a b@alfa.pl\" is not an e-mail address"},
      {AddressTarget{" GMAIL.com"}, 30,
       "gmail.com is a free-mail domain shared by many unrelated people: pass the person's full e-mail address"},
      {AddressTarget{"Kowalski"}, 30,
       "\"Kowalski\" is neither an e-mail address nor a domain; use find_client to look the client up by name"},
      {AddressTarget{"a b.pl"}, 30,
       "\"a b.pl\" is neither an e-mail address nor a domain; use find_client to look the client up by name"},
      {AddressTarget{""}, 30,
       "\"\" is neither an e-mail address nor a domain; use find_client to look the client up by name"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(run(c.target, c.limit)), c.want) << c.want;
  CorrespondenceArgs a;
  a.target = CompanyTarget{kAlfa};
  a.account_id = 99;
  EXPECT_EQ(error_of(build_company_view(conn_, a)), "no account with id 99");
  EXPECT_EQ(error_of(run(CompanyTarget{kAlfa}, 30, " \"\" ")), "query has no words to search for");
}

TEST_F(CorrespondenceTest, LimitDatesAndAccount) {
  EXPECT_EQ(rows(run(CompanyTarget{kAlfa}, 2)), "9:from_us 8:from_client total 6");
  CorrespondenceArgs a;
  a.target = CompanyTarget{kAlfa};
  a.limit = 30;
  a.date_from = 1100;
  a.date_to = 1500;
  EXPECT_EQ(rows(build_company_view(conn_, a)), "8:from_client 3:other 2:from_us total 3");
  a.date_from = 1500;
  a.date_to = 1500;
  EXPECT_EQ(rows(build_company_view(conn_, a)), "total 0");
  CorrespondenceArgs b;
  b.target = CompanyTarget{kBeta};
  b.limit = 30;
  b.account_id = kAccount2;
  EXPECT_EQ(rows(build_company_view(conn_, b)), "12:from_client total 1");
}

TEST_F(CorrespondenceTest, TextQueryWidensWhileTheIndexLags) {
  auto full = run(CompanyTarget{kAlfa}, 30, "serwer");
  EXPECT_EQ(rows(full), "1:from_client total 1");
  EXPECT_FALSE(full->index_incomplete);
  EXPECT_FALSE(run(CompanyTarget{kAlfa})->index_incomplete);
  // Message 3 is not indexed yet: only the pattern match finds it, and only while the bookmark says so.
  ASSERT_TRUE(conn_.exec("DELETE FROM mail_index WHERE rowid = 3").ok());
  EXPECT_EQ(rows(run(CompanyTarget{kAlfa}, 30, "widz")), "total 0");
  ASSERT_TRUE(conn_.exec("UPDATE settings SET value = '20' WHERE key = 'search.backfill'").ok());
  EXPECT_EQ(*search::index_coverage_check(conn_), 15);
  auto widened = run(CompanyTarget{kAlfa}, 30, "widz");
  EXPECT_EQ(rows(widened), "3:other total 1");
  EXPECT_TRUE(widened->index_incomplete);
  for (std::string_view mark : {"0", "-4", "abc", "12x"}) {
    auto st = conn_.prepare("UPDATE settings SET value = ?1 WHERE key = 'search.backfill'");
    st->bind(1, mark);
    ASSERT_TRUE(st->run().ok());
    EXPECT_EQ(*search::index_coverage_check(conn_), 0) << mark;
  }
  ASSERT_TRUE(conn_.exec("DELETE FROM settings WHERE key = 'search.backfill'").ok());
  EXPECT_EQ(*search::index_coverage_check(conn_), 0);
}

TEST(EscapeLikeRaw, EscapesWithoutTrimming) {
  EXPECT_EQ(escape_like_raw(R"( a\b%c_d )"), R"( a\\b\%c\_d )");
  EXPECT_EQ(escape_like_raw(""), "");
}

// Every statement prepared while `work` runs, by its SQL text (placeholders, not values).
std::vector<std::string> prepared_sql(store::Connection& conn, const std::function<void()>& work) {
  std::vector<std::string> seen;
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        auto* out = static_cast<std::vector<std::string>*>(ctx);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        out->push_back(sql ? sql : "");
        return 0;
      },
      &seen);
  work();
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
  // The full-text module's own lookups vary with the number of words, not with their text.
  std::erase_if(seen, [](const std::string& sql) { return sql.starts_with("SELECT pgno") || sql.starts_with("PRAGMA"); });
  return seen;
}

TEST_F(CorrespondenceTest, HostileTextsPrepareTheSameSqlAsAPlainWord) {
  const std::string hostile = R"(a'b"c%d_e\f NEAR(x y) subject:z ^w OR NOT "q)";
  auto trace_view = [&](std::string query, std::string address) {
    (void)mail::company_for_address(conn_, "warm.pl");  // the domain map is set up and current before each run
    return prepared_sql(conn_, [&] {
      (void)run(CompanyTarget{kAlfa}, 30, query);
      (void)run(AddressTarget{address}, 30, query);
      (void)run(AddressTarget{address + "@x.pl"}, 30);
    });
  };
  ASSERT_TRUE(conn_.exec("UPDATE settings SET value = '20' WHERE key = 'search.backfill'").ok());  // widened form too
  // Same number of terms and words on both sides, so only the values differ.
  // The plain text has the hostile one's shape (quotes and spaces where it has them), so both split
  // into the same number of terms.
  std::string plain_text = hostile;
  for (char& ch : plain_text)
    if (ch != '"' && ch != ' ') ch = 'x';
  const auto plain = trace_view(plain_text, "plain.pl");
  const auto evil = trace_view(hostile, R"(x'y"z%_\.pl)");
  EXPECT_EQ(plain, evil);
  EXPECT_FALSE(plain.empty());
  for (const auto& sql : evil) {
    EXPECT_EQ(sql.find("NEAR"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("x'y"), std::string::npos) << sql;
  }

  // Each run writes (a contact, a domain): rolled back, so both start from the same register.
  auto trace_lists = [&](const std::string& text) {
    (void)mail::company_for_address(conn_, "warm.pl");  // the domain map is current before each run
    EXPECT_TRUE(conn_.exec("SAVEPOINT trace").ok());
    auto out = prepared_sql(conn_, [&] {
      (void)companies_query(conn_, text);
      (void)contacts_list_read(conn_, std::nullopt, text);
      (void)contacts_list_read(conn_, kAlfa, text);
      (void)contact_insert(conn_, text + "@alfa.pl", std::nullopt, {});
      (void)company_domain_add(conn_, kBeta, text);
      (void)mail::company_for_address(conn_, text);
      (void)contact_id_by_email(conn_, text);
    });
    EXPECT_TRUE(conn_.exec("ROLLBACK TO trace; RELEASE trace").ok());
    return out;
  };
  EXPECT_EQ(trace_lists("plain.pl"), trace_lists(R"(q'u"o%t_e\s.pl)"));
  // "%" is a literal in the list searches.
  auto pct = companies_query(conn_, std::string("%"));
  ASSERT_TRUE(pct.ok());
  EXPECT_TRUE(pct->empty());
}

}  // namespace
}  // namespace torvelle::clients
