/*
 * Checks how likely duplicate tickets are scored, stored and offered. The first test covers the
 * pure text functions; the rest work on a fresh profile database under a fake clock. A scan of one
 * ticket writes its pairs to ticket_duplicates and notes the check in ticket_dup_checks. The
 * command ticket_duplicate reads those pairs and scans first when the noted check is out of date,
 * and duplicate_scan_run checks the due tickets of one account in separately locked steps.
 */
#include "inspection/duplicates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <tuple>

#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::inspection {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;

TEST(DuplicateScore, SubjectsAndTexts) {
  // Stacked reply and forward marks, counters such as "[2]" or "(3)" and bracketed tags are all
  // stripped, and runs of spaces shrink to one, so these six subjects share one form.
  for (const char* s : {"Re: Awaria drukarki", "FWD: re: Awaria drukarki", "[Ticket #12] Odp: Awaria drukarki",
                        "RE[2]: Awaria drukarki", "re (3) : Awaria   drukarki", "AW: [lista] Awaria drukarki"})
    EXPECT_EQ(dup_normalize_subject(s), "awaria drukarki") << s;
  EXPECT_EQ(dup_normalize_subject("Re:"), "");
  // Two placeholder subjects count as empty, like a bare "Re:", while the German one below stays
  // ordinary text.
  EXPECT_EQ(dup_normalize_subject("(No Subject)"), "");
  EXPECT_EQ(dup_normalize_subject("(BEZ TEMATU)"), "");
  EXPECT_EQ(dup_normalize_subject("Kein Betreff"), "kein betreff");
  EXPECT_EQ(dup_normalize_subject("Rezerwacja: sala"), "rezerwacja: sala") << "a longer word keeps its prefix";
  // The three inflected forms of one word fall together as "faktur". The short "12" and "ab" and
  // the word "oraz" leave no token.
  EXPECT_EQ(dup_token_set("Faktury fakturach 12 1234 ab, oraz faktura"),
            (std::set<std::string>{"1234", "faktur"}));

  // Equal normalised subjects give the full score although the texts differ. Two empty subjects
  // are not taken as equal, so the next line gets no score at all.
  EXPECT_EQ(duplicate_score("Re: Awaria drukarki", "a", "Awaria drukarki", "b"), 1.0);
  EXPECT_EQ(duplicate_score("Re:", "", "Re:", ""), std::nullopt);
  // The same text under unrelated subjects scores 0.99, just under the 1.0 of an equal subject, so
  // a subject match ranks first.
  const std::string text = "zamowienie numer 556677 dostawa paleta magazyn kurier faktura korekta termin wysylka";
  const auto by_text = duplicate_score("Pytanie", text, "Inna sprawa", text);
  ASSERT_TRUE(by_text.has_value());
  EXPECT_DOUBLE_EQ(*by_text, 0.99);
  EXPECT_EQ(duplicate_score("Awaria drukarki w biurze", "", "Zamowienie papieru", ""), std::nullopt);
  const auto partial = duplicate_score("Awaria drukarki biuro", "", "Awaria drukarki magazyn", "");
  ASSERT_TRUE(partial.has_value());
  // Each subject has three tokens and they share two, so the overlap is 2 * 2 / (3 + 3) = 0.667.
  // The subject weight of 0.9 brings it to 0.6.
  EXPECT_NEAR(*partial, 0.9 * (2.0 * 2 / 6), 1e-9);
}

