#include "statesync/merge.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <optional>
#include <tuple>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "runtime/clock.h"
#include "statesync/apply.h"
#include "statesync/capture_pass.h"
#include "statesync/device.h"
#include "statesync/incoming.h"
#include "statesync/isolate.h"
#include "statesync/rules_sync.h"
#include "statesync/status.h"
#include "statesync/ticket_link.h"
#include "store/settings.h"

namespace torvelle::statesync {

namespace {

std::mutex g_test_mutex;
MergeChunkTest g_test;
std::function<void(std::chrono::steady_clock::duration)> g_took;

MergeChunkTest chunk_test() {
  std::lock_guard lock(g_test_mutex);
  return g_test;
}

Result<std::int64_t> change_count(store::Connection& conn) {
  return store::query_one<std::int64_t>(conn, "SELECT n FROM sync_changes");
}

// The mark of an account whose merge in chunks has stored incoming fields and not finished.
constexpr std::string_view kCutMark = "statesync.merging.";
std::string cut_mark(std::int64_t account_id) { return std::string(kCutMark) + std::to_string(account_id); }

// The chunks of one merge: each a transaction under a Store hold of its own, ended at the first
// break after its share of time. The clock is stored with every chunk, so that stamps given in a
// committed chunk stay below those of any later run even when this one is cut.
class ChunkedHold final : public MergeChunks {
 public:
  ChunkedHold(const sync::SyncStore& store, MergeChunkTest test, std::stop_token stop = {})
      : store_(store), test_(std::move(test)), stop_(std::move(stop)) {}
  ~ChunkedHold() override { rollback(); }

  store::Connection& conn() { return guard_->conn(); }
  void attach(SyncContext& ctx) {
    ctx_ = &ctx;
    ctx.chunks = this;
  }
  void detach() { ctx_ = nullptr; }

  Status begin() {
    guard_.emplace(TV_TRY(started_ ? store_.lock_after_waiters() : store_.lock()));
    TV_TRY(guard_->conn().exec("BEGIN IMMEDIATE"));
    const std::int64_t n = TV_TRY(change_count(guard_->conn()));
    // Someone else changed what the capture reads while the Store was free; the contacts the
    // merge knows by address are read again.
    if (started_ && n != changes_) {
      disturbed = true;
      if (ctx_) ctx_->client_emails.read = false;
    }
    if (started_ && ctx_) ctx_->clock = std::max(ctx_->clock, TV_TRY(statesync_hlc_get(guard_->conn())));
    started_ = true;
    steps_ = 0;
    since_ = runtime::clock().monotonic();
    return {};
  }

  Status commit() {
    auto& c = guard_->conn();
    if (ctx_) TV_TRY(statesync_hlc_set(c, ctx_->clock));
    changes_ = TV_TRY(change_count(c));
    TV_TRY(c.exec("COMMIT"));
    guard_.reset();
    ++committed_;
    if (test_.kill_after > 0 && committed_ == test_.kill_after) std::raise(SIGKILL);
    return {};
  }

  void rollback() {
    if (guard_ && guard_->conn().in_transaction()) (void)guard_->conn().exec("ROLLBACK");
    guard_.reset();
  }

  Result<bool> point() override {
    ++steps_;
    const bool spent = test_.steps > 0 ? steps_ >= test_.steps : left() <= runtime::Clock::Duration::zero();
    if (!spent) return false;
    if (before_end) TV_TRY(before_end());
    TV_TRY(commit());
    if (test_.between) test_.between();
    // What is committed stands; the rest is finished by the next run.
    if (stop_.stop_requested()) return AppError::io("Interrupted", "stopped");
    TV_TRY(begin());
    return true;
  }

  // Chunks of counted objects have no time: objects that would be keyed many at once are keyed one
  // at a time, each counted.
  runtime::Clock::Duration left() const override {
    if (test_.steps > 0) return runtime::Clock::Duration::zero();
    return kMergeChunkTime - (runtime::clock().monotonic() - since_);
  }

