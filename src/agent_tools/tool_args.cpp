/*
 * Turns the members of one JSON argument object into typed values, or into an error text that
 * starts with the key. The required and flag forms call the optional ones and only decide what a
 * missing value means. Times are first matched character by character against a fixed form, then
 * turned into days with the date library and into Unix seconds by plain arithmetic; the range
 * check comes last, on the finished UTC second. No state is kept between calls, and only the two
 * existence checks touch the database.
 */
#include "agent_tools/tool_args.h"

#include <date/date.h>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "store/sqlite.h"

namespace torvelle::agent_tools {

namespace {

std::string key_text(std::string_view key, std::string_view rest) {
  std::string out(key);
  out += rest;
  return out;
}

// A JSON integer in the signed 64-bit range: 1.0, 1e3 and 2^63 are not.
std::optional<std::int64_t> json_int(const Json& v) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned numbers
  // and reading 2^63 as signed would wrap to a negative value. 9223372036854775807 passes,
  // 9223372036854775808 gives none.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// A range that runs past the end is false, so callers may ask about text that is too short.
bool digits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// YYYY-MM-DD at the start of `s`, in form only.
bool date_shape(std::string_view s) { return digits(s, 0, 4) && s[4] == '-' && digits(s, 5, 2) && s[7] == '-' && digits(s, 8, 2); }

// Needs a range that digits has accepted, as nothing is checked here. The callers read at most
// four digits, which cannot overflow an int: from 5, two characters of "2026-11-20" give 11.
int number(std::string_view s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Days since 1970-01-01 of a calendar date in YYYY-MM-DD form, none for an impossible date.
std::optional<std::int64_t> days_of(std::string_view s) {
  // Only the first ten characters are read, so a full date-time can be passed too. The date types
  // hold impossible values such as month 13 until ok() is asked: 2026-02-29 gives none, 2028-02-29
  // is a date.
  const date::year_month_day ymd{date::year{number(s, 0, 4)}, date::month{static_cast<unsigned>(number(s, 5, 2))},
                                 date::day{static_cast<unsigned>(number(s, 8, 2))}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd}.time_since_epoch().count();
}

// A local time near either end of the years 0000..9999 can name a UTC second outside them
// ("9999-12-31T23:59:59-01:00"); results could only show such a time as null, so it is refused
// while the argument is read.
Status time_range_check(std::string_view key, std::int64_t at) {
  if (rfc3339_writable(at)) return {};
  return AppError::msg(key_text(key, " must be between 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z"));
}

std::optional<std::int64_t> date_parse(std::string_view s) {
  // The length is tested before date_shape, which reads the characters at 4 and 7 directly.
  if (s.size() != 10 || !date_shape(s)) return std::nullopt;
  const auto days = days_of(s);
  if (!days) return std::nullopt;
  return *days * 86400;
}

}  // namespace

// The Result carries a wrong type, the optional inside it a value that was not given: 5 gives 5,
// null gives an empty optional and "5" is an error.
Result<std::optional<std::int64_t>> tool_arg_int(const Json& args, std::string_view key) {
  const Json* v = json_find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  if (auto n = json_int(*v)) return std::optional<std::int64_t>(*n);
  return AppError::msg(key_text(key, " must be an integer"));
}

Result<std::int64_t> tool_arg_int_required(const Json& args, std::string_view key) {
  auto v = TV_TRY(tool_arg_int(args, key));
  // This tests for presence, not for zero, so 0 is returned like any other number.
  if (!v) return AppError::msg(key_text(key, " is required"));
  return *v;
}

Result<std::optional<std::string>> tool_arg_str(const Json& args, std::string_view key, std::size_t cap) {
  const Json* v = json_find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return AppError::msg(key_text(key, " must be a string"));
  const auto& s = v->get_ref<const std::string&>();
  // The cap is inclusive. An empty string passes and counts as given, also for
  // tool_arg_str_required.
  if (unicode::char_count(s) > cap) {
    return AppError::msg(key_text(key, " is longer than " + std::to_string(cap) + " characters"));
  }
  return std::optional<std::string>(s);
}

Result<std::string> tool_arg_str_required(const Json& args, std::string_view key, std::size_t cap) {
  auto v = TV_TRY(tool_arg_str(args, key, cap));
  if (!v) return AppError::msg(key_text(key, " is required"));
  return std::move(*v);
}

Result<std::optional<bool>> tool_arg_bool(const Json& args, std::string_view key) {
  const Json* v = json_find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  // There is no conversion: 1, 0 and "true" are refused.
  if (!v->is_boolean()) return AppError::msg(key_text(key, " must be true or false"));
  return std::optional<bool>(v->get<bool>());
}

Result<bool> tool_arg_flag(const Json& args, std::string_view key) {
  return TV_TRY(tool_arg_bool(args, key)).value_or(false);
}

Result<std::optional<std::string>> tool_arg_status(const Json& args) {
  // The cap lies well above the longest accepted word, so it only decides which error a long text
  // gets. Case and blanks count: "Open" and " open" are refused.
  auto v = TV_TRY(tool_arg_str(args, "status", 20));
  if (!v) return v;
  if (*v != "new" && *v != "open" && *v != "waiting" && *v != "closed") {
    return AppError::msg("status must be one of new, open, waiting, closed");
  }
  return v;
}

Result<std::vector<std::int64_t>> tool_arg_id_list(const Json& args, std::string_view key) {
  const Json* v = json_find(args, key);
  // Here a missing key, null, an empty array and 501 ids all give the same error, as the list is
  // never optional.
  if (v == nullptr || !v->is_array() || v->empty() || v->size() > 500) {
    return AppError::msg(key_text(key, " must be an array of 1..500 ids"));
  }
  std::vector<std::int64_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    const auto id = json_int(item);
    // One bad element refuses the whole list, so a caller never acts on part of it.
    if (!id || *id <= 0) return AppError::msg(key_text(key, " must contain ids"));
    out.push_back(*id);
  }
  return out;
}

// The pointer leads into args, so it may be used only while args lives unchanged.
const Json* tool_arg_lookup(const Json& args, std::string_view key) { return json_find(args, key); }

// The lenient counterpart of tool_arg_id_list: it skips what is not an integer and has no range or
// size test, so [3, "4", -1, 2.0] gives 3 and -1. A value that is not an array gives an empty
// list.
std::vector<std::int64_t> json_id_list(const Json& values) {
  std::vector<std::int64_t> out;
  if (!values.is_array()) return out;
  for (const auto& v : values)
    if (auto n = json_int(v)) out.push_back(*n);
  return out;
}

Result<std::optional<std::vector<std::string>>> tool_arg_str_list(const Json& args, std::string_view key,
                                                                  std::size_t max_items, std::size_t max_chars) {
  using List = std::optional<std::vector<std::string>>;
  const Json* v = json_find(args, key);
  // None means not given, while an empty array passes on as a list without items. Callers can tell
  // the two apart.
  if (v == nullptr || v->is_null()) return List{};
  if (!v->is_array()) return AppError::msg(key_text(key, " must be an array of strings"));
  if (v->size() > max_items) {
    return AppError::msg(key_text(key, " may have at most " + std::to_string(max_items) + " items"));
  }
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // An element that is not a string becomes an empty view, so that it can go through trim and
    // end in the same error as a blank one. The length is measured after trimming, and the trimmed
    // text is what is kept.
    std::string_view text = item.is_string() ? std::string_view(item.get_ref<const std::string&>()) : "";
    text = unicode::trim(text);
    if (!item.is_string() || text.empty() || unicode::char_count(text) > max_chars) {
      return AppError::msg(
          key_text(key, " must contain non-empty strings of at most " + std::to_string(max_chars) + " characters"));
    }
    out.emplace_back(text);
  }
  return List(std::move(out));
}

