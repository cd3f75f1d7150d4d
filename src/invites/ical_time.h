// Invitation times and recurrence: what an event's DTSTART, DTEND, DUE, DURATION and RRULE say,
// as the invitation card shows it. Timed values become Unix seconds: UTC times directly, local
// times through the zone their TZID names (an IANA name, with vendor prefixes and leading slashes
// tolerated, or one of the common Windows names), else through the calendar's own VTIMEZONE of
// that TZID, else in the computer's zone with `guessed` set so the card can warn. A local time
// in a gap is read with the offset before it (it lands after the gap); one that occurs twice
// takes the earlier instant. Dates stay calendar dates; an all-day end is exclusive in the text
// and inclusive on the card. Nothing here fails: unreadable values are absent.
// Zones come from the date/tz library over the system's tzdata (loaded once, read-only after);
// the computer's zone is runtime::local_zone(). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "invites/ical.h"

namespace torvelle::invites {

struct IcalDate {
  std::int16_t year = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  bool operator==(const IcalDate&) const = default;
};

struct LocalDateTime {
  IcalDate date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  bool operator==(const LocalDateTime&) const = default;
};

struct Instant {
  std::int64_t seconds = 0;
  bool guessed = false;  // the named zone was not found; the computer's zone stood in
  bool operator==(const Instant&) const = default;
};

// The value of one time property: nothing (unreadable), a date or an instant.
using Moment = std::variant<std::monostate, IcalDate, Instant>;

struct WindowsZone {
  std::string_view windows;  // lower case
  std::string_view iana;
};
extern const WindowsZone WINDOWS_ZONE_NAMES[21];

std::optional<IcalDate> parse_date(std::string_view text);
std::optional<LocalDateTime> parse_date_time(std::string_view text);

// `components`: the calendar's children, where its VTIMEZONEs are.
Moment property_moment(const IcalProperty& property, const std::vector<IcalComponent>& components);
// The UTC offset in seconds that a VTIMEZONE's observances give for a local time.
std::optional<std::int64_t> vtimezone_offset(const std::vector<IcalComponent>& observances, const LocalDateTime& local);

// A DURATION value in seconds; none when unreadable or overflowing.
std::optional<std::int64_t> parse_duration(std::string_view value);

// "YYYY-MM-DD".
std::string date_text(const IcalDate& d);

struct EventTimes {
  std::optional<std::int64_t> start, end;
  bool all_day = false;
  std::optional<std::string> start_date, end_date;  // the end date inclusive
  bool tz_guessed = false;
  bool operator==(const EventTimes&) const = default;
};
EventTimes event_times(const IcalComponent& event, const std::vector<IcalComponent>& components);

struct Recurrence {
  std::string freq;
  std::int64_t interval = 1;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> until;
  std::optional<std::string> until_date;
  std::vector<std::string> by_day;
  std::vector<std::int64_t> by_month_day;
  std::vector<std::int64_t> by_month;
  std::string rule;
  bool operator==(const Recurrence&) const = default;
};
struct EventRecurrence {
  std::optional<Recurrence> recurrence;
  bool single_occurrence = false;
};
EventRecurrence event_recurrence(const IcalComponent& event, const std::vector<IcalComponent>& components);

// An optional sign and ASCII digits, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace torvelle::invites