 private:
  const sync::SyncStore& store_;
  MergeChunkTest test_;
  std::stop_token stop_;
  std::optional<store::StoreGuard> guard_;
  SyncContext* ctx_ = nullptr;
  bool started_ = false;
  std::size_t steps_ = 0;
  std::int64_t changes_ = 0;
  int committed_ = 0;
  runtime::Clock::Instant since_{};
};

// `folder_state`: the reading position to store; none keeps the stored one.
Result<MergeOutcome> merge_steps(store::Connection& conn, std::int64_t account_id,
                                 const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                 const FolderSyncState* folder_state, ChunkedHold* chunks) {
  auto ctx = TV_TRY(sync_context_open(conn, account_id, now_ms));
  if (chunks) chunks->attach(ctx);
  // Every change of what the capture reads raises the change counter in its own transaction (the
  // schema's triggers). When it still stands where this account's last capture left it, that
  // capture would record nothing, and reading every object to find so is left out.
  const std::int64_t changes = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT n FROM sync_changes"));
  const auto captured = TV_TRY(store::query_optional<std::optional<std::int64_t>>(
      conn, "SELECT captured_changes FROM sync_accounts WHERE account_id = ?1", account_id));
  if (!captured || *captured != changes) TV_TRY(capture_local_changes(ctx));
  // What the capture itself changed is recorded already; whatever the rest of this merge changes
  // raises the counter past this mark again. After incoming entries the next merge captures in
  // full whatever the counter says, as their records may bind objects the capture reads; so it
  // does after a capture in chunks that another caller wrote between.
  TV_TRY(store::execute(conn, "UPDATE sync_accounts SET captured_changes = CASE WHEN ?2 THEN (SELECT n FROM "
                              "sync_changes) END WHERE account_id = ?1",
                        account_id, entries.empty() && !(chunks && chunks->disturbed)));
  // Set in the chunk that stores the first incoming field, cleared in the last one: a merge cut
  // between them has left stored values unapplied, which the next start applies
  // (merge_finish_cut) without waiting for the server.
  if (chunks && !entries.empty()) {
    TV_TRY(store::settings_set(conn, cut_mark(account_id), std::to_string(runtime::clock().unix_seconds())));
  }
  std::vector<std::string> refs_keys;
  TV_TRY(merge_incoming_records(ctx, entries, refs_keys));
  TV_TRY(sync_chunk_point(ctx));
  Diagnostics report;
  if (ctx.sync_tickets) {
    report = TV_TRY(create_incoming_companies_contacts(ctx, refs_keys));
    TV_TRY(create_incoming_notes(ctx));
    TV_TRY(create_incoming_mail_snoozes(ctx));
  }
  if (ctx.sync_rules) {
    TV_TRY(link_unkeyed_mail_rules(ctx));
    TV_TRY(create_incoming_mail_rules(ctx));
    TV_TRY(capture_sla_settings(ctx));
    TV_TRY(link_unkeyed_ticket_rules(ctx));
    TV_TRY(create_incoming_ticket_rules(ctx));
  }
  if (ctx.sync_knowledge) {
    TV_TRY(link_unkeyed_entries(ctx));
    TV_TRY(create_incoming_entries(ctx));
  }
  // Once the objects that could be found or made for the new records are bound, what still
  // waits for one is held to its bounds.
  for (const auto& [kind, n, counted] : TV_TRY(bound_waiting_records(ctx))) {
    report.waiting = std::max<std::int64_t>(report.waiting - counted, 0);
    if (ctx.failures.size() >= kFailuresMax) continue;
    ctx.failures.push_back(Failure{
        kind, "",
        i18n::trf("Pominięto rekordy obiektów, których nie ma na tym komputerze: {n} (najstarsze ponad {max} "
                  "czekających albo starsze niż {days} dni).",
                  "Records of objects this computer does not have were dropped: {n} (the oldest beyond {max} "
                  "waiting, or older than {days} days).",
                  {i18n::arg("n", n), i18n::arg("max", kWaitingPerKind),
                   i18n::arg("days", kWaitingMaxMs / 86'400'000)})});
  }
  TV_TRY(apply_sync_fields(ctx));
  if (ctx.sync_rules) TV_TRY(rules_sync_diagnostics(ctx, entries, report));
  // The objects that could not be bound, made or applied, after those of the ticket step.
  for (auto& f : ctx.failures) {
    if (report.failures.size() >= kFailuresMax) break;
    report.failures.push_back(std::move(f));
  }
  // Stored last: a merge cut before this point is read again from the same entries.
  if (folder_state) TV_TRY(sync_folder_state_save(conn, *folder_state));
  TV_TRY(store::execute(conn, "DELETE FROM settings WHERE key = ?1", cut_mark(account_id)));
  report.at = runtime::clock().unix_seconds();
  TV_TRY(store::settings_set(conn, "statesync.diag." + std::to_string(account_id),
                             json_compact(diagnostics_to_json(report))));
  TV_TRY(statesync_hlc_set(conn, ctx.clock));
  return MergeOutcome{std::move(ctx.seen), ctx.changed};
}

}  // namespace

Result<MergeOutcome> merge_sync_records(store::Connection& conn, std::int64_t account_id,
                                        const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                        const FolderSyncState& folder_state) {
  // The merge reads before it writes: the write lock is taken at the start, where it is waited for.
  TV_TRY(conn.exec("BEGIN IMMEDIATE"));
  auto outcome = merge_steps(conn, account_id, entries, now_ms, &folder_state, nullptr);
  if (!outcome.ok()) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return outcome.error();
  }
  if (auto committed = conn.exec("COMMIT"); !committed.ok()) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return committed.error();
  }
  return outcome;
}

