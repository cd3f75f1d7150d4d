/*
 * Turns the text of calendar time properties into dates, instants and recurrence fields.
 * event_times and event_recurrence serve a whole event, and both send time values through
 * property_moment, which chooses between a plain date, a UTC time and a local time that needs a
 * zone. A local time is first counted as if it were UTC, and the zone's offset is subtracted
 * afterwards. Unreadable input travels upward as nullopt or monostate, so a caller leaves out one
 * field instead of failing. No function here keeps state of its own between calls.
 */
#include "invites/ical_time.h"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include "lib/unicode.h"
#include "runtime/local_time.h"

namespace torvelle::invites {

// resolve_zone lower-cases the wanted name and compares it whole with the first column, so a row
// with a capital letter there would never match. The size is repeated in the header's extern
// declaration and must change together with the rows.
const WindowsZone WINDOWS_ZONE_NAMES[21] = {
    {"central european standard time", "Europe/Warsaw"},
    {"central europe standard time", "Europe/Budapest"},
    {"w. europe standard time", "Europe/Berlin"},
    {"romance standard time", "Europe/Paris"},
    {"gmt standard time", "Europe/London"},
    {"greenwich standard time", "Atlantic/Reykjavik"},
    {"utc", "UTC"},
    {"coordinated universal time", "UTC"},
    {"e. europe standard time", "Europe/Chisinau"},
    {"fle standard time", "Europe/Kyiv"},
    {"gtb standard time", "Europe/Bucharest"},
    {"russian standard time", "Europe/Moscow"},
    {"turkey standard time", "Europe/Istanbul"},
    {"eastern standard time", "America/New_York"},
    {"central standard time", "America/Chicago"},
    {"mountain standard time", "America/Denver"},
    {"pacific standard time", "America/Los_Angeles"},
    {"china standard time", "Asia/Shanghai"},
    {"tokyo standard time", "Asia/Tokyo"},
    {"india standard time", "Asia/Kolkata"},
    {"aus eastern standard time", "Australia/Sydney"},
};

namespace {

constexpr std::int64_t kDay = 86'400;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads two digits without any check: the caller must already know that both positions exist and
// hold digits.
int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly. The century rule in leap makes
// February 1900 28 days long and February 2000 29.
int month_length(int y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted first to round down: year
  // -1 gives (-1 - 399) / 400 = -1, and yoe below becomes 399 rather than a negative number.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April gives 155 / 5
  // = 31. The -3 relies on unsigned wrap-around, which comes out right for months 3 to 12.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the length of a 400-year cycle in days, and 719468 moves the zero point to 1970: for
  // 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, through the same March-based years. The year is narrowed to 16 bits
// at the end, so callers must keep the day count within that range; event_times caps the days it
// adds for this reason.
IcalDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of a cycle, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Finds the March-based month by inverting the formula used for doy: day 31 gives 157 / 153 = 1,
  // April, and the next line then makes it the 1st.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return IcalDate{static_cast<std::int16_t>(y + (m <= 2)), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

std::int64_t day_number(const IcalDate& d) { return days_from_civil(d.year, d.month, d.day); }

// Wall-clock seconds counted as if the clock showed UTC. For a value ending in Z that is already
// the instant; for other times the offset still has to be subtracted.
std::int64_t local_as_utc(const LocalDateTime& t) {
  return day_number(t.date) * kDay + t.hour * 3600 + t.minute * 60 + t.second;
}

// locate_zone throws for a name it does not know. Turning that into null lets resolve_zone go on
// to its next spelling.
const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

// The instant of a wall-clock time in `zone`: the offset in force before a gap, the earlier of
// two instants in an overlap.
std::optional<std::int64_t> zone_instant(const date::time_zone* zone, std::int64_t wall) {
  if (zone == nullptr) return std::nullopt;
  try {
    const auto info = zone->get_info(date::local_seconds{std::chrono::seconds{wall}});
    // In Warsaw 02:30 on 2024-03-31 falls in the gap; the earlier offset of 3600 gives 01:30 UTC,
    // which the clock shows as 03:30. On 2024-10-27 the same time occurs twice, and 7200 gives
    // 00:30 UTC, the first of the two.
    return wall - info.first.offset.count();
  } catch (...) {
    return std::nullopt;
  }
}

// Always returns at least one piece, even for empty text, which is why callers may take front()
// unchecked. The pieces are views into the input and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, at - pos));
    pos = at + 1;
  }
}

// RRULE parts: upper-cased, trimmed keys and values; a key's first occurrence counts.
struct RuleParts {
  std::vector<std::pair<std::string, std::string>> parts;
  // The returned pointer refers into parts, so it is valid only while the RuleParts lives and
  // nothing more is added to it.
  const std::string* get(std::string_view key) const {
    for (const auto& [k, v] : parts)
      if (k == key) return &v;
    return nullptr;
  }
};

RuleParts rule_parts(std::string_view value) {
  RuleParts r;
  for (std::string_view piece : split(value, ';')) {
    const std::size_t eq = piece.find('=');
    // Pieces without an equals sign are skipped, which also covers the empty piece after a
    // trailing semicolon.
    if (eq == std::string_view::npos) continue;
    std::string key = unicode::ascii_upper(unicode::trim(piece.substr(0, eq)));
    if (r.get(key)) continue;
    r.parts.emplace_back(std::move(key), unicode::ascii_upper(unicode::trim(piece.substr(eq + 1))));
  }
  return r;
}

// Tries the name without leading slashes, then its last three parts, then its last two, then the
// Windows table. "/vendor/Europe/Warsaw" fails as a whole and as "vendor/Europe/Warsaw" but is
// found as "Europe/Warsaw".
const date::time_zone* resolve_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  std::string_view no_slash = name;
  while (!no_slash.empty() && no_slash.front() == '/') no_slash.remove_prefix(1);
  if (const auto* z = find_zone(no_slash)) return z;
  const auto parts = split(name, '/');
  auto last = [&](std::size_t n) {
    std::string joined;
    for (std::size_t i = parts.size() - n; i < parts.size(); ++i) {
      if (!joined.empty() || i != parts.size() - n) joined += '/';
      joined.append(parts[i]);
    }
    return joined;
  };
  // Three parts come before two so that a zone such as America/Argentina/Buenos_Aires behind a
  // prefix is looked up under its full name. The counts include the empty part that a leading
  // slash leaves.
  if (parts.size() >= 4)
    if (const auto* z = find_zone(last(3))) return z;
  if (parts.size() >= 3)
    if (const auto* z = find_zone(last(2))) return z;
  const std::string lower = unicode::to_lower(name);
  for (const auto& row : WINDOWS_ZONE_NAMES)
    if (row.windows == lower) return find_zone(row.iana);
  return nullptr;
}

