// What mail synchronisation uses of composing and receipts: whether two mail domains match, for
// the read-receipt columns of a stored message. Owned by the composing subsystem, which uses it
// for its own receipt policy; the whole rule is here already. Pure, any thread.
#pragma once

#include <string_view>

namespace torvelle::services {

// Trailing dots ignored on both; false when either is then empty; true when they are equal
// byte for byte or one ends with a dot followed by the other (a subdomain).
bool domain_matches(std::string_view a, std::string_view b);

}  // namespace torvelle::services
