#include "invites/vacation_settings.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <tuple>

#include <cstdio>
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::invites {

namespace {

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

const char* json_type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

AppError wrong_type(const Json& v, std::string_view expected) {
  return AppError::msg(std::string("invalid type: ") + json_type_word(v) + ", expected " + std::string(expected));
}

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}
Status read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.get<std::string>();
  return {};
}
Status read_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) return AppError::msg("invalid value: integer out of range, expected i64");
  return wrong_type(v, "i64");
}

}  // namespace

Result<Settings> settings_from_json(const Json& value) {
  Settings s;
  if (value.is_array()) {
    if (value.size() < 7) {
      return AppError::msg("invalid length " + std::to_string(value.size()) +
                           ", expected struct Settings with 7 elements");
    }
    TV_TRY(read_bool(value[0], s.enabled));
    TV_TRY(read_string(value[1], s.start));
    TV_TRY(read_string(value[2], s.end));
    TV_TRY(read_string(value[3], s.subject));
    TV_TRY(read_string(value[4], s.body));
    TV_TRY(read_i64(value[5], s.days));
    TV_TRY(read_bool(value[6], s.known_only));
    if (value.size() > 7) return AppError::msg("invalid length " + std::to_string(value.size()) + ", expected 7 elements");
    return s;
  }
  if (!value.is_object()) return wrong_type(value, "struct Settings");
  auto it = value.find("enabled");
  if (it == value.end()) return AppError::msg("missing field `enabled`");
  TV_TRY(read_bool(*it, s.enabled));
  if (auto f = value.find("start"); f != value.end()) TV_TRY(read_string(*f, s.start));
  if (auto f = value.find("end"); f != value.end()) TV_TRY(read_string(*f, s.end));
  if (auto f = value.find("subject"); f != value.end()) TV_TRY(read_string(*f, s.subject));
  if (auto f = value.find("body"); f != value.end()) TV_TRY(read_string(*f, s.body));
  if (auto f = value.find("days"); f != value.end()) TV_TRY(read_i64(*f, s.days));
  if (auto f = value.find("knownOnly"); f != value.end()) TV_TRY(read_bool(*f, s.known_only));
  return s;
}

Json settings_to_json(const Settings& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["start"] = s.start;
  j["end"] = s.end;
  j["subject"] = s.subject;
  j["body"] = s.body;
  j["days"] = s.days;
  j["knownOnly"] = s.known_only;
  return j;
}

Json to_json(const VacationView& view) {
  Json j = Json::object();
  j["settings"] = settings_to_json(view.settings);
  j["mode"] = view.mode;
  j["note"] = view.note ? Json(*view.note) : Json(nullptr);
  j["activeNow"] = view.active_now;
  return j;
}

Result<VacationRow> vacation_load(store::Connection& conn, std::int64_t account_id) {
  using Cols = std::tuple<bool, std::string, std::string, std::string, std::string, std::int64_t, bool, std::string,
                          bool, bool, std::int64_t, std::string>;
  auto row = TV_TRY((store::query_optional<Cols>(
      conn,
      "SELECT enabled, start_date, end_date, subject, body, days, known_only, mode, server_on, server_dates, "
      "enabled_at, note FROM vacation WHERE account_id = ?1",
      account_id)));
  if (!row) return VacationRow{};
  auto& [enabled, start, end, subject, body, days, known_only, mode, server_on, server_dates, enabled_at, note] = *row;
  return VacationRow{enabled,    std::move(start), std::move(end), std::move(subject),   std::move(body),
                     days,       known_only,       std::move(mode), server_on,           server_dates,
                     enabled_at, std::move(note)};
}

Status vacation_store(store::Connection& conn, std::int64_t account_id, const VacationRow& r) {
  TV_TRY(store::execute(
      conn,
      "INSERT INTO vacation (account_id, enabled, start_date, end_date, subject, body, days, known_only, mode, "
      "server_on, server_dates, enabled_at, note)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)\n"
      "ON CONFLICT(account_id) DO UPDATE SET enabled = ?2, start_date = ?3, end_date = ?4, subject = ?5, body = ?6, "
      "days = ?7, known_only = ?8,\n"
      "mode = ?9, server_on = ?10, server_dates = ?11, enabled_at = ?12, note = ?13",
      account_id, r.enabled, r.start_date, r.end_date, r.subject, r.body, r.days, r.known_only, r.mode, r.server_on,
      r.server_dates, r.enabled_at, r.note));
  if (!(r.enabled && r.mode != "server")) {
    TV_TRY(store::execute(conn, "DELETE FROM vacation_queue WHERE account_id = ?1", account_id));
  }
  return {};
}

std::optional<Day> parse_day(std::string_view text) {
  const std::string_view t = trim_view(text);
  // Year, month and day as digit runs split by single dashes; one-digit months and days pass.
  int parts[3] = {0, 0, 0};
  std::size_t idx = 0;
  std::size_t digits = 0;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      if (++digits > 9) return std::nullopt;
      parts[idx] = parts[idx] * 10 + (c - '0');
    } else if (c == '-' && digits > 0 && idx < 2) {
      ++idx;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (idx != 2 || digits == 0 || digits > 2 || parts[1] > 12 || parts[0] > 32767) return std::nullopt;
  const Day d{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
              std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string format_day(const Day& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

bool active_on(const VacationRow& row, const Day& day) {
  if (auto start = parse_day(row.start_date); start && day < *start) return false;
  if (auto end = parse_day(row.end_date); end && day > *end) return false;
  return true;
}

Day local_date_of(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (static_cast<std::int64_t>(t) != unix_seconds || localtime_r(&t, &tm) == nullptr) return today_local();
  return Day{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

Day today_local() {
  const std::time_t t = static_cast<std::time_t>(runtime::clock().unix_seconds());
  std::tm tm{};
  localtime_r(&t, &tm);
  return Day{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

VacationView vacation_view(const VacationRow& row, const Day& today) {
  VacationView v;
  v.settings = row.settings();
  v.mode = row.mode;
  if (!row.note.empty()) v.note = row.note;
  v.active_now = row.enabled && active_on(row, today);
  return v;
}

}  // namespace torvelle::invites
