// The Date header of test mail: a moment in UTC, in the Internet message format's own layout.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace torvelle::test {

inline std::string rfc2822_date(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace torvelle::test