// A profile with one account and three clients. Clients 1 and 2 have different addresses but the
// same name apart from case and spacing. The helpers each take the store lock for their own
// duration, so a test calls them one after another and not while it holds a guard.
class DuplicatesDb : public ::testing::Test {
 protected:
  DuplicatesDb() {
    clock_.set_unix_seconds(kNow);
    auto c = torvelle::test::open_new_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@firma.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@k.example', 'Jan Kowalski', 'k.example'), "
         "(2, 'jan.k@inny.example', 'jan  KOWALSKI', 'inny.example'), (3, 'ola@k.example', 'Ola', 'k.example');");
  }
  // Taking the connection out closes the database before the members, the temporary directory
  // among them, are destroyed.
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
  // All three timestamps get the value of at. The stored norm_subject is merely lower-cased, so
  // "Re: Awaria" goes in as "re: awaria" with its prefix.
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
  // Gives the other ticket's id and the score for each pair found. A failed scan is recorded as a
  // test failure and gives an empty list.
  std::vector<std::pair<std::int64_t, double>> scan(std::int64_t id) {
    auto g = store::store_lock(store_);
    auto r = scan_ticket_duplicates(g->conn(), id);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<std::pair<std::int64_t, double>>{};
  }

  test::TempDir dir_{"torvelle-dup"};
  runtime::FakeClock clock_;
  // Needs clock_ to exist already, so it is declared after it.
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
};

TEST_F(DuplicatesDb, ScanKeepsTheThreeBestAndDismissedPairs) {
  // Created first, so t has the smallest id and is the lo side of its pairs. That is why the
  // queries below can pick a pair by hi alone.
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
  // The clock moves on so that a rewritten found_at would show as kNow + 60 instead of the 7
  // planted above.
  clock_.set_unix_seconds(kNow + 60);
  scan(t);
  EXPECT_EQ(number("SELECT dismissed FROM ticket_duplicates WHERE hi = " + std::to_string(a)), 1);
  EXPECT_EQ(number("SELECT found_at FROM ticket_duplicates WHERE hi = " + std::to_string(a)), 7);
  EXPECT_EQ(number("SELECT score = 1.0 FROM ticket_duplicates WHERE hi = " + std::to_string(a)), 1);

  // The command returns the best undismissed pair; closing the shown ticket hides them all.
  Json best = ticket_duplicate(store_, t).value();
  // The pair with a has the same top score but is dismissed, so b, the next id, is offered.
  EXPECT_EQ(best["ticketId"], b) << best.dump();
  EXPECT_EQ(best["clientName"], "Jan Kowalski");
  EXPECT_EQ(best["clientEmail"], "jan@k.example");
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(b));
  EXPECT_EQ(ticket_duplicate(store_, t).value()["ticketId"], c) << "a closed other ticket is skipped";
  // An unknown ticket gives a null value and no error.
  EXPECT_TRUE(ticket_duplicate(store_, 9999).value().is_null());

  // A closed ticket: undismissed pairs go, the check is recorded, nothing is found.
  exec("UPDATE tickets SET status = 'closed' WHERE id = " + std::to_string(t));
  EXPECT_TRUE(scan(t).empty());
  // A ticket can stand on either side of a pair, so both columns are searched.
  EXPECT_EQ(number("SELECT count(*) FROM ticket_duplicates WHERE dismissed = 0 AND (lo = " + std::to_string(t) +
                   " OR hi = " + std::to_string(t) + ")"),
            0);
  EXPECT_EQ(number("SELECT checked_at FROM ticket_dup_checks WHERE ticket_id = " + std::to_string(t)), kNow + 60);
}

// Freshness is judged by the last_message_at noted at the check. The first call finds no note for
// the ticket and scans it before answering.
TEST_F(DuplicatesDb, AStaleTicketIsScannedByTheCommandAFreshOneIsNot) {
  const auto t = ticket(1, "Zwrot towaru");
  const auto u = ticket(1, "Re: Zwrot towaru");
  EXPECT_EQ(ticket_duplicate(store_, t).value()["ticketId"], u);
  // Only the pairs go and the note of the check stays, so a null answer shows that the command
  // trusted the note.
  exec("DELETE FROM ticket_duplicates");
  EXPECT_TRUE(ticket_duplicate(store_, t).value().is_null()) << "unchanged ticket: no recomputation";
  // One second more makes the ticket newer than its noted check, which brings the scan and the
  // pair back.
  exec("UPDATE tickets SET last_message_at = last_message_at + 1 WHERE id = " + std::to_string(t));
  EXPECT_EQ(ticket_duplicate(store_, t).value()["ticketId"], u);
}


