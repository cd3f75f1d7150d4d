// Mail-rule moves: the rule pass over the mail already stored for one account. A sync pass runs
// every rule on the messages no pass has seen yet; an on-demand pass runs one rule over all the
// account's eligible mail. Rules give tickets a priority (on demand only; intake does it at
// sync), flag, label and categorise messages, and move them. A message is moved by the rules at
// most once per account and message key (`rule_moves`), so mail the user moved back stays.
// rule_run_now and the rules_apply_all_now command run a pass at once, outside the schedule.
// Every database step takes the Store lock for itself; no lock is held across a server command.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "sync/message_content.h"
#include "sync/sync_store.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::sync {

struct RuleMoveReport {
  std::uint64_t matched = 0;
  std::uint64_t moved = 0;
  std::uint64_t failed = 0;
  std::uint64_t prioritized = 0;
  std::uint64_t flagged = 0;
  std::map<std::string, std::uint64_t> moved_to;  // target display name -> count
};
// {"matched", "moved", "failed", "prioritized", "flagged", "movedTo"}.
Json rule_move_report_json(const RuleMoveReport& report);
// Adds the counters and merges movedTo key by key.
void rule_move_report_add(RuleMoveReport& total, const RuleMoveReport& part);

// A sync pass (`rule_id` none) or an on-demand pass of one rule.
Result<RuleMoveReport> rule_moves_run(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session,
                                      const imap::ImapCapabilities& caps, std::optional<std::int64_t> rule_id);

// Applies one rule on its account at once, then pushes the account's queued flags.
Result<RuleMoveReport> rule_run_now(store::Store& store, std::int64_t rule_id, const PasswordSource& passwords);

// The label of a rule in error lines: "lista mailingowa", or the pattern in „ ”.
std::string rule_error_label(std::string_view field, std::string_view pattern);

// Every rule of the account over one session: the summed report, "rules" and one error line per
// failing rule. `rules_apply_all_now` is the command, which announces "mail-changed".
Result<Json> rules_apply_all_with(store::Store& store, std::int64_t account_id, const PasswordSource& passwords);
Result<Json> rules_apply_all_now(App& app, store::Store& store, std::int64_t account_id);

}  // namespace torvelle::sync