// Reads a sign with hhmm or hhmmss into seconds east of UTC: "+0530" gives 5 * 3600 + 30 * 60 =
// 19800. The sign is required, and the length check comes first because two reads fixed positions.
std::optional<std::int64_t> offset_value(std::string_view text) {
  text = unicode::trim(text);
  if (text.size() != 5 && text.size() != 7) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  if (text[0] != '+' && text[0] != '-') return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (!digit(text[i])) return std::nullopt;
  const int h = two(text, 1), m = two(text, 3), s = text.size() == 7 ? two(text, 5) : 0;
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  const std::int64_t total = h * 3600 + m * 60 + s;
  return text[0] == '-' ? -total : total;
}

// Sunday is 0, matching the weekday arithmetic in nth_weekday. The comparison is exact, so the
// text must already be in upper case, as rule_parts leaves it.
int weekday_of(std::string_view two_letters) {
  static constexpr std::array<std::string_view, 7> kDays{"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  for (std::size_t i = 0; i < kDays.size(); ++i)
    if (kDays[i] == two_letters) return static_cast<int>(i);
  return -1;
}

// The day of the month of a BYDAY item such as -1SU in a year and month; none when it does not
// exist.
std::optional<int> nth_weekday(std::string_view item, int year, int month) {
  if (item.size() < 2) return std::nullopt;
  const int wd = weekday_of(item.substr(item.size() - 2));
  if (wd < 0) return std::nullopt;
  std::string_view n_text = item.substr(0, item.size() - 2);
  while (!n_text.empty() && n_text.front() == '+') n_text.remove_prefix(1);
  std::int64_t n = 1;
  if (!n_text.empty()) {
    auto v = parse_i64(n_text);
    if (!v) return std::nullopt;
    n = *v;
  }
  // A month never has more than five of one weekday. The bound also keeps the later casts to int
  // and the multiplication by 7 small.
  if (n == 0 || n < -5 || n > 5) return std::nullopt;
  const int len = month_length(year, month);
  const std::int64_t first = days_from_civil(year, static_cast<unsigned>(month), 1);
  // The remainder is negative for days before 1970, hence the added 7; the 4 is Thursday's number
  // with Sunday as 0.
  const int first_wd = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  int day = 0;
  if (n > 0) {
    // For 2SU in March 2024 the month starts on Friday, 5, so this is 1 + (0 - 5 + 7) % 7 + 7 =
    // 10.
    day = 1 + (wd - first_wd + 7) % 7 + static_cast<int>(n - 1) * 7;
  } else {
    const int last_wd = (first_wd + len - 1) % 7;
    // Counts back from the month's last day. For -1SU in March 2024 the last day is a Sunday, so
    // nothing is taken off 31; -2SU would give 24.
    day = len - (last_wd - wd + 7) % 7 - static_cast<int>(-n - 1) * 7;
  }
  // A fifth weekday often does not exist; the caller then gets no day instead of one from a
  // neighbouring month.
  if (day < 1 || day > len) return std::nullopt;
  return day;
}

// Compares field by field from year down to second, on wall-clock values. No zone is involved, so
// both sides must be local times of the same zone.
bool not_later(const LocalDateTime& a, const LocalDateTime& b) {
  auto key = [](const LocalDateTime& t) {
    return std::array<int, 6>{t.date.year, t.date.month, t.date.day, t.hour, t.minute, t.second};
  };
  return key(a) <= key(b);
}

bool later(const LocalDateTime& a, const LocalDateTime& b) { return !not_later(a, b); }

// The onset of an observance in `year`, if it has one then.
std::optional<LocalDateTime> onset_in(const IcalComponent& obs, const LocalDateTime& start, int year) {
  const IcalProperty* rrule = find_property(obs.properties, "RRULE");
  // Without a rule the observance begins just once, so it counts only for the year of its own
  // start.
  if (!rrule) {
    if (start.date.year == year) return start;
    return std::nullopt;
  }
  const RuleParts rule = rule_parts(rrule->value);
  const std::string* freq = rule.get("FREQ");
  // Only yearly rules are worked out, and none yields an onset before the year it starts in.
  if (!freq || *freq != "YEARLY" || year < start.date.year) return std::nullopt;
  if (const std::string* until = rule.get("UNTIL")) {
    if (until->size() < 4 || !digit((*until)[0]) || !digit((*until)[1]) || !digit((*until)[2]) || !digit((*until)[3]))
      return std::nullopt;
    // UNTIL is compared by its year alone, so the rule still gives an onset in the UNTIL year
    // itself.
    const int until_year = two(*until, 0) * 100 + two(*until, 2);
    if (until_year < year) return std::nullopt;
  }
  // Parts missing from the rule come from DTSTART: the month here, the day further down, and the
  // time of day through the copy of start. A BYMONTH that is not a number leaves the start's
  // month, while a number outside 1 to 12 gives no onset.
  int month = start.date.month;
  if (const std::string* by_month = rule.get("BYMONTH")) {
    if (auto m = parse_i64(unicode::trim(split(*by_month, ',').front()))) {
      if (*m < 1 || *m > 12) return std::nullopt;
      month = static_cast<int>(*m);
    }
  }
  int day = 0;
  // BYDAY takes precedence over BYMONTHDAY, and only the first item of its list is used.
  if (const std::string* by_day = rule.get("BYDAY")) {
    auto d = nth_weekday(unicode::trim(split(*by_day, ',').front()), year, month);
    if (!d) return std::nullopt;
    day = *d;
  } else {
    std::int64_t d = start.date.day;
    if (const std::string* by_month_day = rule.get("BYMONTHDAY"))
      if (auto v = parse_i64(*by_month_day)) d = *v;
    // The start's day may not exist in the chosen month or year, such as 29 February in 2023;
    // there is no onset then. Negative month days end here as well.
    if (d < 1 || d > month_length(year, month)) return std::nullopt;
    day = static_cast<int>(d);
  }
  LocalDateTime t = start;
  t.date = IcalDate{static_cast<std::int16_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
  return t;
}

Moment moment_of_date(std::optional<IcalDate> d) {
  if (!d) return std::monostate{};
  return *d;
}

// Reads the wall-clock time in the computer's zone. The guessed flag is passed in because a time
// without TZID belongs to this zone, whereas for an unresolved TZID it only stands in.
Moment computer_zone(std::int64_t wall, bool guessed) {
  auto at = zone_instant(runtime::local_zone(), wall);
  if (!at) return std::monostate{};
  return Instant{*at, guessed};
}

// False on overflow.
bool add_checked(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul_checked(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// The whole text must be a number: an empty string, a lone sign, a space or any other character
// gives nullopt.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (!digit(c)) return std::nullopt;
    // Accumulated negatively so that the lowest value reads too.
    if (!mul_checked(v, 10, v) || !add_checked(v, -(c - '0'), v)) return std::nullopt;
  }
  if (negative) return v;
  // The lowest value has no positive counterpart, so 9223372036854775808 without a minus sign is
  // out of range, while the same digits with one were returned just above.
  if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -v;
}

std::optional<IcalDate> parse_date(std::string_view text) {
  text = unicode::trim(text);
  if (text.size() != 8) return std::nullopt;
  for (char c : text)
    if (!digit(c)) return std::nullopt;
  const int y = two(text, 0) * 100 + two(text, 2), m = two(text, 4), d = two(text, 6);
  if (m < 1 || m > 12 || d < 1 || d > month_length(y, m)) return std::nullopt;
  return IcalDate{static_cast<std::int16_t>(y), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)};
}

// Takes exactly YYYYMMDDThhmmss. A trailing Z makes the text one character too long, so
// property_moment removes it first.
std::optional<LocalDateTime> parse_date_time(std::string_view text) {
  text = unicode::trim(text);
  if (text.size() != 15 || text[8] != 'T') return std::nullopt;
  auto d = parse_date(text.substr(0, 8));
  if (!d) return std::nullopt;
  for (std::size_t i = 9; i < 15; ++i)
    if (!digit(text[i])) return std::nullopt;
  const int h = two(text, 9), mi = two(text, 11), s = two(text, 13);
  if (h > 23 || mi > 59) return std::nullopt;
  // A leap second, written as 60, becomes 59 because LocalDateTime feeds plain second arithmetic;
  // higher two-digit values are lowered the same way instead of being refused.
  return LocalDateTime{*d, static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi),
                       static_cast<std::uint8_t>(s > 59 ? 59 : s)};
}

