/*
 * Strips trailing dots from two domains, then accepts them when they are equal or either is a
 * subdomain of the other.
 */
#include "compose/domain_match.h"

namespace torvelle::compose {

namespace {
std::string_view domain_without_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}
// The dot before the suffix is required: "mail.example.com" belongs to "example.com",
// "badexample.com" does not.
bool domain_is_subdomain_of(std::string_view longer, std::string_view shorter) {
  return longer.size() > shorter.size() && longer.ends_with(shorter) &&
         longer[longer.size() - shorter.size() - 1] == '.';
}
}  // namespace

bool domain_matches(std::string_view a, std::string_view b) {
  a = domain_without_trailing_dots(a);
  b = domain_without_trailing_dots(b);
  if (a.empty() || b.empty()) return false;
  return a == b || domain_is_subdomain_of(a, b) || domain_is_subdomain_of(b, a);
}

}  // namespace torvelle::compose
