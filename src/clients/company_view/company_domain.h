// Adding one typed domain (or the domain of a typed address) to a company, with the checks the
// whole-list patch leaves out: a real domain, no free-mail service, no domain another company
// owns. The write and the adoption of the domain's contacts are one savepoint. The caller holds
// the Store lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::clients {

// The number of contacts the company adopted over all its domains; 0 with nothing written when
// the company owns the domain already.
Result<std::uint64_t> company_domain_add(store::Connection& conn, std::int64_t company_id, std::string_view typed);

}  // namespace torvelle::clients
