// The iCalendar reader and the invitation code on the invitation corpus (tests/data/invites)
// and on worst cases at the reader's limits: 512 KiB of 20,000 lines, 2,000 ATTENDEE lines and
// 8 nested levels. Beside them, in the same run, python3-icalendar's Calendar.from_ical on the
// same texts (timed inside Python, reported as manual time) and a plain scan for line ends as
// the floor of any reading.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "invites/ical.h"
#include "invites/invite_answer.h"
#include "invites/invite_view.h"
#include "runtime/local_time.h"

namespace {

namespace fs = std::filesystem;
using namespace torvelle::invites;

// Leaves VEVENT and VCALENDAR open for kTail to close. lines_worst() counts these nine lines by
// hand, so adding or removing one means changing the 9 there.
std::string head() {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:worst@klient.example\r\n"
         "DTSTART:20300115T090000Z\r\nDTEND:20300115T100000Z\r\nORGANIZER:mailto:org@klient.example\r\n"
         "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:biuro@example.com\r\n";
}
// Must stay above registered: its initializer builds the samples from this string, and
// namespace-scope objects here are initialized in order of definition.
const std::string kTail = "END:VEVENT\r\nEND:VCALENDAR\r\n";

// 20,000 lines in (nearly) 512 KiB: properties up to the property limit, then lines that are read
// to their end and ignored (a quote that never closes).
std::string lines_worst() {
  std::string s = head();
  for (int n = 0; n < 1'990; ++n) s += "X-P" + std::to_string(n) + ":" + std::string(8, 'v') + "\r\n";
  // Nine lines from head(), the X-P lines above and two from kTail make 2,001, which leaves 17,999
  // filler lines to reach 20,000.
  const std::size_t used = 9 + 1'990 + 2;
  const std::size_t left = 20'000 - used;
  const std::size_t room = 524'288 - s.size() - kTail.size();
  const std::string prefix = "X-IGNORED;P=\"";
  // Division rounds down, so the text stays within 524,288 bytes. With 34,940 bytes so far and 27
  // in kTail, room is 489,321; over 17,999 lines that is 27 bytes each, less 13 for the prefix and
  // 2 for CRLF, so filler is 12. A longer header or prefix shrinks it, and below zero the unsigned
  // value would wrap.
  const std::size_t filler = room / left - prefix.size() - 2;
  for (std::size_t i = 0; i < left; ++i) s += prefix + std::string(filler, 'i') + "\r\n";
  return s + kTail;
}

// The ATTENDEE already in head() makes 1,991 such lines, and 1,997 property lines in all.
std::string attendees_worst() {
  std::string s = head();
  for (int i = 0; i < 1'990; ++i)
    s += "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=\"Osoba " +
         std::to_string(i) + "\":mailto:osoba" + std::to_string(i) + "@klient.example\r\n";
  return s + kTail;
}

// VCALENDAR and VEVENT are the two outer levels, so six X-LEVEL blocks make eight. They close in
// reverse order, 5 down to 0, before kTail closes the outer two.
std::string nesting_worst() {
  std::string s = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:n\r\nDTSTART:20300115T090000Z\r\n";
  for (int i = 0; i < 6; ++i) s += "BEGIN:X-LEVEL" + std::to_string(i) + "\r\nX-A:" + std::string(40, 'a') + "\r\n";
  for (int i = 5; i >= 0; --i) s += "END:X-LEVEL" + std::to_string(i) + "\r\n";
  return s + kTail;
}

// The name also becomes a file name, a shell word and the key of Python's figures, so it must be
// unique and free of whitespace.
struct Sample {
  std::string name;
  std::string text;
};

// Built on the first call and kept until exit. The registered benchmarks hold pointers into these
// strings, so the vector must not grow or change afterwards.
std::vector<Sample>& samples() {
  static std::vector<Sample> all = [] {
    std::vector<Sample> v;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(TORVELLE_TEST_DATA) / "invites"))
      if (e.path().extension() == ".ics") files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the benchmark order the same between runs.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      v.push_back({f.stem().string(), ss.str()});
    }
    v.push_back({"worst_512k_20000_lines", lines_worst()});
    v.push_back({"worst_2000_attendees", attendees_worst()});
    v.push_back({"worst_8_levels", nesting_worst()});
    return v;
  }();
  return all;
}