// Picks the offset of the observance whose onset is the latest one not after the local time.
std::optional<std::int64_t> vtimezone_offset(const std::vector<IcalComponent>& observances, const LocalDateTime& local) {
  std::optional<std::int64_t> fallback;
  std::optional<LocalDateTime> best;
  std::int64_t best_offset = 0;
  for (const auto& obs : observances) {
    if (obs.name != "STANDARD" && obs.name != "DAYLIGHT") continue;
    const IcalProperty* to = find_property(obs.properties, "TZOFFSETTO");
    if (!to) continue;
    auto offset = offset_value(to->value);
    if (!offset) continue;
    // The first readable offset is kept before DTSTART is even looked at, so a zone with a single
    // fixed offset and an old or missing start still gives an answer.
    if (!fallback) fallback = offset;
    const IcalProperty* dtstart = find_property(obs.properties, "DTSTART");
    if (!dtstart) continue;
    auto start = parse_date_time(dtstart->value);
    if (!start) continue;
    // Last year is needed for the months before this year's first change. On 2024-01-15 both
    // onsets of 2024 are still ahead, and the one of October 2023 decides.
    for (int year : {static_cast<int>(local.date.year), local.date.year - 1}) {
      auto onset = onset_in(obs, *start, year);
      if (!onset || later(*onset, local)) continue;
      if (!best || later(*onset, *best)) {
        best = onset;
        best_offset = *offset;
      }
    }
  }
  if (best) return best_offset;
  return fallback;
}

