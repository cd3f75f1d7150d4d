/*
 * Feeds the diagnostics hooks and reads the outcome back through diag_collect, except for the
 * masking table, which calls diag_mask_text directly. Lock waits, tasks and sessions are begin and
 * end pairs: a begin raises the current number and the total, an end lowers only the current
 * number, and peaks remain. The tests end pairs late, twice, after a move and after a reset to
 * show that the counts never drop below zero. The last two check that the hooks allocate nothing
 * once warm and stay balanced under eight threads. The fixture resets the shared counters around
 * each test, so totals can be compared exactly.
 */
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "diag/report.h"
#include "diag_fixture.h"
#include "support/alloc_count.h"

namespace torvelle::diag::test {
namespace {

using namespace std::chrono_literals;

class DiagFeeds : public DiagTest {};

TEST(DiagMask, Table) {
  std::string long_words;  // 40 words of 4 letters: 199 characters
  for (int i = 0; i < 40; ++i) long_words += i ? " word" : "word";
  // Each letter takes two bytes in UTF-8, so a cut by bytes would keep only 70 of them; the limit
  // is 140 characters.
  std::string polish, polish_140;
  for (int i = 0; i < 200; ++i) polish += "ł";
  for (int i = 0; i < 140; ++i) polish_140 += "ł";
  // 136 letters, a space and "<ad" make 140. The address is masked first and the text cut
  // afterwards, so the cut can shorten the mask but never expose part of an address.
  std::string before_cut(136, 'a');

  struct Case {
    const char* name;
    std::string text;
    std::string stored;
  };
  // Text is split at white space and joined with single spaces. A word with an at sign is replaced
  // whole, including the punctuation glued to it. LOGIN as a word of its own, in capitals, hides
  // all that follows; AUTHENTICATE leaves one more word, the mechanism, readable.
  const Case cases[] = {
      {"two spaces and a tab", "połączenie  \tnieudane", "połączenie nieudane"},
      {"only white space", " \t\n\u00A0 ", ""},
      {"empty", "", ""},
      {"leading and trailing white space", "\n  a b \r\n", "a b"},
      {"Unicode white space separates", "a\u2003b\u3000c", "a b c"},
      {"address", "login jan@firma.pl failed", "login <adres> failed"},
      {"lone at sign", "x @ y", "x <adres> y"},
      {"word ending in at sign", "x@", "<adres>"},
      {"punctuation glued to an address", "(<jan@firma.pl>), dalej", "<adres> dalej"},
      {"two addresses", "a@b c@d", "<adres> <adres>"},
      {"ill-formed UTF-8 becomes U+FFFD", "z\xff" "a", "z\uFFFDa"},
      {"200 characters keep their first 140", long_words, long_words.substr(0, 140)},
      {"a Polish letter is one character", polish, polish_140},
      {"the cut may fall inside the mask", before_cut + " x@y", before_cut + " <ad"},
      {"everything after LOGIN is hidden", "A1 BAD LOGIN jan \"tajne haslo\" {6}", "A1 BAD LOGIN <ukryte>"},
      {"AUTHENTICATE keeps its mechanism", "AUTHENTICATE XOAUTH2 dXNlcj1qYW4= x", "AUTHENTICATE XOAUTH2 <ukryte>"},
      {"LOGIN as the last word", "odrzucono LOGIN", "odrzucono LOGIN"},
      {"lower-case login is ordinary text", "password login refused by jan@x", "password login refused by <adres>"},
      {"a LOGIN glued to punctuation is not the command", "(LOGINDISABLED) LOGIN:", "(LOGINDISABLED) LOGIN:"},
  };
  for (const auto& c : cases) EXPECT_EQ(diag_mask_text(c.text), c.stored) << c.name;
}

TEST_F(DiagFeeds, LoggedEventIsMaskedAndStamped) {
  // An hour after the epoch, shown as 01:00:00 because the fixture sets the zone to UTC.
  clock_.set_wall(3600);
  diag_log_event(kKindImapError, "pobieranie treści:  odrzucono\tanna@example.com");
  auto s = diag_collect();
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0].at, "01:00:00");
  EXPECT_EQ(s.errors[0].kind, "błąd IMAP");
  EXPECT_EQ(s.errors[0].text, "pobieranie treści: odrzucono <adres>");
}

TEST_F(DiagFeeds, LockWaits) {
  auto first = diag_lock_wait_begin();
  auto second = diag_lock_wait_begin();
  auto s = diag_collect();
  EXPECT_EQ(s.lock_waiting, 2u);
  EXPECT_EQ(s.lock_waits, 2u);

  // One nanosecond short of 1235 ms, so rounding would give 1235 and truncation gives 1234.
  clock_.advance(1234ms + 999999ns);
  diag_lock_wait_end(first);
  s = diag_collect();
  EXPECT_EQ(s.lock_waiting, 1u);
  EXPECT_EQ(s.lock_longest_ms, 1234u) << "whole milliseconds, truncated";

  // The clock now stands before the moment the second wait began. Its negative duration must count
  // as zero, not as a huge unsigned number.
  clock_.advance(-1h);
  diag_lock_wait_end(second);
  s = diag_collect();
  EXPECT_EQ(s.lock_waiting, 0u);
  EXPECT_EQ(s.lock_waiting_peak, 2u);
  EXPECT_EQ(s.lock_longest_ms, 1234u) << "a clock that went backwards counts 0 ms";

  diag_lock_wait_end(diag_lock_wait_begin());
  diag_lock_wait_end(first);  // an unmatched end must not wrap the count
  s = diag_collect();
  EXPECT_EQ(s.lock_waiting, 0u);
  // The total counts begins, so the extra end changes neither number.
  EXPECT_EQ(s.lock_waits, 3u);
}

