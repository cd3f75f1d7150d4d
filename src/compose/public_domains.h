// Whether a domain belongs to a public mail provider, for the forwarding settings' normaliser.
// Pure, any thread.
#pragma once

#include <string_view>

namespace torvelle::compose {

bool public_mail_domain(std::string_view domain);

}  // namespace torvelle::compose
