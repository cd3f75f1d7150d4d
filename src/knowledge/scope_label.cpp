/*
 * Builds the words for one scope, using a single account lookup in the account case.
 */
#include "knowledge/scope_label.h"

#include "i18n/i18n.h"
#include "store/sqlite.h"

namespace torvelle::knowledge {

std::string scope_label(store::Connection& conn, std::optional<std::int64_t> account_id) {
  if (!account_id) return i18n::tr("w profilu", "in the profile");
  // Stands unless the lookup yields an address: a failed query and a missing row both leave
  // account 7 as "#7".
  std::string who = std::to_string(*account_id);
  who.insert(who.begin(), '#');
  if (auto email = store::query_optional<std::string>(conn, "SELECT email FROM accounts WHERE id = ?1", *account_id);
      email.ok() && email->has_value()) {
    who = **email;
  }
  return i18n::trf("na koncie {}", "on the account {}", {who});
}

}  // namespace torvelle::knowledge