// The sync's run in steps. A locker that hands out the test's Store at the generation it had when
// the run began, as the sync does, and counts the steps.
class DuplicateRun : public DuplicatesDb {
 protected:
  // The second account lets a test place a ticket outside the account that run() scans.
  DuplicateRun() {
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (2, 'Q', 'q@firma.example', 'q', 'h', 993, 'tls', 'h', 465, 'tls')");
    generation_ = store::store_lock(store_)->generation();
  }
  // Runs the scan for account 1. The hook before_step gets a step index counted from zero, and
  // steps_ also counts an attempt whose lock fails.
  Status run(std::chrono::milliseconds budget, const std::function<void(int)>& before_step = {}) {
    steps_ = 0;
    return duplicate_scan_run(
        [&]() -> Result<store::StoreGuard> {
          // Called before the lock is taken, so the hook may lock the store itself or swap its
          // connection.
          if (before_step) before_step(steps_);
          ++steps_;
          return store::store_relock(store_, generation_);
        },
        1, budget);
  }
  using Rows = std::vector<std::tuple<std::int64_t, std::int64_t, double, std::int64_t>>;
  // found_at is left out, so comparing two results rests on the pairs, their scores and the
  // dismissed marks.
  Rows pairs() {
    auto g = store::store_lock(store_);
    return store::query_all<Rows::value_type>(g->conn(),
                                              "SELECT lo, hi, score, dismissed FROM ticket_duplicates ORDER BY lo, hi")
        .value();
  }
  std::vector<std::int64_t> checked() {
    auto g = store::store_lock(store_);
    return store::query_all<std::int64_t>(g->conn(), "SELECT ticket_id FROM ticket_dup_checks ORDER BY ticket_id")
        .value();
  }

  std::uint64_t generation_ = 0;
  int steps_ = 0;
};

