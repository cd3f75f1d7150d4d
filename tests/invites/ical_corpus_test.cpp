// Our reading of a corpus of invitations in the shapes that mail programs send (and of the
// sample calendars python3-icalendar ships) against python3-icalendar's reading of the same
// files, and the first occurrence python3-recurring-ical-events expands against our start.
// Both sides read floating times in Europe/Warsaw.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "invites/invite_view.h"
#include "lib/json.h"
#include "runtime/local_time.h"

namespace torvelle::invites {
namespace {

namespace fs = std::filesystem;

const fs::path kPackageSamples = "/usr/lib/python3/dist-packages/icalendar/tests";

// The directory iterator gives files in no fixed order, so they are sorted to keep runs alike. The
// package samples are added after the sort and stay at the end.
std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(TORVELLE_TEST_DATA) / "invites"))
    if (e.path().extension() == ".ics") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const char* name : {"pacific_fiji.ics", "timezone_rdate.ics", "issue_112_missing_tzinfo_on_exdate.ics"})
    files.push_back(kPackageSamples / name);
  return files;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns what the command writes to standard output. If the pipe cannot be opened the result is
// empty, and the count at the end of the test then fails.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  // fread may return less than a full buffer, so only the n bytes read are appended; 0 ends the
  // loop.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// One day before a "YYYY-MM-DD" date.
std::string day_before(const std::string& date) {
  // Drops the dashes, as iCalendar dates have none: "2024-03-01" becomes "20240301".
  const std::string compact = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
  // DTEND of an all-day event is the first day after it, and event_times gives the last day, so a
  // DTEND of 1 March 2024 yields 29 February. The early DTSTART keeps the end after the start.
  const IcalComponent e{"VEVENT", {{"DTSTART", {}, "19700101"}, {"DTEND", {}, compact}}, {}};
  return event_times(e, {}).end_date.value_or("?");
}

// Uses the same keys as the reference output, so that whole objects can be compared.
Json person(const Attendee& a) { return {{"name", a.name}, {"email", a.email}, {"partstat", a.partstat}}; }

// Runs the reference script once over all files and reads back one line of JSON per file. Each
// line names its file, which is then parsed by our code and compared field by field.
TEST(IcalCorpus, MatchesPythonIcalendar) {
  if (!fs::exists(kPackageSamples)) GTEST_SKIP() << "python3-icalendar is not installed";
  // TZ covers the C library and the override our own zone lookup; both have to name the zone that
  // the script is given in its command.
  setenv("TZ", "Europe/Warsaw", 1);
  ASSERT_TRUE(runtime::local_zone_override("Europe/Warsaw"));
  const auto files = corpus();
  std::string command = "TZ=Europe/Warsaw /usr/bin/python3 " + std::string(TORVELLE_SOURCE_DIR) +
                        "/tests/invites/ical_reference.py event";
  for (const auto& f : files) command += " '" + f.string() + "'";
  // Error output is merged in, so a Python traceback becomes a line that is not JSON and is shown
  // by the assertion below.
  std::istringstream lines(run(command + " 2>&1"));
  std::size_t checked = 0;
  for (std::string line; std::getline(lines, line); ++checked) {
    // Parsing without exceptions marks bad input as discarded instead of throwing.
    const Json ref = Json::parse(line, nullptr, false);
    ASSERT_FALSE(ref.is_discarded()) << line;
    const std::string name = ref["file"];
    SCOPED_TRACE(name);
    // The match is on the file name alone, so names have to be unique across both directories, and
    // the script may report only files it was given.
    const fs::path path = *std::find_if(files.begin(), files.end(), [&](const fs::path& p) { return p.filename() == name; });
    auto inv = invitation_from_ics(read_file(path));
    ASSERT_TRUE(inv);
    const EventTimes& t = inv->times;
    if (ref["start"].contains("date")) {
      EXPECT_TRUE(t.all_day);
      EXPECT_EQ(t.start_date, ref["start"]["date"].get<std::string>());
      if (ref["end"].is_object()) {
        // The reference keeps the exclusive DTEND while end_date is the last day of the event, so
        // the two differ by one day.
        EXPECT_EQ(t.end_date, day_before(ref["end"]["date"]));
      }
    } else {
      EXPECT_FALSE(t.tz_guessed);
      EXPECT_EQ(t.start, ref["start"]["seconds"].get<std::int64_t>());
      if (ref["end"].is_null()) {
        EXPECT_FALSE(t.end);
      } else if (name == "gap_overlap.ics") {
        // The autumn overlap: we take the earlier (summer-time) instant, pytz the later.
        EXPECT_EQ(t.end, ref["end"]["seconds"].get<std::int64_t>() - 3600);
      } else {
        EXPECT_EQ(t.end, ref["end"]["seconds"].get<std::int64_t>());
      }
    }
    EXPECT_EQ(inv->summary, ref["summary"].get<std::string>());
    EXPECT_EQ(inv->location, ref["location"].get<std::string>());
    EXPECT_EQ(inv->description, ref["description"].get<std::string>());
    // A missing organizer is null on both sides.
    EXPECT_EQ(inv->organizer ? person(*inv->organizer) : Json(nullptr), ref["organizer"]);
    Json attendees = Json::array();
    for (const auto& a : inv->attendees) attendees.push_back(person(a));
    EXPECT_EQ(attendees, ref["attendees"]);
    // Fatal, because the block below reads the reference rule and has to find one there.
    ASSERT_EQ(inv->recurrence.has_value(), ref.contains("rrule"));
    if (inv->recurrence) {
      const Recurrence& r = *inv->recurrence;
      const Json& rr = ref["rrule"];
      EXPECT_EQ(r.freq, rr["freq"].get<std::string>());
      EXPECT_EQ(r.interval, rr["interval"].get<std::int64_t>());
      EXPECT_EQ(r.count ? Json(*r.count) : Json(nullptr), rr["count"]);
      // The reference may leave out until and untilDate, so these two are read with null as the
      // default. The other keys have to be present, since operator[] on a const Json cannot add a
      // missing one.
      EXPECT_EQ(r.until ? Json(*r.until) : Json(nullptr), rr.value("until", Json(nullptr)));
      EXPECT_EQ(r.until_date ? Json(*r.until_date) : Json(nullptr), rr.value("untilDate", Json(nullptr)));
      EXPECT_EQ(Json(r.by_day), rr["byDay"]);
      EXPECT_EQ(Json(r.by_month_day), rr["byMonthDay"]);
      EXPECT_EQ(Json(r.by_month), rr["byMonth"]);
      // The series starts at the master's own start: its EXDATEs leave that alone.
      ASSERT_TRUE(ref["firstOccurrence"].is_object());
      EXPECT_EQ(t.start, ref["firstOccurrence"]["seconds"].get<std::int64_t>());
    }
  }
  // Catches a script that stops early or prints nothing, in which case the loop would have
  // compared too few files without failing.
  EXPECT_EQ(checked, files.size());
  runtime::local_zone_override("");
}

}  // namespace
}  // namespace torvelle::invites