// The order of the checks matters: an explicit VALUE=DATE first, then the bare eight-character
// date, then UTC, and a zone lookup only for what is left.
Moment property_moment(const IcalProperty& property, const std::vector<IcalComponent>& components) {
  const std::string_view value = unicode::trim(property.value);
  if (const IcalParam* kind = find_param(property, "VALUE"); kind && unicode::ascii_iequals(kind->value, "DATE")) {
    // Only the first eight bytes are read, so a value marked as a date but carrying a time still
    // gives its date.
    if (value.size() < 8) return std::monostate{};
    return moment_of_date(parse_date(value.substr(0, 8)));
  }
  if (unicode::char_count(value) == 8) return moment_of_date(parse_date(value));
  // A UTC value is finished here, and a TZID on the same property has no effect.
  if (!value.empty() && (value.back() == 'Z' || value.back() == 'z')) {
    auto t = parse_date_time(value.substr(0, value.size() - 1));
    if (!t) return std::monostate{};
    return Instant{local_as_utc(*t), false};
  }
  auto t = parse_date_time(value);
  if (!t) return std::monostate{};
  const std::int64_t wall = local_as_utc(*t);
  const IcalParam* tzid = find_param(property, "TZID");
  // A local time with no TZID belongs to whatever zone the reader is in, so the computer's zone is
  // not a guess here.
  if (!tzid) return computer_zone(wall, false);
  std::string_view name = unicode::trim(tzid->value);
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  if (const date::time_zone* zone = resolve_zone(name)) {
    // Once the name resolves, the zone database decides, and the calendar's own VTIMEZONE is not
    // consulted.
    auto at = zone_instant(zone, wall);
    if (!at) return std::monostate{};
    return Instant{*at, false};
  }
  const std::string_view wanted = unicode::trim(tzid->value);
  for (const auto& c : components) {
    if (c.name != "VTIMEZONE") continue;
    const IcalProperty* id = find_property(c.properties, "TZID");
    if (!id || unicode::trim(id->value) != wanted) continue;
    if (auto offset = vtimezone_offset(c.children, *t)) return Instant{wall - *offset, false};
    // Only the first VTIMEZONE with this TZID counts; if it gives no offset, the computer's zone
    // is used and marked as guessed.
    break;
  }
  return computer_zone(wall, true);
}

