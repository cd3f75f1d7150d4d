// Local calendar time for working hours and snooze presets: the machine's time zone with its
// daylight-saving rules, read through the date/tz library over the system's tzdata. Instants are
// Unix seconds; a local date is a day count from 1970-01-01.
// The zone comes from TZ (a leading ':' ignored), else the system's; local_zone_override lets a
// test or a tool pin another zone for the whole process. The override is behind a mutex; the
// tzdata the library loads once is read-only afterwards, so any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace torvelle::runtime {

// The zone local calendar arithmetic uses; UTC when neither TZ nor the system names a known zone.
const date::time_zone* local_zone();
// Pins the zone by name (an empty name goes back to TZ / the system). False for an unknown name.
bool local_zone_override(std::string_view name);

// The calendar date (proleptic Gregorian) of a day count from 1970-01-01; any count, negative
// ones before 1970. Pure, no time zone.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};
CivilDate civil_from_days(std::int64_t days);

// Days since 1970-01-01 of the local date at `t`.
std::int64_t local_day_of(std::int64_t t);
// 1 = Monday ... 7 = Sunday.
int iso_weekday(std::int64_t day);

// How a local wall-clock moment maps to instants.
struct LocalMatch {
  enum Kind : std::uint8_t { Unique, Nonexistent, Ambiguous } kind = Unique;
  std::int64_t first = 0;   // the only instant, or the earlier of two
  std::int64_t second = 0;  // the later of two (Ambiguous only)
};
// `local_seconds`: seconds of the wall-clock moment counted as if local time were UTC.
LocalMatch local_info(std::int64_t local_seconds);

// The instant of local `day` at `minutes` after midnight; a moment inside a gap moves one hour
// later, one that exists twice takes the earlier instant; none when the hour later is missing too.
std::optional<std::int64_t> local_instant(std::int64_t day, std::int64_t minutes);
// The instant at which the local clock shows `hour`:00 on `day`: inside a gap the first quarter
// hour after it (up to three hours on); failing that, the wall clock read as UTC.
std::int64_t local_hour_instant(std::int64_t day, int hour);

}  // namespace torvelle::runtime
