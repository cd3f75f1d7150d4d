/*
 * Decides which time zone applies and uses it to convert between Unix seconds and local days or
 * wall-clock moments. local_day_of and local_info ask local_zone on each call, which prefers the
 * override and otherwise a cached lookup of TZ. local_instant and local_hour_instant build on
 * local_info and probe later moments when the wanted one falls into a gap.
 */
#include "runtime/local_time.h"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace torvelle::runtime {

namespace {

struct ZoneCache {
  std::mutex m;
  std::string override_name;
  const date::time_zone* override_zone = nullptr;
  bool env_known = false;
  std::string env_value;  // TZ as last seen ("" = unset)
  const date::time_zone* env_zone = nullptr;
};

ZoneCache& cache() {
  static ZoneCache c;
  return c;
}

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

const date::time_zone* system_zone() {
  try {
    return date::current_zone();
  } catch (...) {
    // This lookup can fail too, so the zone may be null and callers check for it.
    return find_zone("UTC");
  }
}

const date::time_zone* zone_from_env(const char* tz) {
  if (tz == nullptr || *tz == '\0') return system_zone();
  std::string_view name(tz);
  if (name.front() == ':') name.remove_prefix(1);
  if (const auto* z = find_zone(name)) return z;
  return system_zone();
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
  // Howard Hinnant's days-to-civil: eras of 400 years (146097 days) counted from 0000-03-01, so
  // that the leap day ends a year.
  const std::int64_t z = days + 719468;
  // Rounds the era down for negative z: z = -1 gives era -1 and day 146096 within it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  // Counted years start in March, so January and February belong to the next calendar year. Day 0
  // gives yoe 369, era 4 and month 1, hence 1970.
  out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2 ? 1 : 0);
  return out;
}

const date::time_zone* local_zone() {
  auto& c = cache();
  std::lock_guard lock(c.m);
  if (c.override_zone != nullptr) return c.override_zone;
  const char* tz = std::getenv("TZ");
  std::string now = tz ? tz : "";
  // TZ is read on each call, but the zone is looked up again only when its text changes. env_known
  // forces the first lookup, since an unset TZ equals the initial empty env_value.
  if (!c.env_known || now != c.env_value) {
    c.env_zone = zone_from_env(tz);
    c.env_value = std::move(now);
    c.env_known = true;
  }
  return c.env_zone;
}

bool local_zone_override(std::string_view name) {
  auto& c = cache();
  const date::time_zone* z = nullptr;
  if (!name.empty()) {
    z = find_zone(name);
    // An unknown name returns before the cache is touched, leaving the earlier override in force.
    if (z == nullptr) return false;
  }
  std::lock_guard lock(c.m);
  c.override_name = std::string(name);
  c.override_zone = z;
  return true;
}

std::int64_t local_day_of(std::int64_t t) {
  const auto* z = local_zone();
  std::int64_t offset = 0;
  if (z != nullptr) {
    auto info = z->get_info(date::sys_seconds{std::chrono::seconds(t)});
    offset = info.offset.count();
  }
  std::int64_t local = t + offset;
  return local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
}

int iso_weekday(std::int64_t day) {
  // 1970-01-01 was a Thursday (4).
  std::int64_t w = (day + 3) % 7;
  // The remainder is negative for days before 1970-01-01: day -4 gives -1, then 6, which returns
  // 7, a Sunday.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

LocalMatch local_info(std::int64_t local_seconds) {
  const auto* z = local_zone();
  if (z == nullptr) return {LocalMatch::Unique, local_seconds, 0};
  auto info = z->get_info(date::local_seconds{std::chrono::seconds(local_seconds)});
  switch (info.result) {
    case date::local_info::unique:
      return {LocalMatch::Unique, local_seconds - info.first.offset.count(), 0};
    case date::local_info::ambiguous:
      // When clocks go back, the first offset is the larger one, so subtracting it gives the
      // earlier instant.
      return {LocalMatch::Ambiguous, local_seconds - info.first.offset.count(),
              local_seconds - info.second.offset.count()};
    default:
      return {LocalMatch::Nonexistent, 0, 0};
  }
}

std::optional<std::int64_t> local_instant(std::int64_t day, std::int64_t minutes) {
  const std::int64_t wall = day * 86400 + minutes * 60;
  auto m = local_info(wall);
  if (m.kind != LocalMatch::Nonexistent) return m.first;
  // With a gap from 02:00 to 03:00, 02:30 becomes 03:30.
  m = local_info(wall + 3600);
  if (m.kind != LocalMatch::Nonexistent) return m.first;
  return std::nullopt;
}

std::int64_t local_hour_instant(std::int64_t day, int hour) {
  const std::int64_t wall = day * 86400 + static_cast<std::int64_t>(hour) * 3600;
  // Steps by quarter hours, so 02:00 in such a gap resolves at the fourth step, 03:00.
  for (int quarter = 0; quarter <= 12; ++quarter) {
    auto m = local_info(wall + quarter * 900);
    if (m.kind != LocalMatch::Nonexistent) return m.first;
  }
  return wall;
}

}  // namespace torvelle::runtime