// Adds up number and unit pairs: "P1DT2H" is 86400 + 7200 = 93600. pending holds the number being
// read, digits tells whether there is one, and T switches from weeks and days to hours, minutes
// and seconds.
std::optional<std::int64_t> parse_duration(std::string_view value) {
  const std::string v = unicode::ascii_upper(unicode::trim(value));
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i >= v.size() || v[i] != 'P') return std::nullopt;
  ++i;
  bool time_part = false;
  bool any_term = false;
  std::int64_t total = 0;
  std::int64_t pending = 0;
  bool digits = false;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (digit(c)) {
      if (!mul_checked(pending, 10, pending) || !add_checked(pending, c - '0', pending)) return std::nullopt;
      digits = true;
      continue;
    }
    if (c == 'T') {
      // A number directly before T has no unit, as in "P5T1H", so the value is unreadable.
      if (digits) return std::nullopt;
      time_part = true;
      continue;
    }
    std::int64_t unit = 0;
    switch (c) {
      case 'W': unit = time_part ? 0 : 604'800; break;
      case 'D': unit = time_part ? 0 : kDay; break;
      case 'H': unit = time_part ? 3'600 : 0; break;
      case 'M': unit = time_part ? 60 : 0; break;
      case 'S': unit = time_part ? 1 : 0; break;
      default: return std::nullopt;
    }
    // A unit of 0 marks a letter on the wrong side of T. M before T would mean months, which have
    // no fixed length in seconds, and is refused this way.
    if (unit == 0 || !digits) return std::nullopt;
    std::int64_t term = 0;
    if (!mul_checked(pending, unit, term) || !add_checked(total, term, total)) return std::nullopt;
    pending = 0;
    digits = false;
    any_term = true;
  }
  // Refuses a trailing number without a unit, and also "P" or "PT" with nothing after it.
  if (digits || !any_term) return std::nullopt;
  // The sign is applied last; total is never negative here, so negating it cannot overflow.
  return negative ? -total : total;
}

std::string date_text(const IcalDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year), static_cast<unsigned>(d.month),
                static_cast<unsigned>(d.day));
  return buf;
}

