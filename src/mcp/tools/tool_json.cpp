/*
 * Turns JSON with camelCase keys and Unix-second times into the shape agent tools return:
 * snake_case keys and RFC 3339 UTC texts. The conversion walks the value recursively, renames each
 * object key first, and then uses the new name to decide whether an integer under it is a time.
 * Such integers go through the timestamp formatter, which splits them into days and seconds of the
 * day and does its own calendar arithmetic, so neither the time zone nor the C library's date
 * functions play a part. Nothing is shared or modified between calls, and the input value is left
 * untouched.
 */
#include "mcp/tools/tool_json.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace torvelle::mcp::tools {

namespace {

// Spelled in the converted form, because the lookup runs after the key has been renamed:
// "lastSync" is found here as "last_sync". An integer member under a name not listed stays a plain
// number, so a new time field has to be added here to come out as text.
constexpr std::array<std::string_view, 8> kTimeKeys = {
    "at", "due", "date", "last_sync", "created_at", "resolved_at", "snoozed_until", "last_message_at",
};

// Works byte by byte on ASCII capitals only, so UTF-8 text, digits and existing underscores pass
// through and a key already in snake_case is unchanged. Each capital gets its own underscore:
// "createdAt" becomes "created_at", but "accountID" becomes "account_i_d" and "Id" becomes "_id".
std::string snake(std::string_view key) {
  std::string out;
  // Leaves room for four added underscores before the string may have to grow; more capitals still
  // work.
  out.reserve(key.size() + 4);
  for (char ch : key) {
    if (ch >= 'A' && ch <= 'Z') {
      out += '_';
      out += static_cast<char>(ch - 'A' + 'a');
    } else {
      out += ch;
    }
  }
  return out;
}

// Exact match on the whole key, so "due" counts as a time but "due_at" does not.
bool is_time_key(std::string_view key) {
  for (auto k : kTimeKeys)
    if (k == key) return true;
  return false;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero from 1970-01-01 to 0000-03-01. Counting years from March puts the leap day at
  // the very end of the year, so the month formulas below need no leap-year case.
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to get the floor. January
  // and February of year 0 need this: 0000-01-01 arrives here as -60 and must land in era -1, not
  // 0, to keep the day of the era non-negative.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  // Day within the 400-year era, from 0 to 146096. For 1970-01-01 the shifted day is 719468, which
  // gives era 4 and day 135080.
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365: one per 4 years, put back per century, taken
  // out again on the era's last day. Day 135080 gives (135080 - 92 + 3 - 0) / 365 = 369. Without
  // the last term, day 146096 would give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  // Day of the March-based year, with 0 being 1 March. In the 1970-01-01 example it is 135080 -
  // (134685 + 92 - 3) = 306.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The months from March run 31, 30, 31, 30, 31 days, 153 in five, and the pattern repeats, so
  // one linear formula yields the month index, 0 for March to 11 for February. Day 306 gives 1532
  // / 153 = 10, January.
  const unsigned mp = (5 * doy + 2) / 153;
  // Subtracts the days before that month by the inverse formula: for index 10 that is 1532 / 5 =
  // 306, so day 306 becomes the 1st.
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the previous March-based year, so the civil year is one higher:
  // 1969 becomes 1970 in the example. This must come after the month is mapped back to 1 to 12.
  if (m <= 2) ++y;
}

}  // namespace

Json unix_to_rfc3339(std::int64_t seconds) {
  // Years 0000 to 9999: -62167219200 is 0000-01-01T00:00:00Z, 253402300799 is 9999-12-31T23:59:59Z.
  if (seconds < -62167219200LL || seconds > 253402300799LL) return nullptr;
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // The remainder takes the sign of the dividend, so times before 1970 borrow a day. For -1 the
  // remainder -1 becomes 86399 and the day 0 becomes -1, which prints as 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  // The range check above keeps the year to four digits, so the text is always 20 characters plus
  // the terminator and fits.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return std::string(buf);
}

Json json_str(std::string_view text) { return std::string(text); }

// Rebuilds the value depth first, with one call level per level of nesting. Objects are the only
// place where keys are renamed and times recognised. If two keys of one object convert to the same
// name, as "aB" and "a_b" do, the one visited later replaces the other.
Json tool_json_snake_case(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    // Array elements carry no key, so integers directly in an array stay numbers even when the
    // array itself sits under a time key. Objects inside the array are converted as usual.
    for (const auto& v : value) out.push_back(tool_json_snake_case(v));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto it = value.cbegin(); it != value.cend(); ++it) {
    std::string key = snake(it.key());
    const Json& v = it.value();
    // Only integers are taken as Unix seconds. A null, a text or a fractional number under a time
    // key takes the ordinary path and keeps its value, so an unset time stays null, while the
    // integer 0 becomes 1970-01-01T00:00:00Z.
    if (is_time_key(key) && v.is_number_integer()) {
      // An unsigned value above the signed maximum has to be caught before the conversion below,
      // which would wrap it to a negative number: 18446744073709551615 would turn into -1 and show
      // up as a believable date in 1969. It becomes null, like other times out of range.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        out[key] = nullptr;
      } else {
        out[key] = unix_to_rfc3339(v.get<std::int64_t>());
      }
    } else {
      out[key] = tool_json_snake_case(v);
    }
  }
  return out;
}

}  // namespace torvelle::mcp::tools
