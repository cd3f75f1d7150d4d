#include "inspection/duplicates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::inspection {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;

TEST(DuplicateScore, SubjectsAndTexts) {
  for (const char* s : {"Re: Awaria drukarki", "FWD: re: Awaria drukarki", "[Ticket #12] Odp: Awaria drukarki",
                        "RE[2]: Awaria drukarki", "re (3) : Awaria   drukarki", "AW: [lista] Awaria drukarki"})
    EXPECT_EQ(dup_normalize_subject(s), "awaria drukarki") << s;
  EXPECT_EQ(dup_normalize_subject("Re:"), "");
  EXPECT_EQ(dup_normalize_subject("(No Subject)"), "");
  EXPECT_EQ(dup_normalize_subject("(BEZ TEMATU)"), "");
  EXPECT_EQ(dup_normalize_subject("Kein Betreff"), "kein betreff");
  EXPECT_EQ(dup_normalize_subject("Rezerwacja: sala"), "rezerwacja: sala") << "a longer word keeps its prefix";
  EXPECT_EQ(dup_token_set("Faktury fakturach 12 1234 ab, oraz faktura"),
            (std::set<std::string>{"1234", "faktur"}));

  EXPECT_EQ(duplicate_score("Re: Awaria drukarki", "a", "Awaria drukarki", "b"), 1.0);
  EXPECT_EQ(duplicate_score("Re:", "", "Re:", ""), std::nullopt);
  const std::string text = "zamowienie numer 556677 dostawa paleta magazyn kurier faktura korekta termin wysylka";
  const auto by_text = duplicate_score("Pytanie", text, "Inna sprawa", text);
  ASSERT_TRUE(by_text.has_value());
  EXPECT_DOUBLE_EQ(*by_text, 0.99);
  EXPECT_EQ(duplicate_score("Awaria drukarki w biurze", "", "Zamowienie papieru", ""), std::nullopt);
  const auto partial = duplicate_score("Awaria drukarki biuro", "", "Awaria drukarki magazyn", "");
  ASSERT_TRUE(partial.has_value());
  EXPECT_NEAR(*partial, 0.9 * (2.0 * 2 / 6), 1e-9);
}

class DuplicatesDb : public ::testing::Test {
 protected:
  DuplicatesDb() {
    clock_.set_unix_seconds(kNow);
    auto c = store::open_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@firma.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@k.example', 'Jan Kowalski', 'k.example'), "
         "(2, 'jan.k@inny.example', 'jan  KOWALSKI', 'inny.example'), (3, 'ola@k.example', 'Ola', 'k.example');");
  }
  ~DuplicatesDb() override { store::store_take(store_); }
  void exec(std::string_view sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    Status st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  std::int64_t number(std::string_view sql) {
    auto g = store::store_lock(store_);
    return store::query_one<std::int64_t>(g->conn(), sql).value();
  }
  std::int64_t ticket(std::optional<std::int64_t> client, std::string subject, std::string status = "open",
                      std::int64_t at = kNow) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO tickets (account_id, client_id, subject, norm_subject, status, created_at, "
                               "updated_at, last_message_at) VALUES (1, ?1, ?2, lower(?2), ?3, ?4, ?4, ?4)",
                               client, subject, status, at)
                    .ok());
    return g->conn().last_insert_rowid();
  }
  std::vector<std::pair<std::int64_t, double>> scan(std::int64_t id) {
    auto g = store::store_lock(store_);
    auto r = scan_ticket_duplicates(g->conn(), id);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<std::pair<std::int64_t, double>>{};
  }

  test::TempDir dir_{"torvelle-dup"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
};

TEST_F(DuplicatesDb, ScanKeepsTheThreeBestAndDismissedPairs) {
  const auto t = ticket(1, "Awaria drukarki");
  const auto a = ticket(1, "Re: Awaria drukarki");
  const auto b = ticket(1, "Fwd: awaria drukarki");
  const auto c = ticket(1, "[x] AWARIA DRUKARKI");
  const auto d = ticket(1, "Awaria drukarki!");
  const auto by_name = ticket(2, "Awaria drukarki");  // another contact with the same name key
  const auto closed = ticket(1, "Awaria drukarki", "closed");
  const auto old = ticket(1, "Awaria drukarki", "open", kNow - 30 * 86400);
  const auto other = ticket(3, "Awaria drukarki");
  (void)closed, (void)old, (void)other;
  const auto found = scan(t);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (std::pair<std::int64_t, double>{a, 1.0}));
  EXPECT_EQ(found[1].first, b);
  EXPECT_EQ(found[2].first, c) << "equal scores: smaller ids first";
  (void)d, (void)by_name;
  EXPECT_EQ(number("SELECT count(*) FROM ticket_duplicates"), 3);
  EXPECT_EQ(number("SELECT count(*) FROM ticket_dup_checks WHERE ticket_id = " + std::to_string(t)), 1);

  // A dismissed pair survives the next scan and only gets the new score.
  exec("UPDATE ticket_duplicates SET dismissed = 1, score = 0.5, found_at = 7 WHERE hi = " + std::to_string(a));
  clock_.set_unix_seconds(kNow + 60);
  scan(t);
  EXPECT_EQ(number("SELECT dismissed FROM ticket_duplicates WHERE hi = " + std::to_string(a)), 1);
  EXPECT_EQ(number("SELECT found_at FROM ticket_duplicates WHERE hi = " + std::to_string(a)), 7);
  EXPECT_EQ(number("SELECT score = 1.0 FROM ticket_duplicates WHERE hi = " + std::to_string(a)), 1);

  // The command returns the best undismissed pair; closing the shown ticket hides them all.
  Json best = ticket_duplicate(store_, t).value();
  EXPECT_EQ(best["ticketId"], b) << best.dump();
  EXPECT_EQ(best["clientName"], "Jan Kowalski");
  EXPECT_EQ(best["clientEmail"], "jan@k.example");
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(b));
  EXPECT_EQ(ticket_duplicate(store_, t).value()["ticketId"], c) << "a closed other ticket is skipped";
  EXPECT_TRUE(ticket_duplicate(store_, 9999).value().is_null());

  // A closed ticket: undismissed pairs go, the check is recorded, nothing is found.
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(t));
  EXPECT_TRUE(scan(t).empty());
  EXPECT_EQ(number("SELECT count(*) FROM ticket_duplicates WHERE dismissed = 0 AND (lo = " + std::to_string(t) +
                   " OR hi = " + std::to_string(t) + ")"),
            0);
  EXPECT_EQ(number("SELECT checked_at FROM ticket_dup_checks WHERE ticket_id = " + std::to_string(t)), kNow + 60);
}

TEST_F(DuplicatesDb, AStaleTicketIsScannedByTheCommandAFreshOneIsNot) {
  const auto t = ticket(1, "Zwrot towaru");
  const auto u = ticket(1, "Re: Zwrot towaru");
  EXPECT_EQ(ticket_duplicate(store_, t).value()["ticketId"], u);
  exec("DELETE FROM ticket_duplicates");
  EXPECT_TRUE(ticket_duplicate(store_, t).value().is_null()) << "unchanged ticket: no recomputation";
  exec("UPDATE tickets SET last_message_at = last_message_at + 1 WHERE id = " + std::to_string(t));
  EXPECT_EQ(ticket_duplicate(store_, t).value()["ticketId"], u);
}

}  // namespace
}  // namespace torvelle::inspection
