/*
 * Reads a model's text into an Assessment: the JSON is parsed once, the priority is taken first,
 * and a failure in either ends the call with an error. The remaining fields are then read one by
 * one, each keeping its default when its value has the wrong type. Due dates go through the RFC
 * 3339 parser here, which checks the calendar by hand and converts to Unix seconds. No state is
 * kept between calls, and the current time is an argument.
 */
#include "ai/assess/reply.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ai/prompt/prompt.h"
#include "lib/unicode.h"

namespace torvelle::ai {

namespace {

// The length is checked before any character is read, and out is written only on success. Signs
// and spaces fail; callers ask for at most four digits, so the int cannot overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; rfc3339_parse tests the month earlier in the same
// condition.
int month_days(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and year 399
  // within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, yoe 369 and doy 306, so doe is 135080; 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}


std::string cut(const Json* v, std::size_t limit) {
  if (!v || !v->is_string()) return {};
  return truncate_chars(unicode::trim(v->get_ref<const std::string&>()), limit).first;
}

// The pointer refers into obj and lives no longer than it. A JSON null still gives a non-null
// pointer, so callers test the type as well.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Result<std::int64_t> priority_read(const Json* v) {
  if (!v) return AppError::msg(std::string(kReplyNoPriority));
  std::int64_t p = 0;
  // Tested before the signed case because nlohmann's is_number_integer is also true for unsigned
  // values; those above the int64 maximum saturate and end up as 5.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    p = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    p = v->get<std::int64_t>();
  } else if (v->is_number_float()) {
    double d = std::round(v->get<double>());  // halves away from zero
    if (std::isnan(d)) return AppError::msg(std::string(kReplyPriorityNotNumber));
    // Clamped before the cast, because converting a double outside the int64 range is undefined.
    // 2.5 has become 3 by now, and 1e300 gives 5.
    p = d <= 0 ? 0 : d >= 5 ? 5 : static_cast<std::int64_t>(d);
  } else if (v->is_string()) {
    std::string_view s = unicode::trim(v->get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    if (s.empty()) return AppError::msg(std::string(kReplyPriorityNotNumber));
    // Accumulated as a negative number so that the most negative value fits too.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
      if (c < '0' || c > '9') return AppError::msg(std::string(kReplyPriorityNotNumber));
      int d = c - '0';
      // Tests for overflow before multiplying. With acc at -922337203685477580 a final 8 still
      // fits, while a 9 moves the bound to -922337203685477579 and is refused.
      if (acc < (kMin + d) / 10) return AppError::msg(std::string(kReplyPriorityNotNumber));
      acc = acc * 10 - d;
    }
    if (!negative) {
      if (acc == kMin) return AppError::msg(std::string(kReplyPriorityNotNumber));
      acc = -acc;
    }
    p = acc;
  } else {
    return AppError::msg(std::string(kReplyNoPriority));
  }
  return p <= 0 ? std::int64_t{1} : p >= 5 ? std::int64_t{5} : p;
}

}  // namespace

std::optional<std::int64_t> rfc3339_parse(std::string_view s) {
  // full-date "T" partial-time time-offset; the shortest form is 20 characters.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test comes before the direct indexing, so every fixed position up to s[18] exists.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  // A leap second written as 60 is refused too.
  if (month < 1 || month > 12 || day < 1 || day > month_days(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted at the end: 10:00:00+01:00 has offset 3600 and becomes 09:00:00
    // UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

Result<Assessment> assessment_reply_parse(std::string_view text, const std::vector<std::string>& categories,
                                          std::int64_t now) {
  Json value = TV_TRY(ai_json_reply_parse(text));
  if (!value.is_object()) return AppError::msg(std::string(kReplyNotObject));
  Assessment a;
  a.priority = TV_TRY(priority_read(member(value, "priority")));

  // Both sides are trimmed and lowercased for the comparison, but the account's own spelling is
  // stored. The first match wins, and an unknown category leaves the field empty.
  if (const Json* c = member(value, "category"); c && c->is_string()) {
    std::string wanted = unicode::to_lower(unicode::trim(c->get_ref<const std::string&>()));
    if (!wanted.empty()) {
      for (const auto& own : categories) {
        if (unicode::to_lower(unicode::trim(own)) == wanted) {
          a.category = own;
          break;
        }
      }
    }
  }
  if (const Json* d = member(value, "due"); d && d->is_string()) {
    auto at = rfc3339_parse(unicode::trim(d->get_ref<const std::string&>()));
    // Both bounds are exclusive; a date outside them is dropped without failing the reply.
    if (at && *at > now - kDuePastWindow && *at < now + kDueFutureWindow) a.due = at;
  }
  a.summary = cut(member(value, "summary"), 600);
  a.why = cut(member(value, "why"), 400);
  a.next_step = cut(member(value, "next_step"), 400);
  if (const Json* r = member(value, "needs_reply"); r && r->is_boolean()) a.needs_reply = r->get<bool>();
  if (const Json* m = member(value, "mood"); m && m->is_string()) a.mood = mood::mood_parse(m->get_ref<const std::string&>());
  a.mood_reason = cut(member(value, "mood_reason"), 200);
  if (const Json* r = member(value, "resolved"); r && r->is_boolean()) a.resolved = r->get<bool>();
  return a;
}

}  // namespace torvelle::ai
