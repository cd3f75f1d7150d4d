/*
 * Loads older mail by walking down from a folder's oldest_uid in chunks. history_chunk_load scans
 * UID windows, skips stored UIDs, fetches the rest and then lowers oldest_uid, so a chunk that
 * fails is repeated from the last recorded place. folder_history_load repeats this over a queue of
 * folders, adding pauses, retries, cancelling and the filing of new mail. Of the two background
 * tasks, one runs that queue for accounts with auto_history on, while the other calls
 * history_chunk_load directly for folders in headers mode.
 */
#include "sync/history_load.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "imap/imap_settings.h"
#include "lib/events.h"
#include "progress/progress.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/body_limit.h"
#include "sync/fetch_new.h"
#include "sync/flags/flag_push.h"
#include "sync/folder_sync.h"
#include "sync/rule_moves.h"
#include "sync/sync_state.h"
#include "tickets/intake.h"

namespace torvelle::sync {

namespace {

// Window growth stops at this many UIDs.
constexpr std::uint64_t kWindowMax = 1000000;
constexpr std::uint64_t kWindowMin = 50;
constexpr auto kHistoryPauseStep = std::chrono::milliseconds(200);
// Counts consecutive connection failures within one folder; a successful chunk resets the count.
constexpr int kRetries = 3;
constexpr int kAutoPasses = 50;
// One run of headers_history_task covers at most 20 * 500 = 10000 UIDs of a folder; the rest is
// left to a later run.
constexpr int kHeadersChunks = 20;
constexpr std::uint64_t kHeadersChunkSize = 500;

constexpr std::int64_t kQueueStepRows = 2000;

// Bodies a cut-off chunk left without a body are queued in every chunk, so a lost connection or
// a crash after the last stored batch never strands them. The folder is gone through in UID
// ranges of a few thousand rows, each under its own short hold: one statement over a large folder
// read every one of its rows in a single hold.
Status queue_deferred_bodies(const SyncStore& store, std::int64_t folder_id) {
  // Starting above 0 leaves out placeholder rows with uid <= 0. Each turn takes the highest UID of
  // the next 2000 rows as its upper bound: 5000 rows take holds of 2000, 2000 and 1000, then one
  // that finds NULL and ends the loop.
  for (std::int64_t after = 0;;) {
    auto g = TV_TRY(store.lock_after_waiters());
    const auto upto = TV_TRY(store::query_one<std::optional<std::int64_t>>(
        g.conn(),
        "SELECT max(uid) FROM (SELECT uid FROM messages WHERE folder_id = ?1 AND uid > ?2 ORDER BY uid LIMIT ?3)",
        folder_id, after, kQueueStepRows));
    if (!upto) return {};
    // body_pending = 0 in the condition means rows already queued are not written again, so
    // repeated calls are cheap in writes.
    TV_TRY(store::execute(g.conn(),
                          "UPDATE messages SET body_pending = 1 WHERE folder_id = ?1 AND uid > ?2 AND uid <= ?3 AND "
                          "from_history = 1 AND has_body = 0 AND body_pending = 0",
                          folder_id, after, *upto));
    after = *upto;
  }
}

// Errors of these kinds are retried on a new session and, once the retries are used up, end the
// whole queue; other errors end only the current folder.
bool connection_kind(const AppError& e) {
  return e.kind() == ErrorKind::Imap || e.kind() == ErrorKind::Io || e.kind() == ErrorKind::Tls;
}

// In steps of about 20 ms like the account run's intake: a chunk's messages filed in one hold kept
// a window's command waiting for well over a hundred milliseconds.
Status run_intake(const SyncStore& store, std::int64_t account_id) {
  // The cursor carries the position from one hold to the next; the guard is released at the end of
  // each turn so that others can get in.
  for (tickets::IntakeCursor cursor; !cursor.done;) {
    auto g = TV_TRY(store.lock_after_waiters());
    TV_TRY(tickets::thread_new_mail_step(g.conn(), account_id, cursor, std::chrono::milliseconds(20)));
  }
  return {};
}

}  // namespace

// Widens the scan where UIDs are sparse. With chunk size 200 a window of 200 that found 30 UIDs,
// fewer than 50, grows to 800; one that found 50 or more stays as it is.
std::uint64_t history_next_window(std::uint64_t window, std::uint64_t kept, std::uint64_t chunk_size) {
  if (kept >= chunk_size / 4) return window;
  // Returning the cap before the multiplication keeps window * 4 from overflowing on a huge value.
  if (window > 1073741823ULL) return kWindowMax;
  return std::min(window * 4, kWindowMax);
}

// Loads one chunk, the newest UIDs below oldest_uid. The row is read afresh on each call, so the
// chunk starts where the previous one ended. A total makes progress count against the whole
// folder; without one it counts only this chunk. The lock is held for single database steps and
// never during an IMAP command.
Result<ChunkOutcome> history_chunk_load(std::optional<std::uint64_t> total, const SyncStore& store,
                                        imap::ImapSession& session, std::int64_t progress_key, std::int64_t folder_id,
                                        std::uint64_t chunk_size, bool defer_bodies) {
  FolderSyncRow row;
  SyncWindow window;
  {
    auto g = TV_TRY(store.lock());
    row = TV_TRY(folder_sync_row_get(g.conn(), folder_id));
    const std::int64_t account =
        TV_TRY(store::query_one<std::int64_t>(g.conn(), "SELECT account_id FROM folders WHERE id = ?1", folder_id));
    window = TV_TRY(sync_window_get(g.conn(), account));
  }
  // Without a first fetch there is no lower edge to continue from.
  if (row.oldest_uid == 0)
    return msg_error("folder nie był jeszcze synchronizowany", "the folder hasn't been synced yet");
  auto examined = TV_TRY(imap::imap_examine(session, row.path));
  // The stored oldest_uid means nothing under another UIDVALIDITY. The reset is left to
  // sync_one_folder, which also clears the old messages.
  if (!row.uidvalidity || *row.uidvalidity != examined.uid_validity)
    return msg_error("folder zmienił się na serwerze: poczekaj na synchronizację",
                     "the folder changed on the server: wait for sync");
  const bool full = row.mode == "full";
  // Picks up rows that an earlier, interrupted chunk left without a body; the call after the fetch
  // below covers this chunk's own rows.
  if (full && defer_bodies) TV_TRY(queue_deferred_bodies(store, folder_id));

  // The UID scan, in 64-bit arithmetic so that windows near the top of the UID range never wrap.
  std::int64_t upper = row.oldest_uid > 1 ? static_cast<std::int64_t>(row.oldest_uid) - 1 : 0;
  std::uint64_t scan_window = chunk_size <= kWindowMin ? kWindowMin : chunk_size;
  std::vector<std::uint32_t> collected;
  // With oldest_uid 1001 and chunk size 200 the first window is 801:1000. If it holds only 30
  // UIDs, the next window is 800 wide and covers 1:800.
  while (upper > 0 && collected.size() < chunk_size) {
    const std::int64_t low = std::max<std::int64_t>(upper - static_cast<std::int64_t>(scan_window) + 1, 1);
    auto uids = TV_TRY(imap::imap_fetch_uids(session, std::to_string(low) + ':' + std::to_string(upper)));
    std::vector<std::uint32_t> kept;
    for (std::uint32_t u : uids)
      if (u >= low && u <= upper) kept.push_back(u);
    scan_window = history_next_window(scan_window, kept.size(), chunk_size);
    std::sort(kept.rbegin(), kept.rend());
    collected.insert(collected.end(), kept.begin(), kept.end());
    // The next window ends right below this one, so no UID is collected twice across windows.
    upper = low - 1;
  }
  // The history is complete only if the scan got down to UID 1 and nothing has to be cut off.
  bool done = upper <= 0 && collected.size() <= chunk_size;
  std::sort(collected.rbegin(), collected.rend());
  // The cut drops the lowest UIDs. They lie below the new oldest_uid, so the next chunk lists them
  // again.
  if (collected.size() > chunk_size) {
    collected.resize(chunk_size);
    done = false;
  }
  // The chunk's smallest UID, taken before stored UIDs are dropped; none for an empty chunk.
  std::optional<std::int64_t> smallest;
  // Stored UIDs must count here: if the whole chunk is already stored, oldest_uid still has to
  // move down, or the next call would scan the same UIDs again.
  if (!collected.empty()) smallest = static_cast<std::int64_t>(collected.back());

  const std::set<std::uint32_t> stored = TV_TRY(local_uids_in_range(store, folder_id, collected));
  std::vector<std::uint32_t> fresh;
  for (std::uint32_t u : collected)
    if (!stored.count(u)) fresh.push_back(u);

  std::size_t body_share = 0;
  if (full && !defer_bodies && !fresh.empty()) {
    auto g = TV_TRY(store.lock());
    const BodyStorageUsage usage = TV_TRY(body_storage_usage_get(g.conn()));
    // Estimates how many bodies still fit. With 1000000 bytes remaining and an average of 40000,
    // the 25 newest of 200 fresh messages get bodies and the other 175 only headers. A negative
    // remainder counts as 0.
    body_share = static_cast<std::size_t>(std::max<std::int64_t>(usage.remaining, 0) / usage.average_body);
    body_share = std::min(body_share, fresh.size());
  }
  const std::string phase = row.mode == "headers" || defer_bodies ? "headers" : "body";
  std::uint64_t base = 0;
  auto& registry = progress::progress_registry();
  // With a total, progress starts from the messages already stored, so the count carries on across
  // chunks; otherwise it runs from 0 to the number of fresh UIDs.
  if (total) {
    auto g = TV_TRY(store.lock());
    base = static_cast<std::uint64_t>(TV_TRY(store::query_one<std::int64_t>(
        g.conn(), "SELECT count(*) FROM messages WHERE folder_id = ?1 AND uid > 0", folder_id)));
    registry.begin_phase(progress_key, base, *total, phase);
  } else {
    registry.set_total(progress_key, fresh.size(), phase);
  }

  std::uint64_t added = 0;
  std::uint64_t offset = 0;  // handled before the current fetch, for progress without a total
  FetchProgress progress;
  progress.cancelled = [progress_key] { return progress::progress_is_cancelled(progress_key); };
  // offset is captured by reference, so the value set before the second fetch below applies to it.
  progress.advance = [&](std::size_t handled) { registry.advance(progress_key, offset + handled); };
  if (full) {
    if (body_share > 0) {
      const std::vector<std::uint32_t> share(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(body_share));
      added += TV_TRY(fetch_new_messages(session, store, row, share, window, true, &progress));
    }
    if (body_share < fresh.size()) {
      // With a total, the new phase already starts at base + body_share, so an offset on top would
      // count the first share twice.
      if (total) {
        registry.begin_phase(progress_key, base + body_share, *total, "headers");
        offset = 0;
      } else {
        offset = body_share;
      }
      // Only this copy says "headers"; the folder's stored mode stays "full".
      FolderSyncRow headers = row;
      headers.mode = "headers";
      const std::vector<std::uint32_t> share(fresh.begin() + static_cast<std::ptrdiff_t>(body_share), fresh.end());
      added += TV_TRY(fetch_new_messages(session, store, headers, share, window, true, &progress));
      // The headers just stored are marked for a later body download.
      if (defer_bodies) TV_TRY(queue_deferred_bodies(store, folder_id));
    }
  } else if (!fresh.empty()) {
    added += TV_TRY(fetch_new_messages(session, store, row, fresh, window, true, &progress));
  }

  ChunkOutcome out;
  out.added = added;
  // The fetch can add fewer messages than were asked for. With 200 fresh and a body share of 25,
  // adding 200 gives 175 header-only messages, while adding 100 gives at most 100.
  out.headers_only = std::min<std::uint64_t>(fresh.size() - body_share, added);
  // A cancelled chunk may be stored only in part, so oldest_uid moves to the lowest stored UID in
  // the range of the fresh ones, not to the chunk's planned end. The set is ordered, so begin() is
  // the lowest. history_done is left alone.
  if (progress::progress_is_cancelled(progress_key)) {
    const std::set<std::uint32_t> now_stored = TV_TRY(local_uids_in_range(store, folder_id, fresh));
    if (!now_stored.empty()) {
      auto g = TV_TRY(store.lock());
      TV_TRY(store::execute(g.conn(), "UPDATE folders SET oldest_uid = min(oldest_uid, ?2) WHERE id = ?1", folder_id,
                            static_cast<std::int64_t>(*now_stored.begin())));
    }
    out.more = true;
    out.cancelled = true;
    return out;
  }
  {
    auto g = TV_TRY(store.lock());
    // min keeps oldest_uid from rising. For an empty chunk ?2 is NULL, and SQLite's min of several
    // arguments returns NULL if one of them is NULL, hence the coalesce.
    TV_TRY(store::execute(g.conn(),
                          "UPDATE folders SET oldest_uid = min(oldest_uid, coalesce(?2, oldest_uid)), "
                          "history_done = ?3 WHERE id = ?1",
                          folder_id, smallest, done));
  }
  out.more = !done;
  return out;
}

// LoadOlder loads a single chunk and fetches bodies right away. The other profiles have no chunk
// limit set here and defer bodies, so headers arrive first. The paused callback keeps the state
// pointer, so the state must outlive the options.
HistoryLoadOptions history_load_options(HistoryProfile profile, const SyncState* state) {
  HistoryLoadOptions o;
  switch (profile) {
    case HistoryProfile::LoadOlder:
      o.chunk_limit = 1;
      o.chunk_size = 200;
      break;
    case HistoryProfile::LoadAll:
    case HistoryProfile::AccountLoadAll:
      o.defer_bodies = true;
      break;
    case HistoryProfile::Automatic:
      o.retry_delay = std::chrono::milliseconds(5000);
      o.defer_bodies = true;
      o.is_auto = true;
      if (state) o.paused = [state] { return sync_is_running(*state); };
      break;
  }
  return o;
}

Json history_load_report_json(const HistoryLoadReport& r) {
  Json j = Json::object();
  // The "error" key is present only when there is an error; "movedTo" is written even when empty.
  if (r.error) j["error"] = *r.error;
  j["loaded"] = r.loaded;
  j["headersOnly"] = r.headers_only;
  j["moved"] = r.moved;
  Json to = Json::object();
  for (const auto& [name, count] : r.moved_to) to[name] = count;
  j["movedTo"] = std::move(to);
  j["flagged"] = r.flagged;
  j["failedMoves"] = r.failed_moves;
  j["folders"] = r.folders;
  j["cancelled"] = r.cancelled;
  j["more"] = r.more;
  return j;
}

// Works through the folders in order on one session, opened when first needed and reused until a
// connection failure. Folder failures do not fail the call: the first error goes into the report
// beside the counts, so a caller must check report.error as well as the result.
Result<HistoryLoadReport> folder_history_load(store::Store& raw_store, const std::vector<std::int64_t>& folders,
                                              std::string_view password, const HistoryLoadOptions& options,
                                              std::int64_t account_id) {
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  auto& registry = progress::progress_registry();
  registry.load_all_begin(account_id);
  HistoryLoadReport report;
  std::optional<imap::ImapSession> session;
  imap::ImapCapabilities caps;
  const std::uint64_t n = folders.size();
  // The logout result is ignored because the session is discarded either way, even after a broken
  // connection.
  auto drop_session = [&] {
    if (session) (void)imap::imap_logout(*session);
    session.reset();
  };

  for (std::uint64_t p = 1; p <= n; ++p) {
    const std::int64_t folder = folders[p - 1];
    if (registry.load_all_is_cancelled(account_id)) {
      report.cancelled = true;
      break;
    }
    const auto list = registry.list();
    // Two loads of one folder would both work from the same oldest_uid, so a folder already in the
    // registry is skipped and the queue goes on.
    if (std::any_of(list.begin(), list.end(), [&](const progress::FolderProgress& e) { return e.folder_id == folder; })) {
      if (!report.error) report.error = i18n::tr("wczytywanie tego folderu już trwa", "this folder is already loading");
      continue;
    }
    auto guard = progress::progress_start(folder);
    registry.set_queue(folder, account_id, p, n >= 2 ? n : 0);
    registry.set_auto(folder, options.is_auto);
    std::uint64_t chunks = 0;
    int retries = 0;
    std::string state;
    bool stop_all = false;
    // An empty state means the folder is still being loaded; the final value is what
    // progress_finish receives.
    while (state.empty()) {
      if (registry.is_cancelled(folder) || registry.load_all_is_cancelled(account_id) ||
          options.stop.stop_requested()) {
        state = "cancelled";
        report.cancelled = true;
        break;
      }
      // Waiting happens between chunks, in steps of 200 ms, so a running chunk is never held up
      // halfway.
      while (options.paused && options.paused()) {
        if (!runtime::sleep_for(kHistoryPauseStep, options.stop)) break;
      }
      // Reaching the limit counts as "done" for the progress display, while report.more still
      // tells whether older mail is left.
      if (options.chunk_limit && chunks >= *options.chunk_limit) {
        state = "done";
        break;
      }
      // Inside the lambda TV_TRY returns the error into chunk instead of leaving the function,
      // which lets the code below decide on a retry.
      Result<ChunkOutcome> chunk = [&]() -> Result<ChunkOutcome> {
        // Also reopens the session after a retry has dropped it; the capabilities are read again
        // with it.
        if (!session) {
          session.emplace(TV_TRY(imap_open_account(store, account_id, password, options.stop)));
          caps = TV_TRY(imap::imap_capabilities(*session));
        }
        std::optional<std::int64_t> status_messages;
        std::string mode;
        {
          // Read again for each chunk, so a changed mode or message count is taken up during a
          // long load.
          auto g = TV_TRY(store.lock());
          std::tie(status_messages, mode) = TV_TRY((store::query_one<std::tuple<std::optional<std::int64_t>, std::string>>(
              g.conn(), "SELECT status_messages, mode FROM folders WHERE id = ?1", folder)));
        }
        std::optional<std::uint64_t> total;
        if (!options.chunk_limit && status_messages && *status_messages > 0)
          total = static_cast<std::uint64_t>(*status_messages);
        auto out = TV_TRY(history_chunk_load(total, store, *session, folder, folder, options.chunk_size,
                                             options.defer_bodies));
        // New messages are filed before the rules run. Rule moves apply only to folders in full
        // mode, and their counts add up over chunks and folders.
        TV_TRY(run_intake(store, account_id));
        if (mode == "full") {
          auto moves = TV_TRY(rule_moves_run(account_id, store, *session, caps, std::nullopt));
          report.moved += moves.moved;
          report.flagged += moves.flagged;
          report.failed_moves += moves.failed;
          for (const auto& [name, count] : moves.moved_to) report.moved_to[name] += count;
        }
        return out;
      }();
      if (chunk.ok()) {
        retries = 0;
        ++chunks;
        report.loaded += chunk->added;
        report.headers_only += chunk->headers_only;
        report.more = chunk->more;
        if (chunk->cancelled) {
          state = "cancelled";
          report.cancelled = true;
        } else if (!chunk->more) {
          state = "done";
        } else if (registry.is_cancelled(folder)) {
          state = "cancelled";
          report.cancelled = true;
        }
        continue;
      }
      const AppError& e = chunk.error();
      // The session is dropped because it may be unusable. The wait grows with each try: at a
      // delay of 5000 ms it is 5, 10 and 15 seconds, and the fourth failure in a row falls through
      // to the error handling.
      if (connection_kind(e) && retries < kRetries && !options.stop.stop_requested()) {
        ++retries;
        drop_session();
        (void)runtime::sleep_for(options.retry_delay * retries, options.stop);
        if (registry.is_cancelled(folder)) {
          state = "cancelled";
          report.cancelled = true;
        }
        continue;
      }
      if (!report.error) report.error = error_display(e);
      // The remaining folders use the same account and would meet the same connection problem, so
      // the queue ends. Progress is finished here because stop_all skips the call further down.
      if (connection_kind(e)) {
        progress::progress_finish(guard, "error");
        stop_all = true;
        break;
      }
      state = "error";
    }
    if (stop_all) break;
    ++report.folders;
    if (session) {
      // Uses the open session to send waiting flag jobs. A failure is only logged, so it does not
      // spoil the report of a finished load.
      if (auto pushed = push_flag_jobs(account_id, store, *session); !pushed.ok())
        std::fprintf(stderr, "flagi konta %lld: %s\n", static_cast<long long>(account_id),
                     error_display(pushed.error()).c_str());
    }
    progress::progress_finish(guard, state);
    // Cancelling one folder ends the whole queue, not just that folder.
    if (state == "cancelled") break;
  }
  drop_session();
  registry.load_all_clear(account_id);
  // Clearing the column keeps auto_history_task from picking the account up again in its next
  // pass.
  if (options.is_auto && report.cancelled) {
    {
      auto g = TV_TRY(store.lock());
      TV_TRY(store::execute(g.conn(), "UPDATE accounts SET auto_history = 0 WHERE id = ?1", account_id));
    }
    progress::auto_history_note_set(
        account_id, i18n::tr("Automatyczne pobieranie historii wyłączone, bo je przerwano. Włączysz je w ustawieniach "
                             "konta.",
                             "Automatic history download is off because it was stopped. You can turn it on in the "
                             "account settings."));
  }
  // A chunk that stored messages and then failed never reached the intake in the loop, so this
  // last run files what it left.
  TV_TRY(run_intake(store, account_id));
  return report;
}

// Goes over the accounts in passes, reading the list anew each time, and repeats while at least
// one account loaded mail without error or cancellation. The pass limit bounds the task even if
// new work keeps turning up.
void auto_history_task(store::Store& store, SyncState& state, std::stop_token stop) {
  std::string profile_id;
  for (int pass = 0; pass < kAutoPasses && !stop.stop_requested(); ++pass) {
    std::vector<std::int64_t> accounts;
    if (auto g = store::store_lock(store); g.ok()) {
      profile_id = store::current_profile_id();
      auto r = store::query_all<std::int64_t>(g->conn(), "SELECT id FROM accounts WHERE auto_history = 1 ORDER BY id");
      if (r.ok()) accounts = std::move(r).value();
    }
    bool progressed = false;
    for (std::int64_t account : accounts) {
      if (stop.stop_requested()) return;
      auto password = imap::keychain_password_get(account, profile_id);
      if (!password.ok()) continue;
      std::vector<std::int64_t> folders;
      {
        auto g = store::store_lock(store);
        if (!g.ok()) continue;
        // Loading the accounts before this one can take long, so the setting is checked again just
        // before the work starts.
        auto on = store::query_optional<std::int64_t>(g->conn(), "SELECT auto_history FROM accounts WHERE id = ?1",
                                                      account);
        if (!on.ok() || !*on || **on != 1) continue;
        // The inbox comes first, then sent mail, then the rest by id. oldest_uid > 0 leaves out
        // folders without a first fetch, which history_chunk_load would refuse.
        auto r = store::query_all<std::int64_t>(
            g->conn(),
            "SELECT id FROM folders WHERE account_id = ?1 AND mode = 'full' AND selectable = 1 AND oldest_uid > 0 "
            "AND history_done = 0 ORDER BY CASE coalesce(role, '') WHEN 'inbox' THEN 0 WHEN 'sent' THEN 1 ELSE 2 END, id",
            account);
        if (!r.ok()) continue;
        folders = std::move(r).value();
      }
      if (folders.empty()) continue;
      HistoryLoadOptions options = history_load_options(HistoryProfile::Automatic, &state);
      options.stop = stop;
      auto report = folder_history_load(store, folders, *password, options, account);
      if (!report.ok()) continue;
      // An error sets a note and a full run clears it. After a cancellation the note stays,
      // because folder_history_load has just set its own.
      if (report->error) {
        progress::auto_history_note_set(
            account, i18n::trf("Automatyczne pobieranie historii wstrzymane: {error}. Ponowi przy następnej "
                               "synchronizacji.",
                               "Automatic history download paused: {error}. It will retry on the next sync.",
                               {i18n::arg("error", *report->error)}));
      } else if (!report->cancelled) {
        progress::auto_history_note_set(account, std::nullopt);
      }
      // An account that ended with an error does not ask for another pass by itself, so a lasting
      // failure cannot keep the loop going.
      if (report->loaded > 0 && !report->cancelled && !report->error) progressed = true;
      emit_event("mail-changed", Json::object());
    }
    if (!progressed) break;
  }
}

// Continues folders in headers mode in larger chunks, without the retries, pauses and rule moves
// of folder_history_load. An account without a password or a connection is skipped; a failed chunk
// ends the work on its account only.
void headers_history_task(store::Store& store, SyncState&, std::stop_token stop) {
  std::vector<std::int64_t> accounts;
  std::string profile_id;
  if (auto g = store::store_lock(store); g.ok()) {
    profile_id = store::current_profile_id();
    auto r = store::query_all<std::int64_t>(
        g->conn(), "SELECT DISTINCT account_id FROM folders WHERE mode = 'headers' AND history_done = 0 AND oldest_uid > 0");
    if (r.ok()) accounts = std::move(r).value();
  }
  for (std::int64_t account : accounts) {
    if (stop.stop_requested()) return;
    auto password = imap::keychain_password_get(account, profile_id);
    if (!password.ok()) continue;
    auto sync_store = SyncStore::begin(store);
    if (!sync_store.ok()) return;
    std::vector<std::int64_t> folders;
    {
      auto g = sync_store->lock();
      if (!g.ok()) return;
      auto r = store::query_all<std::int64_t>(
          g->conn(),
          "SELECT id FROM folders WHERE account_id = ?1 AND mode = 'headers' AND selectable = 1 AND history_done = 0 "
          "AND oldest_uid > 0 ORDER BY id",
          account);
      if (!r.ok()) continue;
      folders = std::move(r).value();
    }
    if (folders.empty()) continue;
    auto session = imap_open_account(*sync_store, account, *password, stop);
    if (!session.ok()) continue;
    bool failed = false;
    for (std::int64_t folder : folders) {
      for (int chunk = 0; chunk < kHeadersChunks && !failed; ++chunk) {
        // Each chunk has its own progress entry, started and finished here, since no total is
        // passed that would span several chunks.
        auto guard = progress::progress_start(folder);
        auto out = history_chunk_load(std::nullopt, *sync_store, *session, folder, folder, kHeadersChunkSize, false);
        if (!out.ok()) {
          progress::progress_finish(guard, "error");
          failed = true;
          break;
        }
        progress::progress_finish(guard, out->cancelled ? "cancelled" : "done");
        emit_event("mail-changed", Json::object());
        if (!out->more) break;
      }
      // The folders share one session, so after a failure the remaining ones of this account are
      // not tried.
      if (failed) break;
    }
    (void)imap::imap_logout(*session);
    // Filing needs only the store, so it can wait until after the logout.
    if (!failed) (void)run_intake(*sync_store, account);
  }
}

}  // namespace torvelle::sync