TEST_F(DiagFeeds, TaskGuards) {
  {
    auto a = diag_task_started(DiagTaskKind::Sync);
    auto b = diag_task_started(DiagTaskKind::Sync);
    auto moved = std::move(b);  // a moved guard releases once, from its new owner
    auto s = diag_collect();
    // Two, not three: the move hands over the registration and b no longer counts.
    EXPECT_EQ(s.tasks[0].current, 2u);
    EXPECT_EQ(s.tasks[0].peak, 2u);
  }
  auto s = diag_collect();
  EXPECT_EQ(s.tasks[0].current, 0u);
  EXPECT_EQ(s.tasks[0].peak, 2u);
  EXPECT_EQ(s.tasks[0].started, 2u);
  // Rows follow the order of DiagTaskKind, so index 5 is Connectors, as the next start confirms.
  EXPECT_EQ(s.tasks[5].name, "wtyczki");
  { auto c = diag_task_started(DiagTaskKind::Connectors); }
  EXPECT_EQ(diag_collect().tasks[5].started, 1u);
}

TEST_F(DiagFeeds, SessionGuards) {
  {
    auto a = diag_session_opened(42);
    auto b = diag_session_opened(42);
    auto other = diag_session_opened(3);
    // Three sessions were open until here, which sets the overall peak of 3 although account 42
    // alone peaks at 2. The assignment must release the old session before the guard forgets it.
    other = std::move(b);  // releases account 3's session, takes over one of account 42
    auto s = diag_collect();
    ASSERT_EQ(s.sessions.size(), 2u);
    // Rows are sorted by account: 3 comes first although 42 was opened earlier.
    EXPECT_EQ(s.sessions[0].account, 3);
    EXPECT_EQ(s.sessions[0].current, 0u);
    EXPECT_EQ(s.sessions[1].current, 2u);
    EXPECT_EQ(s.sessions_now, 2u);
  }
  auto s = diag_collect();
  ASSERT_EQ(s.sessions.size(), 2u) << "closed accounts stay in the table";
  EXPECT_EQ(s.sessions[1].account, 42);
  EXPECT_EQ(s.sessions[1].current, 0u);
  EXPECT_EQ(s.sessions[1].peak, 2u);
  EXPECT_EQ(s.sessions_now, 0u);
  EXPECT_EQ(s.sessions_peak, 3u);
  EXPECT_EQ(s.sessions_opened, 3u);
}

TEST_F(DiagFeeds, GuardOutlivingAResetDoesNotWrap) {
  auto task = diag_task_started(DiagTaskKind::Moves);
  auto session = diag_session_opened(1);
  // Zeroes the counters while both guards are alive. Their release in the block below then meets a
  // count of 0 and must leave it there.
  diag_reset_for_tests();
  {
    auto t = std::move(task);
    auto s = std::move(session);
  }
  auto s = diag_collect();
  EXPECT_EQ(s.tasks[2].current, 0u);
  EXPECT_EQ(s.sessions_now, 0u);
}

TEST_F(DiagFeeds, UncontendedHooksDoNotAllocate) {
  { auto warm = diag_session_opened(5); }  // the account's entry is created once
  // Taken after the warm-up, so the one-time entry for account 5 is not charged to the hooks. The
  // count covers this thread only.
  std::size_t before = torvelle::test::thread_allocations();
  {
    auto task = diag_task_started(DiagTaskKind::StateSync);
    auto session = diag_session_opened(5);
    diag_lock_wait_end(diag_lock_wait_begin());
    diag_body_loaded(10, false, true);
  }
  EXPECT_EQ(torvelle::test::thread_allocations(), before);
}

TEST_F(DiagFeeds, ConcurrentFeedsBalance) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        auto task = diag_task_started(DiagTaskKind::Sync);
        // Four threads share each of the two accounts, so they compete for the same entries.
        auto session = diag_session_opened(t % 2);
        diag_lock_wait_end(diag_lock_wait_begin());
        diag_body_loaded(static_cast<std::uint64_t>(i), true, true);
        if (i % 100 == 0) diag_log_event(kKindImapTimeout, "x@y");
      }
    });
  }
  for (auto& th : threads) th.join();

  auto s = diag_collect();
  EXPECT_EQ(s.tasks[0].current, 0u);
  EXPECT_EQ(s.tasks[0].started, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_GE(s.tasks[0].peak, 1u);
  // Each thread holds one task at a time, so the peak cannot pass 8. How far it gets depends on
  // scheduling, hence a range and not an exact value.
  EXPECT_LE(s.tasks[0].peak, static_cast<std::uint32_t>(kThreads));
  EXPECT_EQ(s.sessions_now, 0u);
  EXPECT_EQ(s.sessions_opened, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_LE(s.sessions_peak, static_cast<std::uint32_t>(kThreads));
  ASSERT_EQ(s.sessions.size(), 2u);
  EXPECT_EQ(s.sessions[0].current + s.sessions[1].current, 0u);
  EXPECT_EQ(s.lock_waiting, 0u);
  EXPECT_EQ(s.lock_waits, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_EQ(s.bodies_total, static_cast<std::uint64_t>(kThreads * kRounds));
  // 16000 loads and 160 events were fed in; the lists keep 50 and 30, while bodies_total still
  // counts every load.
  EXPECT_EQ(s.bodies_last_ms.size(), 50u);
  EXPECT_EQ(s.errors.size(), 30u);
}

}  // namespace
}  // namespace torvelle::diag::test
