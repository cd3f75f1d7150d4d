// Mail that a colleague forwarded from a customer: who counts as one of our own people (the
// profile's account addresses and their domains, further own domains and colleague addresses
// from the forwarding settings), and which customer a forward came from (the forwarded header
// blocks of the body, else of the HTML rendering, then the attached forwarded messages; the
// last one that is not one of us). Pure except forwarder_lists_load (connection under the
// caller's Store lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "mime/forwarded.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

struct ForwarderLists {
  std::vector<std::string> addresses;  // lower case
  std::vector<std::string> domains;    // lower case, no repeats
};

// None when detection is switched off ("forward.enabled" = "0").
Result<std::optional<ForwarderLists>> forwarder_lists_load(store::Connection& conn);

// The address (trimmed, lower-cased) is listed, or its domain is a listed domain or one of its
// subdomains.
bool is_forwarder(const ForwarderLists& lists, std::string_view address);

// The attached forwarded messages as stored in `fwd_attached`; anything but a JSON array of
// objects reads as none.
std::vector<mime::Forwarded> forwarded_attached_parse(std::string_view json);

// The customer a forward came from, or none when every candidate is one of us.
std::optional<mime::Forwarded> forwarded_customer(const ForwarderLists& lists, std::string_view subject,
                                                  std::string_view text_body, std::string_view html_body,
                                                  const std::vector<mime::Forwarded>& attached);

}  // namespace torvelle::tickets
