// The mail-rule commands of the front end: list an account's rules, add one at the end, change
// one by a patch, remove one, and run one at once over the account's stored mail. The checks and
// the storage are mail_rules.h's; these bodies take the Store lock for their database work only
// (rule_apply_now takes it per step inside the rule run, never across the server).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/json.h"
#include "mail/mail_rules.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::api {

// The `options` and `mail` arguments: absent or null count as an object with no keys.
struct RuleOptionsArg {
  mail::RuleTargets targets;
};
struct RuleMailArg {
  mail::RuleMarks marks;
};

// `setFlag` and `setCategories` of `mail` may be left out but never be null.
JsonResult<mail::RuleMarks> rule_mail_from_json(const Json& object);
// Tells absent (keep) from null (clear) for priority, moveToFolderId and setLabel; null for the
// other keys keeps the stored value.
JsonResult<mail::RulePatch> rule_patch_from_json(const Json& object);

Result<Json> rules_list(store::Store& store, std::int64_t account_id);
Result<Json> rule_add(store::Store& store, std::int64_t account_id, std::string field, std::string pattern,
                      std::optional<std::int64_t> priority, RuleOptionsArg options, RuleMailArg mail);
Result<Json> rule_update(store::Store& store, std::int64_t id, mail::RulePatch patch);
Status rule_remove(store::Store& store, std::int64_t id);
Result<Json> rule_apply_now(App& app, store::Store& store, std::int64_t id);

}  // namespace torvelle::api
