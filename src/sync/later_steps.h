// Steps of mail synchronisation that later work on this subsystem fills in, each with the
// least behaviour the account run needs from it now:
// - flag_scan and message_keywords_apply (flags and keyword categories): the server's flags of
//   stored messages are not yet copied back and vanished messages stay; nothing is written;
// - post_sync_ticket_hooks and ticket_rules_at_sync (post-sync ticket checks and ticket rules),
//   trash_checks_run (trash handling), rule_moves_run (mail-rule moves), body_storage_prune (the
//   body-storage limit): nothing to do yet;
// - the notification state of tickets (new-ticket notifications): no ticket qualifies;
// - history_bodies_task, headers_history_task and auto_history_task (background loaders of
//   bodies and older history): they end at once.
// Database steps run on a connection the caller holds under the Store lock; the others take
// the run's session and store handle like the steps around them.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "services/sync_desktop.h"
#include "sync/quota.h"
#include "sync/sync_store.h"

namespace torvelle {
struct SyncState;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::sync {

enum class FlagScanMode : std::uint8_t { Full, ChangedSince };

// The flags of the folder's stored messages up to `last_uid` from the server, in full or
// changed-since mode (with the stored HIGHESTMODSEQ).
Status flag_scan(const SyncStore& store, imap::ImapSession& session, std::int64_t folder_id, std::uint32_t last_uid,
                 std::uint32_t messages, FlagScanMode mode, std::int64_t modseq);

// (category id, local) pairs of a message's categories.
using CategoryPairs = std::vector<std::pair<std::int64_t, bool>>;
// Brings a message's categories in line with the keywords the server reports; with no pairs
// given they are read from the database.
Status message_keywords_apply(store::Connection& conn, std::int64_t message_id,
                              const std::optional<CategoryPairs>& pairs, const std::vector<std::string>& keywords);

Status post_sync_ticket_hooks(store::Connection& conn, std::optional<std::int64_t> account_id);
Status ticket_rules_at_sync(store::Connection& conn, std::optional<std::int64_t> account_id);
Status trash_checks_run(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session);
Status rule_moves_run(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session,
                      const ServerCaps& caps, std::optional<std::int64_t> rule_id);
// Clears stored bodies beyond the storage limit, sparing `spare`.
Status body_storage_prune(store::Connection& conn, std::optional<std::int64_t> spare);

struct TicketNotifyState {
  std::int64_t ticket_id = 0;
  std::int64_t priority = 0;
  std::string status;
  bool notified = false;
};
Result<std::optional<TicketNotifyState>> ticket_notify_state_get(store::Connection& conn, std::int64_t ticket_id);
Status ticket_notified_set(store::Connection& conn, std::int64_t ticket_id, std::int64_t priority);
Result<services::NotifyItem> ticket_notification_text(store::Connection& conn, const TicketNotifyState& state,
                                                      bool opened_ticket, std::int64_t message_id);

void history_bodies_task(store::Store& store, SyncState& state, std::stop_token stop);
void headers_history_task(store::Store& store, SyncState& state, std::stop_token stop);
void auto_history_task(store::Store& store, SyncState& state, std::stop_token stop);

}  // namespace torvelle::sync
