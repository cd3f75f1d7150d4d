/*
 * Keeps the quota columns of an account in line with the server's last readable answer, or empties
 * them when the server offers no quota.
 */
#include "sync/quota.h"

#include "store/sqlite.h"
#include "sync/imap_extra.h"

namespace torvelle::sync {

Status account_quota_clear(const SyncStore& store, std::int64_t account_id) {
  auto g = TV_TRY(store.lock());
  TV_TRY(store::execute(g.conn(),
                        "UPDATE accounts SET quota_used = NULL, quota_limit = NULL, quota_messages = NULL, "
                        "quota_messages_limit = NULL WHERE id = ?1",
                        account_id));
  return {};
}

Status quota_step(const SyncStore& store, imap::ImapSession& session, std::int64_t account_id, bool quota) {
  // Figures from a time when the server still had QUOTA would otherwise stay on show for good.
  if (!quota) return account_quota_clear(store, account_id);
  auto figures = imap_quota_inbox(session);
  if (!figures.ok()) return {};  // the figures of the last readable answer stay
  auto g = TV_TRY(store.lock());
  // One statement for all four, so a reader never sees usage from one answer beside a limit from
  // another.
  TV_TRY(store::execute(g.conn(),
                        "UPDATE accounts SET quota_used = ?2, quota_limit = ?3, quota_messages = ?4, "
                        "quota_messages_limit = ?5 WHERE id = ?1",
                        account_id, figures->used_bytes, figures->limit_bytes, figures->messages,
                        figures->messages_limit));
  return {};
}

}  // namespace torvelle::sync