std::optional<std::int64_t> rfc3339_parse(std::string_view s) {
  // The form is checked by hand first: the date library's parser takes shorter fields and
  // offsets without a colon, which RFC 3339 does not.
  if (s.size() < 20 || !date_shape(s) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s[13] != ':' ||
      !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
    return std::nullopt;
  }
  // At least 20 characters are present, so position 19 can be read; it holds the fraction's dot or
  // the start of the offset.
  std::size_t pos = 19;
  if (s[pos] == '.') {
    // Any number of fraction digits is skipped, but a dot without a digit is refused.
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  const std::string_view rest = s.substr(pos);
  std::int64_t offset = 0;
  if (rest != "Z" && rest != "z") {
    // What is left must be the offset and nothing more, so trailing text fails on the size.
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !digits(rest, 1, 2) || rest[3] != ':' ||
        !digits(rest, 4, 2)) {
      return std::nullopt;
    }
    const int oh = number(rest, 1, 2);
    const int om = number(rest, 4, 2);
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (rest[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  const auto days = days_of(s);
  const int h = number(s, 11, 2);
  const int m = number(s, 14, 2);
  const int sec = number(s, 17, 2);
  // Second 60 is refused, so leap seconds are not read, and so is hour 24.
  if (!days || h > 23 || m > 59 || sec > 59) return std::nullopt;
  // The offset is subtracted to get from local time to UTC: 1970-01-02T01:00:00+02:00 is 86400 +
  // 3600 - 7200 = 82800, which is 23:00 UTC the day before.
  return *days * 86400 + h * 3600 + m * 60 + sec - offset;
}

Result<std::optional<std::int64_t>> tool_arg_time(const Json& args, std::string_view key) {
  // The 40 characters are counted before trimming, so blanks around the time use them up too.
  const auto text = TV_TRY(tool_arg_str(args, key, 40));
  if (!text) return std::optional<std::int64_t>{};
  const std::string_view trimmed = unicode::trim(*text);
  auto at = rfc3339_parse(trimmed);
  // The two forms cannot be confused: a date has exactly 10 characters and a time at least 20.
  if (!at) at = date_parse(trimmed);
  if (at) {
    TV_TRY(time_range_check(key, *at));
    return at;
  }
  return AppError::msg(
      key_text(key, " must be an RFC 3339 time such as 2026-11-20T09:00:00Z or a date such as 2026-11-20"));
}

// Keeps a missing key (leave as is) apart from null (clear), which tool_arg_time does not. A bare
// date is refused here, and there is no length cap.
Result<TimeChange> tool_arg_time_or_null(const Json& args, std::string_view key) {
  const Json* v = json_find(args, key);
  if (v == nullptr) return TimeChange{};
  if (v->is_null()) return TimeChange{TimeChange::Kind::Clear, 0};
  if (!v->is_string()) return AppError::msg(key_text(key, " must be an RFC 3339 string or null"));
  if (auto at = rfc3339_parse(unicode::trim(v->get_ref<const std::string&>()))) {
    TV_TRY(time_range_check(key, *at));
    return TimeChange{TimeChange::Kind::Set, *at};
  }
  return AppError::msg(key_text(key, " must be an RFC 3339 time such as 2026-11-20T09:00:00Z, or null"));
}

Status account_exists_check(store::Connection& conn, std::int64_t account_id) {
  auto row = store::query_optional<std::int64_t>(conn, "SELECT id FROM accounts WHERE id = ?1", account_id);
  if (!row.ok()) return tool_db_error(row.error());
  // The query ran and found no row, which is kept apart from a query that failed.
  if (!row->has_value()) return AppError::msg("no account with id " + std::to_string(account_id));
  return {};
}

Status ticket_exists_check(store::Connection& conn, std::int64_t ticket_id) {
  auto row = store::query_optional<std::int64_t>(conn, "SELECT id FROM tickets WHERE id = ?1", ticket_id);
  if (!row.ok()) return tool_db_error(row.error());
  if (!row->has_value()) return AppError::msg("no ticket with id " + std::to_string(ticket_id));
  return {};
}

AppError tool_error_text(std::string_view text) { return AppError::msg(std::string(text)); }

AppError tool_error_display(const AppError& error) { return AppError::msg(error_display(error)); }

// Only the text of the error goes on, its kind is dropped.
AppError tool_db_error(const AppError& error) { return AppError::msg("database: " + error.text()); }

}  // namespace torvelle::agent_tools
