// Forwarding settings: whether ticket intake looks for the forwarded original inside mail from
// internal senders, and who counts as internal besides the profile's own accounts (extra domains
// and single colleague addresses). The values live in the settings table; the own accounts'
// domains are never stored, they are derived from the accounts table at every read.
// The loaders run on a connection the caller holds through the Store lock; the normalisers are
// pure. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::tickets {

inline constexpr std::string_view kForwardEnabledKey = "forward.enabled";
inline constexpr std::string_view kForwardDomainsKey = "forward.domains";
inline constexpr std::string_view kForwardColleaguesKey = "forward.colleagues";

struct ForwardSettings {
  bool enabled = true;
  std::vector<std::string> domains;
  std::vector<std::string> colleagues;
  // The normalised domains of the own accounts; read-only, ignored on saving.
  std::vector<std::string> account_domains;
};

// The own addresses (accounts.email lower-cased by the database, in row order, repeats kept) and
// the own domains (normalised, first-seen order, no repeats).
struct OwnAccounts {
  std::vector<std::string> addresses;
  std::vector<std::string> domains;
};

// Trims, drops leading "@" and trailing "."; lower-cases; refuses a text without a dot, with
// white space or a further "@", and the domains of public mail providers.
std::optional<std::string> forward_domain_normalize(std::string_view text);
// Trims, drops leading and trailing "<" and ">", lower-cases; refuses a text without "@", with
// "@" first, without a dot after the first "@", or with white space.
std::optional<std::string> forward_address_normalize(std::string_view text);

Result<OwnAccounts> own_account_addresses_load(store::Connection& conn);
// "forward.domains" or "forward.colleagues" as stored: a missing key, or a value that is not a
// JSON array of strings, reads as an empty list.
Result<std::vector<std::string>> forward_list_setting_get(store::Connection& conn, std::string_view key);

Result<ForwardSettings> forward_settings_load(store::Connection& conn);
// {"enabled", "domains", "colleagues", "accountDomains"} in this order.
std::string forward_settings_json(const ForwardSettings& settings);
Json to_json(const ForwardSettings& settings);

// Normalises and saves the three keys (one write each; the first failure ends it) and returns
// what reads back.
Result<ForwardSettings> forward_settings_save(store::Connection& conn, const ForwardSettings& settings);

// Commands.
Result<ForwardSettings> forward_settings_get(store::Store& store);
Result<ForwardSettings> forward_settings_set(store::Store& store, ForwardSettings settings);

}  // namespace torvelle::tickets
