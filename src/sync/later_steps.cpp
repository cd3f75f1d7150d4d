#include "sync/later_steps.h"

namespace torvelle::sync {

Status flag_scan(const SyncStore&, imap::ImapSession&, std::int64_t, std::uint32_t, std::uint32_t, FlagScanMode,
                 std::int64_t) {
  return {};
}

Status message_keywords_apply(store::Connection&, std::int64_t, const std::optional<CategoryPairs>&,
                              const std::vector<std::string>&) {
  return {};
}

Status post_sync_ticket_hooks(store::Connection&, std::optional<std::int64_t>) { return {}; }
Status trash_checks_run(std::int64_t, const SyncStore&, imap::ImapSession&) { return {}; }
Status rule_moves_run(std::int64_t, const SyncStore&, imap::ImapSession&, const ServerCaps&,
                      std::optional<std::int64_t>) {
  return {};
}
Status body_storage_prune(store::Connection&, std::optional<std::int64_t>) { return {}; }

Result<std::optional<TicketNotifyState>> ticket_notify_state_get(store::Connection&, std::int64_t) {
  return std::optional<TicketNotifyState>();
}
Status ticket_notified_set(store::Connection&, std::int64_t, std::int64_t) { return {}; }
Result<services::NotifyItem> ticket_notification_text(store::Connection&, const TicketNotifyState&, bool,
                                                      std::int64_t message_id) {
  services::NotifyItem item;
  item.message = message_id;
  return item;
}

void history_bodies_task(store::Store&, SyncState&, std::stop_token) {}
void headers_history_task(store::Store&, SyncState&, std::stop_token) {}
void auto_history_task(store::Store&, SyncState&, std::stop_token) {}

}  // namespace torvelle::sync
