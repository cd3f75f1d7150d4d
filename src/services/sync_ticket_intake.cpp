#include "services/sync_ticket_intake.h"

namespace torvelle::services {

Result<std::vector<NotifyCandidate>> thread_new_mail(store::Connection&, std::int64_t, std::optional<std::int64_t>) {
  return std::vector<NotifyCandidate>{};
}

Status scan_ticket_duplicates(store::Connection&, std::int64_t) { return {}; }

}  // namespace torvelle::services
