// The pure checks on the addresses a List-Unsubscribe header names: host names that lead into
// the user's own network, addresses that are not on the public internet, and the lenient
// percent-decoding the mail-address reading uses.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::unsubscribe {

// Single-label and reserved-suffix names (".local", ".home.arpa", ...); trailing dots ignored.
bool is_local_host_name(std::string_view host);
// Is a textual IPv4 or IPv6 address on the public internet? False for text that is no address.
bool is_public_ip(std::string_view address);
// "%" and two hex digits become that byte; the rest stays; invalid UTF-8 becomes U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace torvelle::unsubscribe