// Seconds per Calendar.from_ical call for each sample, measured in one Python run.
std::map<std::string, double> python_times() {
  const fs::path dir = fs::temp_directory_path() / ("torvelle-bench-ics-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // autorange picks a repeat count n and returns it with the total time t, so t / n is seconds per
  // call. The printed name is the path without its directory and the four characters of ".ics".
  std::string script = "import icalendar, timeit, sys\nfor p in sys.argv[1:]:\n"
                       "    data = open(p, 'rb').read()\n"
                       "    n, t = timeit.Timer(lambda: icalendar.Calendar.from_ical(data)).autorange()\n"
                       "    print(p.rsplit('/', 1)[1][:-4], t / n)\n";
  std::ofstream(dir / "time.py") << script;
  std::string command = "/usr/bin/python3 " + (dir / "time.py").string();
  for (const auto& s : samples()) {
    std::ofstream(dir / (s.name + ".ics"), std::ios::binary) << s.text;
    command += " " + (dir / (s.name + ".ics")).string();
  }
  std::map<std::string, double> out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char name[256];
    double secs = 0;
    while (std::fscanf(pipe, "%255s %lf", name, &secs) == 2) out[name] = secs;
    // Waits for Python to exit, so the directory is removed only after its last read.
    pclose(pipe);
  }
  fs::remove_all(dir);
  return out;
}

// Counts line feeds, so text after the last one adds nothing: "a\nb" gives 1. After a final line
// feed memchr gets length 0 and returns null, which ends the loop.
std::size_t scan_lines(std::string_view s) {
  std::size_t n = 0;
  for (const char* p = s.data(), *end = s.data() + s.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
    ++n;
  return n;
}

// Runs during static initialization, before main, because the benchmark names depend on the files
// found.
const bool registered = [] {
  torvelle::runtime::local_zone_override("Europe/Warsaw");
  for (const auto& s : samples()) {
    const std::string* text = &s.text;
    benchmark::RegisterBenchmark(("line_scan/" + s.name).c_str(), [text](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(scan_lines(*text));
      st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text->size()));
    });
    benchmark::RegisterBenchmark(("parse_ics/" + s.name).c_str(), [text](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(parse_ics(*text));
      st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text->size()));
    });
    benchmark::RegisterBenchmark(("invitation_from_ics/" + s.name).c_str(), [text](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(invitation_from_ics(*text));
    });
    benchmark::RegisterBenchmark(("build_ics_reply/" + s.name).c_str(), [text](benchmark::State& st) {
      // The answering address is the ATTENDEE from head(); the nesting sample has no ATTENDEE
      // line.
      for (auto _ : st)
        benchmark::DoNotOptimize(build_ics_reply(*text, "biuro@example.com", "Biuro", "ACCEPTED", "Będę", 1893488400));
    });
  }
  // Python's figures are taken once, when the first of them runs.
  for (const auto& s : samples()) {
    const std::string name = s.name;
    benchmark::RegisterBenchmark(("python_from_ical/" + name).c_str(), [name](benchmark::State& st) {
      // One static serves every sample, as all these closures come from the same lambda. Filtering
      // out the python_from_ical runs means Python is never started.
      static const std::map<std::string, double> times = python_times();
      auto it = times.find(name);
      // Python has already averaged its calls, so a single iteration reports the stored figure.
      for (auto _ : st) st.SetIterationTime(it == times.end() ? 0.0 : it->second);
      if (it == times.end()) st.SkipWithError("python3-icalendar did not read it");
    })->UseManualTime()->Iterations(1);
  }
  return true;
}();

}  // namespace
