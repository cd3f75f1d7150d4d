/*
 * Checks which contacts are suggested for a typed recipient, in what order, and that the answers
 * follow the database as it changes. The fixture fills a new database with a few contacts,
 * companies and tickets, and a helper turns a query into the ordered addresses that the tests
 * compare. Names, marks and incoming times were chosen to work together, so changing one seeded
 * row can shift the expected order in several tests. Suggestions are read over one connection,
 * which lets the cache test write and roll back between reads.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/recipients.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

class RecipientsTest : public ::testing::Test {
 protected:
  RecipientsTest() : dir_("torvelle-recipients") {
    conn_ = std::move(torvelle::test::open_new_store(dir_ / "quillmar.db")).value();
    // Rows 5 and 6 match "kowal" but must stay out: one is ignored, the other has no "@" in its
    // address. Row 7 has an empty name and is found by address alone. The ticket times 500, 900,
    // 100 and 50 drive the ranking.
    Status st = conn_.exec(R"sql(
      INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
        smtp_security) VALUES (1, 'A', 'me@x.pl', 'me', 'h', 993, 'tls', 'h', 465, 'tls');
      INSERT INTO companies (id, name, created_at, updated_at) VALUES (1, 'Kowalex Sp. z o.o.', 0, 0);
      INSERT INTO clients (id, email, name, domain, company_id, vip, ignored) VALUES
        (1, 'lukasz@firma.pl', 'Łukasz Kowalski', 'firma.pl', NULL, 0, 0),
        (2, 'jan.kowalski@firma.pl', 'Jan Kowalski', 'firma.pl', NULL, 1, 0),
        (3, 'anna@firma.pl', 'Anna Bukowalska', 'firma.pl', NULL, 1, 0),
        (4, 'biuro@kowalex.pl', 'Biuro', 'kowalex.pl', 1, 1, 0),
        (5, 'ignored@firma.pl', 'Kowal Ignorowany', 'firma.pl', NULL, 0, 1),
        (6, 'kowal-bez-malpy', 'Kowal Bez Małpy', '', NULL, 0, 0),
        (7, 'kowal@a.pl', '', 'a.pl', NULL, 0, 0),
        (8, 'kowal@b.pl', 'Kowal B', 'b.pl', NULL, 0, 0),
        (9, 'kowal@c.pl', 'Kowal C', 'c.pl', NULL, 0, 0),
        (10, 'strauß@d.pl', 'Weiß', 'd.pl', NULL, 0, 0);
      INSERT INTO tickets (account_id, client_id, subject, norm_subject, created_at, updated_at, last_message_at,
        last_incoming_at) VALUES (1, 1, 's', 's', 0, 0, 0, 500), (1, 8, 's', 's', 0, 0, 0, 900),
        (1, 9, 's', 's', 0, 0, 0, 100), (1, 2, 's', 's', 0, 0, 0, 50);
    )sql");
    EXPECT_TRUE(st.ok()) << error_debug(st.error());
  }
  // Keeps the order of the suggestions. A failed read is recorded and gives an empty list, so the
  // test goes on.
  std::vector<std::string> emails(std::string_view q) {
    auto r = recipients_suggest_read(conn_, q);
    EXPECT_TRUE(r.ok());
    std::vector<std::string> out;
    if (r.ok())
      for (const auto& s : *r) out.push_back(s.email);
    return out;
  }

  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

TEST_F(RecipientsTest, RanksPrefixVipRecentAddress) {
  // Class 0: names and addresses starting with "kowal" or a word of the name starting with it;
  // VIP first (Jan), then latest incoming mail (B 900, Łukasz 500, C 100), then no tickets by address.
  // Class 1: "Bukowalska" holds it inside a word. Class 2: only the company name.
  EXPECT_EQ(emails("kowal"), (std::vector<std::string>{"jan.kowalski@firma.pl", "kowal@b.pl", "lukasz@firma.pl",
                                                       "kowal@c.pl", "kowal@a.pl", "anna@firma.pl",
                                                       "biuro@kowalex.pl"}));
  EXPECT_EQ(emails("lukasz").front(), "lukasz@firma.pl");  // diacritics folded on the contact's side
  EXPECT_EQ(emails("ŁUKASZ").front(), "lukasz@firma.pl");  // and on the query's
  // "ß" is folded to "ss", so "Weiß" begins with "weis".
  EXPECT_EQ(emails("weis"), std::vector<std::string>{"strauß@d.pl"});
  EXPECT_EQ(emails("jan kow"), std::vector<std::string>{"jan.kowalski@firma.pl"});  // whole name prefix
  EXPECT_EQ(emails("kowalski jan"), std::vector<std::string>{});                    // no word runs across the space
}

TEST_F(RecipientsTest, BlankIgnoredAndLimit) {
  // A blank query suggests nobody rather than everybody.
  EXPECT_TRUE(emails("").empty());
  EXPECT_TRUE(emails(" \t ").empty());
  // The word occurs only in the name of contact 5, which is ignored; "bez" below occurs only in
  // contact 6, whose address has no "@".
  EXPECT_TRUE(emails("ignorowany").empty());
  EXPECT_TRUE(emails("bez").empty());
  // Eight seeded contacts can be suggested; these three make eleven, more than the limit.
  ASSERT_TRUE(conn_.exec("INSERT INTO clients (email, name, domain) VALUES ('x1@e.pl', 'x', 'e.pl'), "
                         "('x2@e.pl', 'x', 'e.pl'), ('x3@e.pl', 'x', 'e.pl')").ok());
  EXPECT_EQ(emails("@").size(), 8u);  // eleven addresses hold "@": cut at eight
  EXPECT_EQ(emails("o.o."), std::vector<std::string>{"biuro@kowalex.pl"});  // the company name alone
  auto r = recipients_suggest_read(conn_, "kowal@a");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  // A contact without a company gives null, while an empty name stays an empty string.
  EXPECT_EQ(recipient_suggestions_json(*r).dump(), R"([{"name":"","email":"kowal@a.pl","company":null,"vip":false}])");
  auto company = recipients_suggest_read(conn_, "biuro");
  EXPECT_EQ(recipient_suggestions_json(*company).dump(),
            R"([{"name":"Biuro","email":"biuro@kowalex.pl","company":"Kowalex Sp. z o.o.","vip":true}])");
}

}  // namespace
}  // namespace torvelle::clients

namespace torvelle::clients {
namespace {

// The per-connection suggestion cache never answers from a state the database does not hold.
TEST_F(RecipientsTest, CacheFollowsWritesAndRollbacks) {
  auto exec = [&](std::string_view sql) { ASSERT_TRUE(conn_.exec(sql).ok()) << sql; };
  // B (900) before Łukasz (500) before C (100) among the non-VIP prefix matches.
  auto order = [&] {
    std::vector<std::string> out;
    for (const auto& e : emails("kowal"))
      if (e == "kowal@b.pl" || e == "lukasz@firma.pl" || e == "kowal@c.pl") out.push_back(e);
    return out;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"kowal@b.pl", "lukasz@firma.pl", "kowal@c.pl"}));
  exec("INSERT INTO tickets (account_id, client_id, subject, norm_subject, created_at, updated_at, last_message_at, "
       "last_incoming_at) VALUES (1, 9, 's', 's', 0, 0, 0, 1000)");
  EXPECT_EQ(order(), (std::vector<std::string>{"kowal@c.pl", "kowal@b.pl", "lukasz@firma.pl"}));
  // BEGIN has no COMMIT here, so the transaction stays open over the next read, which runs on the
  // same connection.
  exec("BEGIN; INSERT INTO tickets (account_id, client_id, subject, norm_subject, created_at, updated_at, "
       "last_message_at, last_incoming_at) VALUES (1, 1, 's', 's', 0, 0, 0, 5000)");
  EXPECT_EQ(order().front(), "lukasz@firma.pl");  // inside the transaction its own writes count
  exec("ROLLBACK");
  // The answer read inside the transaction must not survive it: Łukasz is back at 500 and C leads
  // with 1000.
  EXPECT_EQ(order(), (std::vector<std::string>{"kowal@c.pl", "kowal@b.pl", "lukasz@firma.pl"}));
  // C falls back to its other ticket (100), so the time is the latest over a contact's remaining
  // tickets.
  exec("DELETE FROM tickets WHERE client_id = 9 AND last_incoming_at = 1000");
  EXPECT_EQ(order(), (std::vector<std::string>{"kowal@b.pl", "lukasz@firma.pl", "kowal@c.pl"}));
  exec("UPDATE tickets SET client_id = 9 WHERE client_id = 8");  // B's mail now C's
  // C now has 900, Łukasz 500, and B has no ticket left.
  EXPECT_EQ(order(), (std::vector<std::string>{"kowal@c.pl", "lukasz@firma.pl", "kowal@b.pl"}));

  exec("UPDATE clients SET name = 'Zenon Kowalczyk' WHERE id = 3");
  EXPECT_EQ(emails("zenon"), std::vector<std::string>{"anna@firma.pl"});
  exec("UPDATE clients SET ignored = 1 WHERE id = 3");
  EXPECT_TRUE(emails("zenon").empty());
  // Touches the companies table alone, yet the suggestion for its contact has to change.
  exec("UPDATE companies SET name = 'Xyzzy' WHERE id = 1");
  EXPECT_EQ(emails("xyzzy"), std::vector<std::string>{"biuro@kowalex.pl"});
  // Change and rollback run in one call, with no read between them.
  exec("BEGIN; UPDATE clients SET name = 'Quentin' WHERE id = 10; ROLLBACK");
  EXPECT_TRUE(emails("quentin").empty());

  // The write comes from a second connection, so conn_ has to notice a commit it did not make.
  auto other = store::open_store(dir_ / "quillmar.db");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("INSERT INTO clients (email, name, domain) VALUES ('w@w.pl', 'Walenty', 'w.pl')").ok());
  EXPECT_EQ(emails("walen"), std::vector<std::string>{"w@w.pl"});
}

}  // namespace
}  // namespace torvelle::clients