// Without a readable start the result stays empty, whatever the end says. Otherwise the kind of
// the start decides: an instant fills start and end, a date fills the all-day fields, and an end
// of the other kind is ignored.
EventTimes event_times(const IcalComponent& event, const std::vector<IcalComponent>& components) {
  EventTimes out;
  const IcalProperty* dtstart = find_property(event.properties, "DTSTART");
  if (!dtstart) return out;
  const Moment start = property_moment(*dtstart, components);
  if (std::holds_alternative<std::monostate>(start)) return out;

  Moment end = std::monostate{};
  const IcalProperty* end_prop = find_property(event.properties, "DTEND");
  // DUE is looked at only when there is no DTEND at all. An unreadable DTEND leads on to DURATION
  // instead.
  if (!end_prop) end_prop = find_property(event.properties, "DUE");
  if (end_prop) end = property_moment(*end_prop, components);
  if (std::holds_alternative<std::monostate>(end)) {
    if (const IcalProperty* duration = find_property(event.properties, "DURATION")) {
      if (auto total = parse_duration(duration->value); total && *total >= 0) {
        if (const auto* s = std::get_if<Instant>(&start)) {
          std::int64_t at = 0;
          if (add_checked(s->seconds, *total, at)) end = Instant{at, s->guessed};
        } else if (const auto* d = std::get_if<IcalDate>(&start); d && *total >= kDay) {
          // An all-day event grows by whole days only, so 36 hours counts as one day. The limit on
          // days keeps the year within the 16 bits of IcalDate before it is checked against 9999.
          const std::int64_t days = *total / kDay;
          if (days <= 9999LL * 366) {
            const IcalDate e = civil_from_days(day_number(*d) + days);
            if (e.year <= 9999) end = e;
          }
        }
      }
    }
  }

  if (const auto* s = std::get_if<Instant>(&start)) {
    out.start = s->seconds;
    out.tz_guessed = s->guessed;
    // An end before the start is dropped, and its guessed flag with it; an end equal to the start
    // is kept.
    if (const auto* e = std::get_if<Instant>(&end); e && e->seconds >= s->seconds) {
      out.end = e->seconds;
      out.tz_guessed = out.tz_guessed || e->guessed;
    }
    return out;
  }
  const IcalDate& d = std::get<IcalDate>(start);
  out.all_day = true;
  out.start_date = date_text(d);
  out.end_date = out.start_date;
  // The exclusive end is moved back one day: a start of 2024-05-10 with P2D ends on 2024-05-12 in
  // the text and shows 2024-05-11. An end not after the start leaves a one-day event.
  if (const auto* e = std::get_if<IcalDate>(&end); e && day_number(*e) > day_number(d))
    out.end_date = date_text(civil_from_days(day_number(*e) - 1));
  return out;
}

// RECURRENCE-ID marks a single occurrence, whether or not there is an RRULE; recurrence stays
// absent without one.
EventRecurrence event_recurrence(const IcalComponent& event, const std::vector<IcalComponent>& components) {
  EventRecurrence out;
  out.single_occurrence = find_property(event.properties, "RECURRENCE-ID") != nullptr;
  const IcalProperty* rrule = find_property(event.properties, "RRULE");
  if (!rrule) return out;
  Recurrence r;
  // Only this copy of the rule text is cut short; the parts below are parsed from the full value.
  r.rule = std::string(unicode::cut_chars(strip_control_chars(rrule->value), 300));
  const RuleParts parts = rule_parts(rrule->value);
  if (const std::string* freq = parts.get("FREQ")) r.freq = *freq;
  // Values below 2 or unreadable leave the default interval of 1.
  if (const std::string* interval = parts.get("INTERVAL"))
    if (auto v = parse_i64(*interval); v && *v >= 2) r.interval = *v;
  if (const std::string* count = parts.get("COUNT"))
    if (auto v = parse_i64(*count); v && *v > 0) r.count = *v;
  if (const std::string* until = parts.get("UNTIL")) {
    // UNTIL goes through property_moment as a property without parameters, so it may be a date, a
    // UTC time or a local time read in the computer's zone. At most one of until_date and until is
    // set.
    const Moment m = property_moment(IcalProperty{"UNTIL", {}, *until}, components);
    if (const auto* d = std::get_if<IcalDate>(&m)) r.until_date = date_text(*d);
    if (const auto* i = std::get_if<Instant>(&m)) r.until = i->seconds;
  }
  if (const std::string* by_day = parts.get("BYDAY")) {
    for (std::string_view item : split(*by_day, ',')) {
      item = unicode::trim(item);
      // Four characters are enough for a sign, one digit and the weekday, as in "-1SU". Longer
      // items are dropped, and the list stops at seven.
      if (item.empty() || item.size() > 4) continue;
      r.by_day.emplace_back(item);
      if (r.by_day.size() == 7) break;
    }
  }
  // Skips items that are not numbers and stops at 31 entries. The numbers are not checked against
  // the range of a month or a day.
  auto numbers = [](const std::string* text, std::vector<std::int64_t>& into) {
    if (!text) return;
    for (std::string_view item : split(*text, ',')) {
      if (auto v = parse_i64(unicode::trim(item))) into.push_back(*v);
      if (into.size() == 31) break;
    }
  };
  numbers(parts.get("BYMONTHDAY"), r.by_month_day);
  numbers(parts.get("BYMONTH"), r.by_month);
  out.recurrence = std::move(r);
  return out;
}

}  // namespace torvelle::invites
