// The words that name where a template or a knowledge entry applies, for the messages that report
// a clash: the whole profile, or one account by its address. Reads the account on the caller's
// connection (under the Store lock the caller holds). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace torvelle::store {
class Connection;
}

namespace torvelle::knowledge {

// "w profilu" / "in the profile" without an account; "na koncie {}" / "on the account {}" with
// the account's address, or "#" and the id when it cannot be read. Never fails.
std::string scope_label(store::Connection& conn, std::optional<std::int64_t> account_id);

}  // namespace torvelle::knowledge
