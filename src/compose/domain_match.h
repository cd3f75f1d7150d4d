// Whether two mail domains match, the rule of the read-receipt policy; mail synchronisation uses it
// for the read-receipt columns of a stored message. Pure, any thread.
#pragma once

#include <string_view>

namespace torvelle::compose {

// Trailing dots ignored on both; false when either is then empty; true when they are equal
// byte for byte or one ends with a dot followed by the other (a subdomain).
bool domain_matches(std::string_view a, std::string_view b);

}  // namespace torvelle::compose
