#include "compose/public_domains.h"

namespace torvelle::compose {

// The list of public providers belongs to the clients subsystem, which is not in this build yet:
// until it is, no domain counts as public.
bool public_mail_domain(std::string_view) { return false; }

}  // namespace torvelle::compose
