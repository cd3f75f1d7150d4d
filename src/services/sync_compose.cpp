/*
 * Compares two mail domains, accepting a subdomain on either side.
 */
#include "services/sync_compose.h"

namespace torvelle::services {

namespace {
std::string_view without_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}
bool is_subdomain(std::string_view longer, std::string_view shorter) {
  // The size check keeps the index in range. For mail.example.org and example.org it is 16 - 11 -
  // 1 = 4, the dot; for badexample.org it is 2, a letter, so no match.
  return longer.size() > shorter.size() && longer.ends_with(shorter) &&
         longer[longer.size() - shorter.size() - 1] == '.';
}
}  // namespace

bool domain_matches(std::string_view a, std::string_view b) {
  a = without_trailing_dots(a);
  b = without_trailing_dots(b);
  // Without this, two empty domains would compare equal and match.
  if (a.empty() || b.empty()) return false;
  return a == b || is_subdomain(a, b) || is_subdomain(b, a);
}

}  // namespace torvelle::services
