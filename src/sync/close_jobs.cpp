/*
 * Carries out queued close jobs against the mail server and writes the results back to the
 * database. run_close_jobs copies the due jobs out grouped by account, opens a session for each
 * account and passes every job to run_job, which reads the settings and messages afresh and hands
 * them to run_move or run_delete. A job's failure travels as a value in JobOutcome, so
 * record_outcome can store it and the next job still runs. Messages being deleted pass through a
 * hidden state in the messages table, which lets a failed server request be undone locally.
 */
#include "sync/close_jobs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>
#include <vector>

#include "i18n/i18n.h"
#include "imap/imap_move.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/message_move.h"
#include "sync/sync_store.h"
#include "tickets/ticket_status.h"

namespace torvelle::sync {

namespace {

// A queue row copied out of the database, so the lock can be released before the server is
// contacted. The account comes from the ticket, not from the job row.
struct DueJob {
  std::int64_t id = 0;
  std::int64_t ticket_id = 0;
  std::string action;
  std::int64_t account_id = 0;
};

// A message row as it stood when the job started. The UID kept here is the one sent to the server,
// the check that the row is unchanged in hide_from_sync, and the value show_to_sync puts back.
struct JobMessage {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::uint32_t uid = 0;
  std::optional<std::int64_t> ticket_id;
  std::string key;
  std::optional<std::string> role;
  bool has_body = false;
  std::optional<std::int64_t> uidvalidity;
};

// What one job ends with: an outcome text for the history (none: nothing to add), or the failure.
using JobOutcome = Result<std::optional<std::string>>;

// Picks the ticket's messages that still stand for mail on the server. Rows hidden by
// hide_from_sync have a negative UID and local_only = 1, so a later job for the same ticket does
// not pick them up again.
Result<std::vector<JobMessage>> job_messages(store::Connection& conn, std::int64_t ticket_id, std::int64_t account_id,
                                             bool include_sent) {
  // A message without a Message-ID gets folder and UID as its key: folder 7, UID 42 gives "7:42".
  // The role is coalesced before comparing because NULL != 'drafts' is NULL in SQL, which would
  // drop every message in a folder without a role.
  auto st = TV_TRY(conn.prepare(
      "SELECT m.id, m.folder_id, f.path, m.uid, m.ticket_id, coalesce(m.message_id, m.folder_id || ':' || m.uid), "
      "f.role, m.has_body, f.uidvalidity FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.ticket_id = ?1 AND f.account_id = ?2 AND m.uid > 0 AND m.local_only = 0 "
      "AND coalesce(f.role, '') != 'drafts' AND (coalesce(f.role, '') != 'sent' OR ?3)"));
  st.bind_all(ticket_id, account_id, include_sent);
  std::vector<JobMessage> out;
  while (TV_TRY(st.step())) {
    JobMessage m;
    m.id = st.column_int64(0);
    m.folder_id = st.column_int64(1);
    m.path = std::string(st.column_text(2));
    m.uid = static_cast<std::uint32_t>(st.column_int64(3));
    if (!st.column_is_null(4)) m.ticket_id = st.column_int64(4);
    m.key = std::string(st.column_text(5));
    if (!st.column_is_null(6)) m.role = std::string(st.column_text(6));
    m.has_body = st.column_int64(7) != 0;
    if (!st.column_is_null(8)) m.uidvalidity = st.column_int64(8);
    out.push_back(std::move(m));
  }
  return out;
}

// Success returns no outcome text, because the note for the history goes along with the batch; a
// text here would add a second entry through record_outcome.
JobOutcome run_move(const SyncStore& store, imap::ImapSession& session, const imap::ImapCapabilities& caps,
                    const DueJob& job, const CloseSettings& settings, const std::vector<JobMessage>& rows) {
  if (!settings.on_close_folder) {
    return msg_error("na koncie nie wskazano folderu do przenoszenia zamkniętych zgłoszeń",
                     "no folder for closed tickets is set on this account");
  }
  TargetFolder target;
  {
    auto g = TV_TRY(store.lock());
    target = TV_TRY(target_folder_get(g.conn(), *settings.on_close_folder));
  }
  // The session is logged in to the job's account only, so a target on another account cannot be
  // reached through it.
  if (target.account_id != job.account_id || !target.selectable) {
    return msg_error("folder dla zamkniętych zgłoszeń jest na innym koncie albo nie przyjmuje wiadomości",
                     "the folder for closed tickets is on another account or doesn't accept messages");
  }
  std::vector<MoveItem> items;
  for (const JobMessage& m : rows) {
    // Messages already in the target folder are left out. With three rows, one of them there, two
    // are moved; with all three there, the job succeeds as having nothing to move.
    if (m.folder_id == *settings.on_close_folder) continue;
    items.push_back({m.ticket_id, m.path, m.key, m.id, m.folder_id, m.uid});
  }
  // The same text in every language: it is the history's own wording.
  if (items.empty()) return std::optional<std::string>("Nic do przeniesienia");
  const std::string note = i18n::trf("Przeniesiono do {name} po zamknięciu", "Moved to {name} after closing",
                                     {i18n::arg("name", target.name)});
  auto outcomes = TV_TRY(messages_move_batch(items, {*settings.on_close_folder, target.path, target.name}, note, "mail",
                                             store, session, caps));
  // One failed item fails the whole job, with the first error found as its text, even if other
  // items of the batch were moved.
  for (const MoveItemOutcome& o : outcomes)
    if (o.error) return AppError::msg(*o.error);
  return std::optional<std::string>();
}

// Takes the rows out of the sync's view before the server is told: a row the sync still saw with
// its UID after the message left the folder would be taken for vanished mail and dropped, kept
// copy and all. Answers the rows still as they were read (a command may have changed the others).
Result<std::vector<const JobMessage*>> hide_from_sync(store::Connection& conn, const std::vector<JobMessage>& rows) {
  // The answer points into the caller's rows, so that vector must outlive it and must not be
  // resized meanwhile.
  std::vector<const JobMessage*> hidden;
  auto tx = TV_TRY(store::begin_transaction(conn));
  for (const JobMessage& m : rows) {
    // The WHERE clause compares the row with what was read: if its UID changed or it is already
    // local, nothing is updated. The negated row id serves as a placeholder that differs for each
    // row: id 15 with UID 42 becomes UID -15.
    TV_TRY(store::execute(conn, "UPDATE messages SET local_only = 1, uid = -id WHERE id = ?1 AND uid = ?2 AND local_only = 0",
                          m.id, static_cast<std::int64_t>(m.uid)));
    // The change count belongs to the UPDATE just run, so it must be read before another
    // statement.
    if (conn.changes() > 0) hidden.push_back(&m);
  }
  TV_TRY(tx.commit());
  return hidden;
}

// The server still holds these: they are the folder's own rows again.
Status show_to_sync(store::Connection& conn, const std::vector<const JobMessage*>& rows) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  for (const JobMessage* m : rows) {
    // Only a row that still carries its placeholder is restored, so id 15 goes from -15 back to
    // 42, while a row given another UID in the meantime is left alone.
    TV_TRY(store::execute(conn, "UPDATE messages SET local_only = 0, uid = ?2 WHERE id = ?1 AND uid = -id", m->id,
                          static_cast<std::int64_t>(m->uid)));
  }
  return tx.commit();
}

// Deletes by id without looking at the row's state, so callers pass only messages whose server
// request succeeded.
Status delete_rows(store::Connection& conn, const std::vector<const JobMessage*>& rows) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  for (const JobMessage* m : rows) TV_TRY(store::execute(conn, "DELETE FROM messages WHERE id = ?1", m->id));
  return tx.commit();
}