namespace {

// Two merges in chunks (of two accounts) never interleave: each one's lists of waiting keys stay
// its own between its chunks.
std::mutex g_merging_one_at_a_time;

Result<MergeOutcome> merge_in_chunks(const sync::SyncStore& store, std::int64_t account_id,
                                     const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                     const FolderSyncState* folder_state, std::stop_token stop) {
  std::lock_guard merging(g_merging_one_at_a_time);
  const auto started = std::chrono::steady_clock::now();
  ChunkedHold hold(store, chunk_test(), std::move(stop));
  TV_TRY(hold.begin());
  auto outcome = merge_steps(hold.conn(), account_id, entries, now_ms, folder_state, &hold);
  hold.detach();
  if (!outcome.ok()) return outcome.error();
  TV_TRY(hold.commit());
  std::function<void(std::chrono::steady_clock::duration)> took;
  {
    std::lock_guard lock(g_test_mutex);
    took = g_took;
  }
  if (took) took(std::chrono::steady_clock::now() - started);
  return outcome;
}

}  // namespace

Result<MergeOutcome> merge_sync_records_chunked(const sync::SyncStore& store, std::int64_t account_id,
                                                const std::vector<SyncEntry>& entries, std::int64_t now_ms,
                                                const FolderSyncState& folder_state) {
  return merge_in_chunks(store, account_id, entries, now_ms, &folder_state, {});
}

Result<std::optional<MergeOutcome>> merge_finish_cut(const sync::SyncStore& store, std::stop_token stop) {
  std::vector<std::int64_t> accounts;
  {
    auto g = TV_TRY(store.lock());
    // The marks share their prefix: the range of the settings' key index that it spans.
    const std::string from(kCutMark);
    const std::string to = from.substr(0, from.size() - 1) + "/";
    using Row = std::tuple<std::string, std::int64_t, bool>;
    for (const auto& [key, account, known] : TV_TRY(store::query_all<Row>(
             g.conn(),
             "SELECT key, CAST(substr(key, ?3) AS INTEGER), EXISTS (SELECT 1 FROM sync_accounts WHERE account_id = "
             "CAST(substr(key, ?3) AS INTEGER)) FROM settings WHERE key >= ?1 AND key < ?2 ORDER BY key",
             from, to, static_cast<std::int64_t>(from.size() + 1)))) {
      if (known) {
        accounts.push_back(account);
      } else {
        // An account no longer set up for state sync: nothing of its merge to finish.
        TV_TRY(store::execute(g.conn(), "DELETE FROM settings WHERE key = ?1", key));
      }
    }
  }
  if (accounts.empty()) return std::optional<MergeOutcome>();
  MergeOutcome all;
  for (const std::int64_t account : accounts) {
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::clock().wall().time_since_epoch()).count();
    // A merge of no entries: the local changes since the cut captured (they outrank what waits),
    // the objects bound or made for the stored records, everything stored applied, the reading
    // position left as it is.
    auto outcome = TV_TRY(merge_in_chunks(store, account, {}, now_ms, nullptr, stop));
    all.changed_tickets.merge(outcome.changed_tickets);
    all.change_events |= outcome.change_events;
  }
  return std::optional<MergeOutcome>(std::move(all));
}

void merge_chunk_test_set(MergeChunkTest test) {
  std::lock_guard lock(g_test_mutex);
  g_test = std::move(test);
}

void merge_took_set(std::function<void(std::chrono::steady_clock::duration)> took) {
  std::lock_guard lock(g_test_mutex);
  g_took = std::move(took);
}

}  // namespace torvelle::statesync
