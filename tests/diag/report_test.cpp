/*
 * Checks the diagnostic report from the hooks that feed it to the two forms it is read in. Hook
 * calls change counters shared by the whole process, diag_collect copies them into a snapshot, and
 * the snapshot is rendered as JSON or as Polish text. Expected totals are absolute, so each
 * DiagReport test relies on its fixture starting from cleared counters. Time comes from the
 * fixture's clock: advance ages notes and lock waits, while advance_wall moves the printed hour.
 */
#include "diag/report.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "diag_fixture.h"

namespace torvelle::diag::test {
namespace {

using namespace std::chrono_literals;

class DiagReport : public DiagTest {};

// Idle kinds are listed too, in a fixed order. The fragment is spliced into a string comparison,
// so a new or reordered task kind has to be changed here as well.
const std::string kZeroTasks =
    R"([{"name":"synchronizacja","current":0,"peak":0,"started":0},)"
    R"({"name":"szkice","current":0,"peak":0,"started":0},)"
    R"({"name":"przenoszenie","current":0,"peak":0,"started":0},)"
    R"({"name":"ocena AI","current":0,"peak":0,"started":0},)"
    R"({"name":"synchronizacja stanu","current":0,"peak":0,"started":0},)"
    R"({"name":"wtyczki","current":0,"peak":0,"started":0}])";

TEST_F(DiagReport, FreshSnapshotIsAllZerosInKeyOrder) {
  // Comparing the dumped string rather than parsed values also pins the key order. Lock callers
  // appear even when all zero, whereas sessions and errors start as empty arrays.
  EXPECT_EQ(diag_report().dump(),
            R"({"generated":"22:13:20","version":"0.1.33","sessionsNow":0,"sessionsPeak":0,"sessionsOpened":0,)"
            R"("sessions":[],"tasks":)" +
                kZeroTasks +
                R"(,"lockWaiting":0,"lockWaitingPeak":0,"lockWaits":0,"lockLongestMs":0,)"
                R"("lockCallers":[{"caller":"okno","waiting":0,"waits":0,"totalMs":0,"longestMs":0},)"
                R"({"caller":"w tle","waiting":0,"waits":0,"totalMs":0,"longestMs":0},)"
                R"({"caller":"agenci","waiting":0,"waits":0,"totalMs":0,"longestMs":0}],)"
                R"("bodiesTotal":0,"bodiesRemote":0,"bodiesFailed":0,"bodiesMedianMs":0,"bodiesMaxMs":0,)"
                R"("bodiesSlow":0,"bodiesLastMs":[],"mailChangedPerMin":0,"reloadsPerMin":0,)"
                R"("mailChangedTotal":0,"reloadsTotal":0,"errors":[]})");

  // With nothing recorded there are no session lines, the line of last times keeps its trailing
  // space, and the error section shrinks to one line ending in "brak".
  EXPECT_EQ(diag_text().get<std::string>(),
            "Torvelle 0.1.33 - raport diagnostyczny, 22:13:20\n"
            "Sesje IMAP: teraz 0, szczyt 0, otwarto razem 0\n"
            "Zadania w tle (teraz / szczyt / uruchomień):\n"
            "  synchronizacja: 0 / 0 / 0\n"
            "  szkice: 0 / 0 / 0\n"
            "  przenoszenie: 0 / 0 / 0\n"
            "  ocena AI: 0 / 0 / 0\n"
            "  synchronizacja stanu: 0 / 0 / 0\n"
            "  wtyczki: 0 / 0 / 0\n"
            "Blokada bazy: czeka 0, szczyt 0, czekań 0, najdłuższe 0 ms\n"
            "  okno: czeka 0, czekań 0, razem 0 ms, najdłuższe 0 ms\n"
            "  w tle: czeka 0, czekań 0, razem 0 ms, najdłuższe 0 ms\n"
            "  agenci: czeka 0, czekań 0, razem 0 ms, najdłuższe 0 ms\n"
            "Wczytania treści: razem 0, z serwera (w ostatnich 0) 0, z błędem 0, mediana 0 ms, maks. 0 ms, "
            "powyżej 3 s: 0\n"
            "  ostatnie czasy (ms): \n"
            "Zdarzenia w ostatniej minucie: mail-changed 0, przeładowania listy 0 (od startu: 0 i 0)\n"
            "Błędy i limity czasu IMAP: brak\n");
}

// Feeds every group through the hooks, as the rest of the core does, and checks both forms.
TEST_F(DiagReport, FilledSnapshotJsonAndText) {
  // The returned handles keep sessions counted as open, so they must stay in scope until the
  // snapshot. Three open at once give peak 3; closing one of account 7's two leaves 2 now, with
  // that account at current 1, peak 2. Account 0 is the one the text calls "nieznane".
  auto a = diag_session_opened(7);
  auto b = diag_session_opened(7);
  auto unknown = diag_session_opened(0);
  { auto closing = std::move(b); }
  // This handle lives on while the second one ends with its block, hence current 1, peak 2,
  // started 2.
  auto sync = diag_task_started(DiagTaskKind::Sync);
  { auto other_sync = diag_task_started(DiagTaskKind::Sync); }
  auto ai = diag_task_started(DiagTaskKind::AiAssessment);
  auto wait = diag_lock_wait_begin();
  // 250.999 ms is reported as 250: the fraction is cut, not rounded. The test names no caller, and
  // the wait is booked under "w tle".
  clock_.advance(250ms + 999us);
  diag_lock_wait_end(wait);
  // The arguments are milliseconds, from the server, succeeded. The failed 900 ms load still
  // counts in the statistics: the median of 120, 900 and 4200 is 900.
  diag_body_loaded(120, false, true);
  diag_body_loaded(4200, true, true);
  diag_body_loaded(900, true, false);
  diag_note("mail-changed");
  diag_note("mail-changed");
  diag_note("reload");
  // The double space and the address are deliberate input: the report must show one space and
  // "<adres>" instead.
  diag_log_event(kKindImapConnect, "połączenie: connection refused  for jan@firma.pl");
  clock_.advance_wall(5);
  diag_log_event(kKindImapTimeout, "pobieranie treści wiadomości");
  clock_.advance_wall(5);

  // Both forms are rendered from this one snapshot, so their numbers can't differ through a later
  // change of the counters.
  DiagSnapshot s = diag_collect();
  // Sessions come sorted by account although 7 was opened first, errors come newest first, and
  // load times stay in order of arrival.
  EXPECT_EQ(diag_snapshot_json(s).dump(),
            R"({"generated":"22:13:30","version":"0.1.33","sessionsNow":2,"sessionsPeak":3,"sessionsOpened":3,)"
            R"("sessions":[{"account":0,"current":1,"peak":1},{"account":7,"current":1,"peak":2}],)"
            R"("tasks":[{"name":"synchronizacja","current":1,"peak":2,"started":2},)"
            R"({"name":"szkice","current":0,"peak":0,"started":0},)"
            R"({"name":"przenoszenie","current":0,"peak":0,"started":0},)"
            R"({"name":"ocena AI","current":1,"peak":1,"started":1},)"
            R"({"name":"synchronizacja stanu","current":0,"peak":0,"started":0},)"
            R"({"name":"wtyczki","current":0,"peak":0,"started":0}],)"
            R"("lockWaiting":0,"lockWaitingPeak":1,"lockWaits":1,"lockLongestMs":250,)"
            R"("lockCallers":[{"caller":"okno","waiting":0,"waits":0,"totalMs":0,"longestMs":0},)"
            R"({"caller":"w tle","waiting":0,"waits":1,"totalMs":250,"longestMs":250},)"
            R"({"caller":"agenci","waiting":0,"waits":0,"totalMs":0,"longestMs":0}],)"
            R"("bodiesTotal":3,"bodiesRemote":2,"bodiesFailed":1,"bodiesMedianMs":900,"bodiesMaxMs":4200,)"
            R"("bodiesSlow":1,"bodiesLastMs":[120,4200,900],"mailChangedPerMin":2,"reloadsPerMin":1,)"
            R"("mailChangedTotal":2,"reloadsTotal":1,)"
            R"("errors":[{"at":"22:13:25","kind":"limit czasu IMAP","text":"pobieranie treści wiadomości"},)"
            R"({"at":"22:13:20","kind":"połączenie IMAP","text":"połączenie: connection refused for <adres>"}]})");

  EXPECT_EQ(diag_render_text(s),
            "Torvelle 0.1.33 - raport diagnostyczny, 22:13:30\n"
            "Sesje IMAP: teraz 2, szczyt 3, otwarto razem 3\n"
            "  nieznane: teraz 1, szczyt 1\n"
            "  konto 7: teraz 1, szczyt 2\n"
            "Zadania w tle (teraz / szczyt / uruchomień):\n"
            "  synchronizacja: 1 / 2 / 2\n"
            "  szkice: 0 / 0 / 0\n"
            "  przenoszenie: 0 / 0 / 0\n"
            "  ocena AI: 1 / 1 / 1\n"
            "  synchronizacja stanu: 0 / 0 / 0\n"
            "  wtyczki: 0 / 0 / 0\n"
            "Blokada bazy: czeka 0, szczyt 1, czekań 1, najdłuższe 250 ms\n"
            "  okno: czeka 0, czekań 0, razem 0 ms, najdłuższe 0 ms\n"
            "  w tle: czeka 0, czekań 1, razem 250 ms, najdłuższe 250 ms\n"
            "  agenci: czeka 0, czekań 0, razem 0 ms, najdłuższe 0 ms\n"
            "Wczytania treści: razem 3, z serwera (w ostatnich 3) 2, z błędem 1, mediana 900 ms, maks. 4200 ms, "
            "powyżej 3 s: 1\n"
            "  ostatnie czasy (ms): 120 4200 900\n"
            "Zdarzenia w ostatniej minucie: mail-changed 2, przeładowania listy 1 (od startu: 2 i 1)\n"
            "Błędy i limity czasu IMAP (od najnowszego):\n"
            "  22:13:25 [limit czasu IMAP] pobieranie treści wiadomości\n"
            "  22:13:20 [połączenie IMAP] połączenie: connection refused for <adres>\n");
}

TEST(DiagMedian, Rule) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::uint64_t> values;
    std::uint64_t median;
  };
  // Inputs are unsorted on purpose: 10, 30, 20, 40 has the middle pair 20 and 30, so 25. In the
  // last case a plain 64-bit sum would wrap round and its half would be far from kMax - 1.
  const Case cases[] = {
      {"empty", {}, 0},
      {"one", {42}, 42},
      {"odd count takes the middle", {10, 30, 20}, 20},
      {"even count takes the mean of the middle pair", {10, 30, 20, 40}, 25},
      {"fraction of the mean is dropped", {7, 8}, 7},
      {"mean of huge values does not overflow", {kMax, kMax - 2}, kMax - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(diag_median_ms(c.values), c.median) << c.name;
}

TEST_F(DiagReport, LoadWindowStatistics) {
  diag_body_loaded(3000, false, true);
  diag_body_loaded(3001, true, true);
  auto s = diag_collect();
  EXPECT_EQ(s.bodies_slow, 1u) << "3000 ms is not slow, 3001 ms is";
  // The mean of the pair is 3000.5, cut to 3000.
  EXPECT_EQ(s.bodies_median_ms, 3000u);
  EXPECT_EQ(s.bodies_max_ms, 3001u);
}

TEST_F(DiagReport, WindowsKeepTheirCapsWhileTotalsKeepCounting) {
  // Each load's time is also its sequence number, so the ends of the window show which entry was
  // dropped.
  for (std::uint64_t ms = 1; ms <= 51; ++ms) diag_body_loaded(ms, false, true);
  for (int i = 1; i <= 31; ++i) diag_log_event(kKindImapError, std::string("e").append(std::to_string(i)));
  // 6000 notes 5 ms apart span only 30 s, so none is too old for the minute. The 5000 expected
  // below is therefore the window's cap, not an effect of age.
  for (int i = 0; i < 6000; ++i) {
    diag_note("reload");
    clock_.advance(5ms);
  }

  auto s = diag_collect();
  ASSERT_EQ(s.bodies_last_ms.size(), 50u);
  EXPECT_EQ(s.bodies_last_ms.front(), 2u) << "the 51st load drops the oldest";
  EXPECT_EQ(s.bodies_last_ms.back(), 51u);
  EXPECT_EQ(s.bodies_total, 51u);
  ASSERT_EQ(s.errors.size(), 30u);
  EXPECT_EQ(s.errors.front().text, "e31") << "newest first";
  EXPECT_EQ(s.errors.back().text, "e2") << "the 31st error drops the oldest";
  EXPECT_EQ(s.reloads_per_min, 5000u);
  EXPECT_EQ(s.reloads_total, 6000u);
}

TEST_F(DiagReport, NoteAgesAndKinds) {
  diag_note("mail-changed");
  clock_.advance(60s);
  EXPECT_EQ(diag_collect().mail_changed_per_min, 1u) << "exactly 60 s old still counts";
  clock_.advance(1s);
  EXPECT_EQ(diag_collect().mail_changed_per_min, 0u) << "61 s old no longer counts";
  // Ageing out of the minute leaves the total alone.
  EXPECT_EQ(diag_collect().mail_changed_total, 1u);

  diag_note("reload");
  clock_.advance(-10s);
  EXPECT_EQ(diag_collect().reloads_per_min, 1u) << "a note from the future counts as new";

  // Unknown kinds answer null rather than an error, and the counts below show that they leave no
  // trace.
  EXPECT_TRUE(diag_note("Reload").is_null());
  EXPECT_TRUE(diag_note("mail_changed").is_null());
  EXPECT_TRUE(diag_note("").is_null());
  auto s = diag_collect();
  EXPECT_EQ(s.reloads_total, 1u) << "kinds are compared exactly";
  EXPECT_EQ(s.mail_changed_total, 1u);
  EXPECT_EQ(s.reloads_per_min, 1u);
}

TEST_F(DiagReport, FormatClock) {
  EXPECT_EQ(diag_format_clock(0), "00:00:00");
  // Times before 1970 count back into the previous day.
  EXPECT_EQ(diag_format_clock(-1), "23:59:59");
  EXPECT_EQ(diag_format_clock(TestClock::kStartWall), "22:13:20");
  // The year for such a value doesn't fit the C calendar structure, so there is no time to print
  // and the text is empty.
  EXPECT_EQ(diag_format_clock(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(diag_format_clock(std::numeric_limits<std::int64_t>::min()), "");

  // The zone is read when formatting, not once per process.
  setenv("TZ", "UTC-2", 1);
  // POSIX zone strings have the sign reversed: "UTC-2" lies two hours east of UTC, so the epoch
  // reads 02:00:00.
  EXPECT_EQ(diag_format_clock(0), "02:00:00");
}

TEST_F(DiagReport, LogPath) {
  // Has to run before the first set_app_data_dir below.
  EXPECT_TRUE(diag_log_path().is_null()) << "before the data directory is set";
  set_app_data_dir(std::filesystem::path("/var/tmp/torvelle"));
  EXPECT_EQ(diag_log_path(), Json("/var/tmp/torvelle/diagnostyka.log"));
  // The literal is split because "\xffb" would be read as one longer hex escape. The byte 0xff is
  // valid in a Linux path but not in UTF-8, which JSON text requires, so the answer carries U+FFFD
  // in its place.
  set_app_data_dir(std::filesystem::path("/var/tmp/a\xff" "b"));
  EXPECT_EQ(diag_log_path(), Json("/var/tmp/a\uFFFDb/diagnostyka.log"));
}

}  // namespace
}  // namespace torvelle::diag::test