// Has to run before the messages leave the server, since a missing body cannot be fetched from
// there afterwards. An error ends the delete job while the rows and the server mail are still
// untouched.
Status fetch_missing_bodies(store::Store& raw_store, const SyncStore& store, imap::ImapSession& session,
                            const std::vector<JobMessage>& rows) {
  // This call takes the Store lock itself, so it comes before any lock is held here.
  const bool attachments = TV_TRY(attachment_search_enabled(raw_store));
  const ExtractionMode mode = attachments ? ExtractionMode::Now : ExtractionMode::None;
  for (const JobMessage& m : rows) {
    if (m.has_body) continue;
    std::optional<std::uint32_t> expected;
    // A stored value outside 32 bits is passed as no expectation, because the cast would wrap it:
    // 4294967296 would turn into 0.
    if (m.uidvalidity && *m.uidvalidity >= 0 && *m.uidvalidity <= 0xffffffffLL)
      expected = static_cast<std::uint32_t>(*m.uidvalidity);
    ContentFetch fetched = TV_TRY(message_content_fetch(session, m.path, m.uid, mode, expected));
    if (!fetched.content) continue;  // the server no longer has it: the row is still kept
    // Locked anew for each message, after its download, so the lock is not held while the server
    // answers.
    auto g = TV_TRY(store.lock());
    TV_TRY(message_body_store(g.conn(), m.id, fetched.content->parsed, fetched.content->partial,
                              mode == ExtractionMode::Now ? &fetched.content->attachment_texts : nullptr));
  }
  return {};
}

