/*
 * Works off queued close and flag jobs against the mail servers, then sleeps until more may be
 * due. A pass takes the Store lock in short scopes, so the list of accounts is copied out before a
 * session is opened. A failed connection is written to the account's flag_jobs rows instead of
 * being returned, and the loop goes on to its next wait.
 */
#include "sync/server_jobs.h"

#include <algorithm>
#include <vector>

#include "lib/mail_changed.h"
#include "lib/app.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/close_jobs.h"
#include "sync/flags/flag_push.h"

namespace torvelle::sync {

namespace {

// Records a failed connection on every flag job of the account; false when that failed too.
bool record_account_failure(store::Store& store, std::int64_t account_id, const AppError& error) {
  auto g = store::store_lock(store);
  if (!g.ok()) return false;
  // Jobs hang on messages and reach the account only through the folder, hence the join. This also
  // counts an attempt on jobs that the pass's own query leaves out.
  auto r = store::execute(g->conn(),
                          "UPDATE flag_jobs SET attempts = attempts + 1, error = ?2 WHERE message_id IN "
                          "(SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1)",
                          account_id, error_display(error));
  return r.ok();
}

}  // namespace

void server_job_pass(store::Store& store, const ServerJobHooks& hooks) {
  auto closed = run_close_jobs(store, hooks.passwords, close_job_grace_seconds());
  // Reported here because the early returns below would otherwise swallow the news. Calling an
  // empty std::function throws, so the hook is tested first.
  if (closed.ok() && *closed > 0 && hooks.mail_changed) hooks.mail_changed();

  std::vector<std::int64_t> accounts;
  {
    auto g = store::store_lock(store);
    if (!g.ok()) return;
    auto r = store::query_all<std::int64_t>(
        g->conn(),
        "SELECT DISTINCT f.account_id FROM flag_jobs j JOIN messages m ON m.id = j.message_id "
        "JOIN folders f ON f.id = m.folder_id WHERE m.uid > 0 OR m.local_only = 1 ORDER BY f.account_id");
    if (!r.ok()) return;
    accounts = std::move(r).value();
  }
  if (accounts.empty()) return;
  auto sync_store = SyncStore::begin(store);
  if (!sync_store.ok()) return;

  int pushed = 0;
  for (std::int64_t account : accounts) {
    // TV_TRY leaves the function it stands in, so the lambda turns a password error into a failed
    // session of this account alone.
    auto session = [&]() -> Result<imap::ImapSession> {
      std::string password = TV_TRY(hooks.passwords(account));
      return imap_open_account(*sync_store, account, password);
    }();
    if (!session.ok()) {
      if (!record_account_failure(store, account, session.error())) return;
      continue;
    }
    auto r = push_flag_jobs(account, *sync_store, *session);
    (void)imap::imap_logout(*session);
    if (r.ok()) pushed += *r;
  }
  if (pushed > 0 && hooks.mail_changed) hooks.mail_changed();
}

std::int64_t server_job_wait_seconds(store::Store& store) {
  auto g = store::store_lock(store);
  if (!g.ok()) return kServerJobLongestWait;
  auto oldest = store::query_one<std::optional<std::int64_t>>(
      g->conn(), "SELECT min(queued_at) FROM close_jobs WHERE done_at IS NULL AND error IS NULL");
  // min() over no rows still gives one row holding NULL, hence the second, inner test.
  if (!oldest.ok() || !*oldest) return kServerJobLongestWait;
  // With a grace of 10, a job queued at 1000 gives 6 at time 1004; at 1030 the result is -20 and
  // becomes 1.
  std::int64_t wait = **oldest + close_job_grace_seconds() - runtime::clock().unix_seconds();
  if (wait < 2) wait = kServerJobShortestWait;
  return std::min(wait, kServerJobLongestWait);
}

void server_job_loop(store::Store& store, const ServerJobHooks& hooks, std::stop_token stop, runtime::WakeSignal& wake,
                     runtime::Clock& clock) {
  while (!stop.stop_requested()) {
    server_job_pass(store, hooks);
    if (hooks.pass_done) hooks.pass_done();
    const auto deadline = clock.monotonic() + std::chrono::seconds(server_job_wait_seconds(store));
    // A wake-up and a passed deadline both lead to another pass; only a stop leaves the loop.
    if (runtime::wait_any({&wake}, deadline, stop, clock).status == runtime::WaitResult::Stopped) return;
  }
}

void server_job_task(App& app, std::stop_token stop) {
  if (!app.store) return;
  // This copy keeps the Store alive for the whole loop, even if app.store is replaced. The hook
  // below holds `app` by reference, so the App must outlive the task.
  std::shared_ptr<store::Store> store = app.store;
  ServerJobHooks hooks;
  hooks.passwords = default_password_source();
  hooks.mail_changed = [&app] { emit_mail_changed(app); };
  server_job_loop(*store, hooks, std::move(stop));
}

}  // namespace torvelle::sync
