// The account run's ticket-rule step, declared with the other later sync steps, runs the rule
// engine's pass over tickets with unseen customer mail.
#include "sync/later_steps.h"
#include "tickets/ticket_rules.h"

namespace torvelle::sync {

Status ticket_rules_at_sync(const store::StoreLocker& lock, std::optional<std::int64_t> account_id) {
  TV_TRY(tickets::ticket_rules_sync_run_steps(lock, account_id, std::chrono::milliseconds(20)));
  return {};
}

}  // namespace torvelle::sync