// The order matters: complete the local copies, hide the rows, change the server folder by folder,
// and only then drop local rows. A failure part way splits the rows into those finished and those
// to be shown to the sync again.
JobOutcome run_delete(store::Store& raw_store, const SyncStore& store, imap::ImapSession& session,
                      const imap::ImapCapabilities& caps, const CloseSettings& settings,
                      const std::vector<JobMessage>& rows) {
  if (rows.empty()) return std::optional<std::string>(i18n::tr("Nic do usunięcia", "Nothing to delete"));
  if (settings.keep_local_copy) TV_TRY(fetch_missing_bodies(raw_store, store, session, rows));

  // Any other mode, or an account without a selectable trash folder, means permanent deletion.
  const bool use_trash = settings.delete_mode == "trash" && settings.trash.has_value();
  std::vector<const JobMessage*> hidden;
  {
    auto g = TV_TRY(store.lock());
    hidden = TV_TRY(hide_from_sync(g.conn(), rows));
  }
  // Every row changed between reading and hiding, so nothing is left that this job may delete.
  if (hidden.empty()) return std::optional<std::string>(i18n::tr("Nic do usunięcia", "Nothing to delete"));
  // UIDs are meaningful only within one folder, so each server request covers a single path.
  std::map<std::string, std::vector<const JobMessage*>> groups;
  for (const JobMessage* m : hidden) groups[m->path].push_back(m);

  std::vector<const JobMessage*> done;
  for (const auto& [path, group] : groups) {
    std::vector<std::uint32_t> uids;
    for (const JobMessage* m : group) uids.push_back(m->uid);
    // Mail already in the trash is deleted for good instead of being moved onto itself. The rows
    // of a group share a folder, so the first one's role speaks for all.
    const bool in_trash = group.front()->role && *group.front()->role == "trash";
    Status st = (use_trash && !in_trash) ? imap::imap_move_messages(session, path, uids, settings.trash->second, caps)
                                         : imap::imap_delete_uids(session, path, uids, caps);
    if (!st.ok()) {
      // The folders already done no longer hold these messages; the others still do.
      std::vector<const JobMessage*> left;
      for (const JobMessage* m : hidden)
        if (std::find(done.begin(), done.end(), m) == done.end()) left.push_back(m);
      // Checked by hand instead of with TV_TRY, so that a lock failure does not replace the
      // server's error as the job's result. With folders A, B and C and a failure at B, A's rows
      // are finished while B's and C's are restored.
      auto g = store.lock();
      if (g.ok()) {
        (void)show_to_sync(g->conn(), left);
        if (!settings.keep_local_copy) (void)delete_rows(g->conn(), done);
      }
      return std::move(st).error();
    }
    done.insert(done.end(), group.begin(), group.end());
  }
  // With a kept copy the rows simply stay hidden: local_only = 1 and a negative UID are their
  // lasting state.
  if (!settings.keep_local_copy) {
    auto g = TV_TRY(store.lock());
    TV_TRY(delete_rows(g.conn(), done));
  }
  const std::string place = use_trash ? i18n::tr("do kosza", "to trash") : i18n::tr("na stałe", "permanently");
  if (settings.keep_local_copy) {
    return std::optional<std::string>(i18n::trf("Usunięto z serwera ({place}), kopia zachowana w Torvelle",
                                                "Deleted from the server ({place}), copy kept in Torvelle",
                                                {i18n::arg("place", place)}));
  }
  return std::optional<std::string>(i18n::trf("Usunięto z serwera ({place}) i z Torvelle",
                                              "Deleted from the server ({place}) and from Torvelle",
                                              {i18n::arg("place", place)}));
}

