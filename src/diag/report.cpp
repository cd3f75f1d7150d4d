// Snapshot, its JSON and text forms, and the four diagnostics commands.
#include "diag/report.h"

#include <time.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "diag/counters.h"
#include "lib/paths.h"
#include "lib/unicode.h"
#include "runtime/clock.h"

namespace torvelle::diag {
namespace {

constexpr std::string_view kLogFileName = "diagnostyka.log";

// The 32-bit counters widen to 64 bits on the way in, so one helper serves every number in the
// text report.
std::string str(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::string diag_format_clock(std::int64_t unix_seconds) {
  // localtime_r alone may keep a zone it read earlier; tzset picks up a changed TZ first.
  tzset();
  time_t t = static_cast<time_t>(unix_seconds);
  // Where time_t is narrower than 64 bits the cast can change the value. Comparing it with the
  // input catches that and gives an empty string instead of the time of some other moment.
  if (static_cast<std::int64_t>(t) != unix_seconds) return {};
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return {};
  // "HH:MM:SS" takes 8 characters and a terminator, so 16 bytes leave room.
  char buf[16];
  // strftime returns 0 when the result does not fit, and the buffer must not be read then.
  if (strftime(buf, sizeof buf, "%H:%M:%S", &local) == 0) return {};
  return buf;
}

// Taken by value because the sort reorders it: diag_collect passes bodies_last_ms, which has to
// stay in load order for the report.
std::uint64_t diag_median_ms(std::vector<std::uint64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  // Halves first, so two huge values cannot overflow the sum.
  std::uint64_t a = values[n / 2 - 1];
  std::uint64_t b = values[n / 2];
  // Each half drops a remainder, and the last term restores the 1 lost when both values are odd: 3
  // and 5 give 1 + 2 + 1 = 4, while 3 and 6 give 1 + 3 + 0 = 4, the fraction of 4.5 dropped.
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

// Each mutex is held in a block of its own that ends before the next lock is taken, so no two of
// these three are held together. The later statistics work on the copies in the snapshot.
DiagSnapshot diag_collect() {
  auto& c = diag_counters();
  DiagSnapshot s;
  // Read once, so both per-minute rates are measured back from the same instant.
  DiagInstant now = runtime::clock().monotonic();

  {
    std::lock_guard lock(c.sessions_mutex);
    s.sessions.reserve(c.sessions.size());
    for (const auto& [account, count] : c.sessions) s.sessions.push_back({account, count.current, count.peak});
  }

  s.tasks.reserve(kDiagTaskKinds);
  for (std::size_t i = 0; i < kDiagTaskKinds; ++i) {
    // The same index picks the counters and the name, so kDiagTaskNames must keep the order of the
    // tasks array. The loads in a row are separate, so a task starting meanwhile can make one row
    // mix two moments.
    const auto& t = c.tasks[i];
    s.tasks.push_back({std::string(kDiagTaskNames[i]), t.current.load(), t.peak.load(), t.started.load()});
  }

  s.bodies_last_ms.reserve(kDiagLoadWindow);
  {
    std::lock_guard lock(c.loads_mutex);
    for (std::size_t i = 0; i < c.loads.size(); ++i) {
      const auto& load = c.loads[i];
      s.bodies_last_ms.push_back(load.elapsed_ms);
      // These two count only the loads still in the window, while bodies_total is read from a
      // counter of its own, so they are not shares of that total.
      if (load.from_server) ++s.bodies_remote;
      if (!load.ok) ++s.bodies_failed;
    }
  }
  // On an empty range max_element returns the end, which must not be dereferenced. With no loads
  // the field keeps its 0, as the median does.
  if (!s.bodies_last_ms.empty())
    s.bodies_max_ms = *std::max_element(s.bodies_last_ms.begin(), s.bodies_last_ms.end());
  s.bodies_median_ms = diag_median_ms(s.bodies_last_ms);
  // The limit itself is not slow: a load must take longer than kDiagSlowLoadMs to count.
  s.bodies_slow = static_cast<std::uint64_t>(std::count_if(
      s.bodies_last_ms.begin(), s.bodies_last_ms.end(), [](std::uint64_t ms) { return ms > kDiagSlowLoadMs; }));

  // Copied under the lock, formatted after it: formatting reads the time-zone files.
  std::vector<DiagErrorEvent> errors;
  {
    std::lock_guard lock(c.errors_mutex);
    errors.reserve(c.errors.size());
    // Walks backwards with an unsigned index: the test compares before it decrements, so 3 events
    // visit 2, 1, 0 and an empty list is never entered.
    for (std::size_t i = c.errors.size(); i-- > 0;) errors.push_back(c.errors[i]);
  }
  s.errors.reserve(errors.size());
  // The strings are moved out of the local copies, so the stored events keep theirs.
  for (auto& e : errors) s.errors.push_back({diag_format_clock(e.at), std::move(e.kind), std::move(e.text)});

  // The wall clock is used for display only. The rates rely on the monotonic instant, which does
  // not jump when the system time is set.
  s.generated = diag_format_clock(runtime::clock().unix_seconds());
  s.version = TORVELLE_VERSION;
  s.sessions_now = c.sessions_now.load();
  s.sessions_peak = c.sessions_peak.load();
  s.sessions_opened = c.sessions_opened.load();
  s.lock_waiting = c.lock_waiting.load();
  s.lock_waiting_peak = c.lock_waiting_peak.load();
  s.lock_waits = c.lock_waits.load();
  s.lock_longest_ms = c.lock_longest_ms.load();
  s.lock_callers.reserve(runtime::kCallerKinds);
  for (std::size_t i = 0; i < runtime::kCallerKinds; ++i) {
    const auto& k = c.lock_callers[i];
    // The sum is turned into milliseconds only here, so short waits still add up: 1500 waits of
    // 400 us give 600 ms, where rounding each one down first would give 0. The loop index must
    // mean the same caller in both arrays.
    s.lock_callers.push_back({std::string(kDiagCallerNames[i]), k.waiting.load(), k.waits.load(),
                              k.total_us.load() / 1000, k.longest_ms.load()});
  }
  s.bodies_total = c.bodies_total.load();

  s.mail_changed_per_min = diag_rate_per_minute(c.mail_changed, now);
  s.reloads_per_min = diag_rate_per_minute(c.reloads, now);
  s.mail_changed_total = c.mail_changed_total.load();
  s.reloads_total = c.reloads_total.load();
  return s;
}

Json diag_snapshot_json(const DiagSnapshot& s) {
  // Started as an array so that an empty list comes out as [] and not as null.
  Json sessions = Json::array();
  // The library reads a braced list as an object when each element is a pair that starts with a
  // string, so each row becomes an object here.
  for (const auto& e : s.sessions) sessions.push_back({{"account", e.account}, {"current", e.current}, {"peak", e.peak}});
  Json tasks = Json::array();
  for (const auto& t : s.tasks)
    tasks.push_back({{"name", t.name}, {"current", t.current}, {"peak", t.peak}, {"started", t.started}});
  Json callers = Json::array();
  for (const auto& k : s.lock_callers)
    callers.push_back({{"caller", k.caller},
                       {"waiting", k.waiting},
                       {"waits", k.waits},
                       {"totalMs", k.total_ms},
                       {"longestMs", k.longest_ms}});
  Json errors = Json::array();
  for (const auto& e : s.errors) errors.push_back({{"at", e.at}, {"kind", e.kind}, {"text", e.text}});

  Json j = Json::object();
  j["generated"] = s.generated;
  j["version"] = s.version;
  j["sessionsNow"] = s.sessions_now;
  j["sessionsPeak"] = s.sessions_peak;
  j["sessionsOpened"] = s.sessions_opened;
  j["sessions"] = std::move(sessions);
  j["tasks"] = std::move(tasks);
  j["lockWaiting"] = s.lock_waiting;
  j["lockWaitingPeak"] = s.lock_waiting_peak;
  j["lockWaits"] = s.lock_waits;
  j["lockLongestMs"] = s.lock_longest_ms;
  j["lockCallers"] = std::move(callers);
  j["bodiesTotal"] = s.bodies_total;
  j["bodiesRemote"] = s.bodies_remote;
  j["bodiesFailed"] = s.bodies_failed;
  j["bodiesMedianMs"] = s.bodies_median_ms;
  j["bodiesMaxMs"] = s.bodies_max_ms;
  j["bodiesSlow"] = s.bodies_slow;
  j["bodiesLastMs"] = s.bodies_last_ms;
  j["mailChangedPerMin"] = s.mail_changed_per_min;
  j["reloadsPerMin"] = s.reloads_per_min;
  j["mailChangedTotal"] = s.mail_changed_total;
  j["reloadsTotal"] = s.reloads_total;
  j["errors"] = std::move(errors);
  return j;
}

// Works from the snapshot alone and takes no lock, so text and JSON made from the same snapshot
// agree.
std::string diag_render_text(const DiagSnapshot& s) {
  std::string out;
  out.reserve(1024);
  out += "Torvelle " + s.version + " - raport diagnostyczny, " + s.generated + "\n";
  out += "Sesje IMAP: teraz " + str(s.sessions_now) + ", szczyt " + str(s.sessions_peak) + ", otwarto razem " +
         str(s.sessions_opened) + "\n";
  for (const auto& e : s.sessions) {
    // Account 0 stands for sessions without a known account and gets a word instead of a number;
    // account 7 reads "konto 7".
    std::string label = e.account == 0 ? std::string("nieznane") : "konto " + std::to_string(e.account);
    out += "  " + label + ": teraz " + str(e.current) + ", szczyt " + str(e.peak) + "\n";
  }
  out += "Zadania w tle (teraz / szczyt / uruchomień):\n";
  for (const auto& t : s.tasks)
    out += "  " + t.name + ": " + str(t.current) + " / " + str(t.peak) + " / " + str(t.started) + "\n";
  out += "Blokada bazy: czeka " + str(s.lock_waiting) + ", szczyt " + str(s.lock_waiting_peak) + ", czekań " +
         str(s.lock_waits) + ", najdłuższe " + str(s.lock_longest_ms) + " ms\n";
  for (const auto& k : s.lock_callers)
    out += "  " + k.caller + ": czeka " + str(k.waiting) + ", czekań " + str(k.waits) + ", razem " + str(k.total_ms) +
           " ms, najdłuższe " + str(k.longest_ms) + " ms\n";
  // The window size is printed beside the remote count because that count covers just those loads.
  // The 3 s is fixed text while the count uses kDiagSlowLoadMs, so the two have to change
  // together.
  out += "Wczytania treści: razem " + str(s.bodies_total) + ", z serwera (w ostatnich " +
         str(s.bodies_last_ms.size()) + ") " + str(s.bodies_remote) + ", z błędem " + str(s.bodies_failed) +
         ", mediana " + str(s.bodies_median_ms) + " ms, maks. " + str(s.bodies_max_ms) + " ms, powyżej 3 s: " +
         str(s.bodies_slow) + "\n";
  out += "  ostatnie czasy (ms): ";
  for (std::size_t i = 0; i < s.bodies_last_ms.size(); ++i) {
    // The space goes before each value but the first, so 12 and 40 give "12 40" with nothing
    // trailing.
    if (i > 0) out += ' ';
    out += str(s.bodies_last_ms[i]);
  }
  out += "\n";
  out += "Zdarzenia w ostatniej minucie: mail-changed " + str(s.mail_changed_per_min) + ", przeładowania listy " +
         str(s.reloads_per_min) + " (od startu: " + str(s.mail_changed_total) + " i " + str(s.reloads_total) + ")\n";
  if (s.errors.empty()) {
    out += "Błędy i limity czasu IMAP: brak\n";
  } else {
    out += "Błędy i limity czasu IMAP (od najnowszego):\n";
    for (const auto& e : s.errors) out += "  " + e.at + " [" + e.kind + "] " + e.text + "\n";
  }
  return out;
}

std::optional<std::filesystem::path> diag_log_file() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kLogFileName;
}

// This command and diag_text each collect a fresh snapshot, so two calls in a row can show
// different numbers.
Json diag_report() { return diag_snapshot_json(diag_collect()); }

Json diag_text() { return Json(diag_render_text(diag_collect())); }

// An unknown kind changes nothing and returns the same null as a counted one, so the caller can't
// tell them apart.
Json diag_note(std::string_view kind) {
  auto& c = diag_counters();
  DiagNoteWindow* window = nullptr;
  if (kind == "mail-changed") {
    window = &c.mail_changed;
    // The total is raised outside the window's mutex and is untouched by the pruning below, so it
    // also keeps notes that a full window has dropped.
    c.mail_changed_total.fetch_add(1);
  } else if (kind == "reload") {
    window = &c.reloads;
    c.reloads_total.fetch_add(1);
  } else {
    return Json(nullptr);
  }
  DiagInstant now = runtime::clock().monotonic();
  std::lock_guard lock(window->mutex);
  auto& instants = window->instants;
  // Drops notes older than kDiagNoteAge and, at the cap, makes room for the new one, so the window
  // holds at most kDiagNoteWindow entries after the push. A burst can therefore push out young
  // notes as well. The empty test must come first, since front() needs an element.
  while (!instants.empty() && (instants.front() < now - kDiagNoteAge || instants.size() >= kDiagNoteWindow))
    instants.pop_front();
  instants.push_back(now);
  return Json(nullptr);
}

Json diag_log_path() {
  auto path = diag_log_file();
  if (!path) return Json(nullptr);
  // A POSIX path is plain bytes and need not be UTF-8, while nlohmann::json by default throws when
  // it serialises an invalid string.
  return Json(unicode::to_valid_utf8(path->string()));
}

}  // namespace torvelle::diag