TEST_F(DuplicateRun, StepsLeaveWhatOneTransactionLeft) {
  // Due: open tickets of account 1 with a message in the last 14 days and no current check.
  std::vector<std::int64_t> due;  // newest first
  for (int i = 0; i < 6; ++i)
    due.push_back(ticket(1 + i % 2, i % 3 == 0 ? "Awaria drukarki" : "Re: awaria drukarki", "open", kNow - i * 3600));
  // Its noted check matches its last message, so this ticket is not due. The next one was checked
  // at kNow - 300 but has a message from kNow - 200, so it is.
  const auto fresh = ticket(1, "Awaria drukarki", "open", kNow - 100);
  exec("INSERT INTO ticket_dup_checks (ticket_id, last_message_at, checked_at) VALUES (" + std::to_string(fresh) +
       ", " + std::to_string(kNow - 100) + ", 1)");
  const auto stale = ticket(1, "Awaria drukarki", "open", kNow - 200);
  exec("INSERT INTO ticket_dup_checks (ticket_id, last_message_at, checked_at) VALUES (" + std::to_string(stale) +
       ", " + std::to_string(kNow - 300) + ", 1)");
  // The time kNow - 200 lies between the first ticket at kNow and the second at kNow - 3600, so
  // index 1 keeps the list newest first and makes seven due tickets.
  due.insert(due.begin() + 1, stale);
  (void)ticket(1, "Awaria drukarki", "closed");
  (void)ticket(1, "Awaria drukarki", "open", kNow - 15 * 86400);
  exec("UPDATE tickets SET account_id = 2 WHERE id = " + std::to_string(ticket(1, "Awaria drukarki")));
  // A dismissed pair with score 0, planted before the run. It stays for both ways of checking,
  // which must each give it the same new score.
  exec("INSERT INTO ticket_duplicates (lo, hi, score, found_at, dismissed) VALUES (" + std::to_string(due[0]) + ", " +
       std::to_string(due[3]) + ", 0, 1, 1)");

  ASSERT_TRUE(run(std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(steps_, static_cast<int>(due.size())) << "without a budget each step checks one ticket";
  const Rows stepped = pairs();
  const auto stepped_checks = checked();
  EXPECT_FALSE(stepped.empty());

  // The same tickets checked newest first in one transaction.
  exec("DELETE FROM ticket_duplicates WHERE dismissed = 0; DELETE FROM ticket_dup_checks WHERE ticket_id != " +
       std::to_string(fresh));
  // Puts the outdated note back, so the second pass starts from the same checks as the first.
  exec("INSERT INTO ticket_dup_checks (ticket_id, last_message_at, checked_at) VALUES (" + std::to_string(stale) +
       ", " + std::to_string(kNow - 300) + ", 1)");
  {
    auto g = store::store_lock(store_);
    auto tx = store::begin_transaction(g->conn());
    for (std::int64_t id : due) ASSERT_TRUE(scan_ticket_duplicates(g->conn(), id).ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  // Splitting the work over steps must not show in the result: pairs, scores, dismissed marks and
  // checked tickets all agree.
  EXPECT_EQ(stepped, pairs());
  EXPECT_EQ(stepped_checks, checked());
}

TEST_F(DuplicateRun, ATicketTheWindowCheckedMeanwhileIsNotCheckedAgain) {
  const auto newest = ticket(1, "Zwrot towaru");
  const auto middle = ticket(1, "Re: Zwrot towaru", "open", kNow - 60);
  const auto oldest = ticket(1, "Fwd: Zwrot towaru", "open", kNow - 120);
  (void)newest, (void)middle;
  // Before the second step the command checks the oldest ticket by itself. The run has then only
  // the middle one left, so three tickets are checked in two steps.
  ASSERT_TRUE(run(std::chrono::milliseconds(0), [&](int step) {
                if (step == 1) {
                  EXPECT_FALSE(ticket_duplicate(store_, oldest).value().is_null());
                }
              }).ok());
  EXPECT_EQ(steps_, 2);
  EXPECT_EQ(checked().size(), 3u);
}

TEST_F(DuplicateRun, AProfileSwitchBetweenStepsEndsTheRun) {
  for (int i = 0; i < 4; ++i) (void)ticket(1, "Zwrot towaru", "open", kNow - i);
  std::optional<store::Connection> first;
  test::TempDir other_dir{"torvelle-dup-other"};
  // Two steps finish, then the store gets another database before the third lock. The generation
  // remembered by the run no longer fits, so the relock fails, and that attempt is the third one
  // counted.
  const Status st = run(std::chrono::milliseconds(0), [&](int step) {
    if (step != 2) return;
    first = store::store_take(store_);
    store::store_put(store_, store::open_store(other_dir / "other.db").value());
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(error_display(st.error()), error_display(store::profile_locked_error()));
  EXPECT_EQ(steps_, 3);
  EXPECT_TRUE(checked().empty()) << "nothing lands in the profile opened meanwhile";
  // Closes the other database and puts the first connection back, to see what the finished steps
  // left there.
  store::store_take(store_);
  store::store_put(store_, std::move(*first));
  EXPECT_EQ(checked().size(), 2u) << "the steps before the switch stay";
}

TEST_F(DuplicateRun, ChecksAtMost300TicketsNewestFirst) {
  // Makes 305 tickets, i from 0 to 304, each one second older than the one before.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 304) "
       "INSERT INTO tickets (account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
       "SELECT 1, 'T' || i, 't' || i, 'open', " + std::to_string(kNow) + " - i, 0, " + std::to_string(kNow) +
       " - i FROM n");
  ASSERT_TRUE(run(std::chrono::seconds(5)).ok());
  EXPECT_EQ(checked().size(), 300u);
  // The 300 newest have i from 0 to 299, so their times lie above kNow - 300. None of them may
  // lack a check, which shows that the five left out are the oldest.
  EXPECT_EQ(number("SELECT count(*) FROM tickets t LEFT JOIN ticket_dup_checks c ON c.ticket_id = t.id WHERE "
                   "c.ticket_id IS NULL AND t.last_message_at > " + std::to_string(kNow - 300)),
            0);
}

}  // namespace
}  // namespace torvelle::inspection