// Settings and messages are read under one hold when the job runs, so a change of settings after
// the ticket was closed still counts. An unknown action becomes an ordinary failure.
JobOutcome run_job(store::Store& raw_store, const SyncStore& store, imap::ImapSession& session,
                   const imap::ImapCapabilities& caps, const DueJob& job) {
  CloseSettings settings;
  std::vector<JobMessage> rows;
  {
    auto g = TV_TRY(store.lock());
    settings = TV_TRY(close_settings_get(g.conn(), job.account_id));
    rows = TV_TRY(job_messages(g.conn(), job.ticket_id, job.account_id, settings.include_sent));
  }
  if (job.action == "move") return run_move(store, session, caps, job, settings, rows);
  if (job.action == "delete") return run_delete(raw_store, store, session, caps, settings, rows);
  return AppError::msg(
      i18n::trf("nieznane działanie: {other}", "unknown action: {other}", {i18n::arg("other", job.action)}));
}

// Sets done_at for failures too, so a failed job is not picked up again; the error column tells
// the two apart. The history entry is written first, and if that fails the job stays due.
Status record_outcome(store::Connection& conn, const DueJob& job, const JobOutcome& outcome) {
  const std::int64_t now = runtime::clock().unix_seconds();
  if (outcome.ok()) {
    if (*outcome && !(*outcome)->empty()) TV_TRY(tickets::record_ticket_event(conn, job.ticket_id, "mail", **outcome));
    // Clears the error an earlier run may have left when the account could not be reached.
    TV_TRY(store::execute(conn, "UPDATE close_jobs SET done_at = ?2, error = NULL WHERE id = ?1", job.id, now));
    return {};
  }
  const std::string error = error_display(outcome.error());
  TV_TRY(tickets::record_ticket_event(
      conn, job.ticket_id, "mail",
      i18n::trf("Nie udało się uporządkować poczty po zamknięciu: {error}",
                "Couldn't tidy up the mail after closing: {error}", {i18n::arg("error", error)})));
  TV_TRY(store::execute(conn, "UPDATE close_jobs SET done_at = ?2, error = ?3 WHERE id = ?1", job.id, now, error));
  return {};
}

}  // namespace

Result<CloseSettings> close_settings_get(store::Connection& conn, std::int64_t account_id) {
  auto row = TV_TRY((store::query_one<std::tuple<std::optional<std::int64_t>, bool, std::string, bool>>(
      conn, "SELECT on_close_folder, keep_local_copy, delete_mode, include_sent FROM accounts WHERE id = ?1",
      account_id)));
  CloseSettings out;
  // The order follows the SELECT list, not the struct's fields, so the two must be changed
  // together.
  std::tie(out.on_close_folder, out.keep_local_copy, out.delete_mode, out.include_sent) = std::move(row);
  auto trash = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string>>(
      conn,
      "SELECT id, path FROM folders WHERE account_id = ?1 AND role = 'trash' AND selectable = 1 "
      "ORDER BY role_primary DESC, id LIMIT 1",
      account_id)));
  if (trash) out.trash = std::make_pair(std::get<0>(*trash), std::move(std::get<1>(*trash)));
  return out;
}

Result<bool> attachment_search_enabled(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto v = store::settings_get(g.conn(), "search.attachments");
  // A missing setting or a failed read counts as enabled; only a failure to get the lock is
  // returned as an error.
  return !(v.ok() && *v && **v == "0");
}

namespace {
// Relaxed access is enough because the number stands alone and no other data is published through
// it.
std::atomic<std::int64_t> g_close_job_grace{kCloseJobGraceSeconds};
}  // namespace

// run_close_jobs does not consult this value; it uses its argument, whose default is the constant,
// so a caller has to pass the value on.
std::int64_t close_job_grace_seconds() { return g_close_job_grace.load(std::memory_order_relaxed); }

void close_job_grace_set(std::int64_t seconds) {
  g_close_job_grace.store(std::max<std::int64_t>(seconds, 0), std::memory_order_relaxed);
}

// An unreachable account is skipped and a failed job is recorded, but a database error while
// listing jobs or recording a result ends the run, leaving the remaining jobs due.
Result<int> run_close_jobs(store::Store& raw_store, const PasswordSource& passwords, std::int64_t grace_seconds) {
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  std::map<std::int64_t, std::vector<DueJob>> by_account;
  {
    auto g = TV_TRY(store.lock());
    auto st = TV_TRY(g.conn().prepare(
        "SELECT j.id, j.ticket_id, j.action, t.account_id FROM close_jobs j JOIN tickets t ON t.id = j.ticket_id "
        "WHERE j.done_at IS NULL AND j.queued_at <= ?1 ORDER BY t.account_id, j.id"));
    // At time 1000 with a grace of 10, jobs queued at 990 or earlier are due.
    st.bind(1, runtime::clock().unix_seconds() - grace_seconds);
    while (TV_TRY(st.step())) {
      DueJob j{st.column_int64(0), st.column_int64(1), std::string(st.column_text(2)), st.column_int64(3)};
      by_account[j.account_id].push_back(std::move(j));
    }
  }

  int finished = 0;
  for (const auto& [account, jobs] : by_account) {
    // Named in the capture: clang 14, which builds the fuzz targets, captures no structured binding.
    Result<imap::ImapSession> session = [&, &account = account]() -> Result<imap::ImapSession> {
      // Inside the lambda TV_TRY returns from the lambda only, so a missing password is handled
      // like a failed login and does not end the run for other accounts.
      std::string password = TV_TRY(passwords(account));
      return imap_open_account(store, account, password);
    }();
    if (!session.ok()) {
      // The account could not be reached: the jobs stay due and say why until it can.
      const std::string error = error_display(session.error());
      auto g = store.lock();
      if (g.ok()) {
        for (const DueJob& j : jobs)
          (void)store::execute(g->conn(), "UPDATE close_jobs SET error = ?2 WHERE id = ?1", j.id, error);
      }
      continue;
    }
    auto caps_read = imap::imap_capabilities(*session);
    // If the capabilities cannot be read, the jobs go on with a default-constructed set.
    const imap::ImapCapabilities caps = caps_read.ok() ? *caps_read : imap::ImapCapabilities{};
    for (const DueJob& job : jobs) {
      // Kept as a value without TV_TRY, so an error reaches record_outcome. The lock is taken only
      // afterwards, since run_job takes it for its own steps.
      JobOutcome outcome = run_job(raw_store, store, *session, caps, job);
      auto g = TV_TRY(store.lock());
      TV_TRY(record_outcome(g.conn(), job, outcome));
      ++finished;
    }
    (void)imap::imap_logout(*session);
  }
  return finished;
}

}  // namespace torvelle::sync
