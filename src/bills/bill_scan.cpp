/*
 * Finds bills in received mail, then has the account's model read the items that wait for it. The
 * local phase keeps the Store lock throughout: it walks new messages in batches behind a stored
 * mark, then the queue of messages whose body came late. The generation of that hold passes to the
 * AI phase, which collects its rows under a relock and lets the lock go before the slow provider
 * calls. A running flag keeps passes from overlapping: it is claimed before the task is spawned
 * and released by a task that was not stopped, or at once when the spawn fails.
 */
#include "bills/bill_scan.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/mail_changed.h"
#include "bills/bill_ai.h"
#include "bills/candidates.h"
#include "bills/payments.h"
#include "lib/app.h"
#include "lib/tasks.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::bills {
namespace {

// A missing, empty, non-numeric or overflowing mark reads as 0. stoll stops at the first character
// it cannot use, so the consumed length is compared with the whole: "120" gives 120, "120x" gives
// 0. A walk that starts again from 0 is still bounded by the date window.
std::int64_t mark_of(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return 0;
  std::size_t used = 0;
  try {
    const long long v = std::stoll(*stored, &used);
    return used == stored->size() ? v : 0;
  } catch (...) {
    return 0;
  }
}

Result<std::vector<PaymentCandidate>> candidates_of(store::Connection& conn, const std::string& sql,
                                                    auto&&... args) {
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind_all(args...);
  std::vector<PaymentCandidate> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(payment_candidate_read(st)));
  return out;
}

// Detection and insertion of one message; a non-candidate without its body waits in the queue.
Result<std::int64_t> handle(store::Connection& conn, const PaymentCandidate& c, const PaySettings& settings,
                            std::int64_t now) {
  // The test runs on a preview as well, so a bill recognised before its body arrives is inserted
  // now and never queued. payment_insert gives no id for a duplicate, which counts as 0.
  if (payment_candidate_check(c)) {
    const bool ai = TV_TRY(payment_ai_allowed(conn, c.account_id, settings.ai));
    return TV_TRY(payment_insert(conn, c, "local", ai)) ? 1 : 0;
  }
  if (!c.has_body && c.date >= now - kRecheckSeconds)
    TV_TRY(store::execute(conn, "INSERT OR IGNORE INTO payment_recheck (message_id) VALUES (?1)", c.message_id));
  return 0;
}

// The from text and the start of the where text must together define the aliases m, f and a, and
// the where text must end in an open AND, because kReceivedMail is a bare condition.
std::string received_query(std::string_view from, std::string_view where) {
  std::string sql = "SELECT ";
  sql += kCandidateColumns;
  sql += from;
  sql += where;
  sql += kReceivedMail;
  return sql;
}

}  // namespace

Result<std::int64_t> bill_scan_local(store::Store& store, std::optional<std::uint64_t>& generation) {
  // An empty generation takes a fresh lock and is filled in for the caller's next phase; a given
  // one must still be current.
  auto g = TV_TRY(generation ? store::store_relock(store, *generation) : store::store_lock(store));
  generation = g.generation();
  auto& conn = g.conn();
  const PaySettings settings = TV_TRY(pay_settings_read(conn));
  // The mark stays where it is while the list is off, so mail arriving meanwhile is still beyond
  // it once the list is on, as far back as the date window reaches.
  if (!settings.enabled) return 0;
  const std::int64_t now = runtime::clock().unix_seconds();
  std::int64_t mark = mark_of(TV_TRY(store::settings_get(conn, "payments.scanned_to")));
  std::int64_t inserted = 0;

  static const std::string batch_sql =
      received_query(" FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id",
                     "\nWHERE m.id > ?1 AND m.date >= ?2 AND ") +
      " ORDER BY m.id LIMIT ?3";
  // Each batch is one transaction with the mark that follows it: one commit instead of one per
  // item, and a batch that fails leaves neither its items nor its mark, so the next pass reads it
  // again (its items are inserted or ignored by their message).
  while (true) {
    const auto batch = TV_TRY(candidates_of(conn, batch_sql, mark, now - kScanWindowSeconds, kScanBatch));
    auto tx = TV_TRY(store::begin_transaction(conn));
    std::int64_t batch_inserted = 0;
    for (const PaymentCandidate& c : batch) batch_inserted += TV_TRY(handle(conn, c, settings, now));
    const bool full = static_cast<std::int64_t>(batch.size()) == kScanBatch;
    // A full batch may have more rows behind it, so the mark stops at its last message. A short
    // batch, even an empty one, proves nothing matching is left, and the mark jumps over the
    // filtered-out messages too. With mark 1000, 400 rows ending at id 1730 move it to 1730; 12
    // more rows in a table reaching id 2100 move it to 2100.
    mark = full ? batch.back().message_id
                : TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(max(id), 0) FROM messages"));
    TV_TRY(store::settings_set(conn, "payments.scanned_to", std::to_string(mark)));
    TV_TRY(tx.commit());
    inserted += batch_inserted;
    if (!full) break;
  }

  static const std::string recheck_sql = received_query(
      " FROM payment_recheck r JOIN messages m ON m.id = r.message_id JOIN folders f ON f.id = m.folder_id",
      "\nJOIN accounts a ON a.id = f.account_id\nWHERE m.has_body = 1 AND ");
  const auto queued = TV_TRY(candidates_of(conn, recheck_sql));
  auto tx = TV_TRY(store::begin_transaction(conn));
  for (const PaymentCandidate& c : queued) {
    // The entry goes whatever the test decides. handle cannot queue it again, because this query
    // selects only messages that have their body.
    TV_TRY(store::execute(conn, "DELETE FROM payment_recheck WHERE message_id = ?1", c.message_id));
    inserted += TV_TRY(handle(conn, c, settings, now));
  }
  // Entries older than the recheck window leave the queue even if their body never came.
  TV_TRY(store::execute(conn,
                        "DELETE FROM payment_recheck WHERE message_id IN (SELECT r.message_id FROM payment_recheck r "
                        "JOIN messages m ON m.id = r.message_id WHERE m.date < ?1)",
                        now - kRecheckSeconds));
  TV_TRY(tx.commit());
  return inserted;
}

BillScanReport bill_scan_pass(store::Store& store, const ai::ProviderResolver& resolver, std::stop_token stop) {
  BillScanReport report;
  std::optional<std::uint64_t> generation;
  auto local = bill_scan_local(store, generation);
  // A failed local phase does not end the pass: items left pending by earlier passes can still be
  // read.
  if (local.ok()) {
    report.local_ran = true;
    report.inserted = *local;
  } else {
    std::fprintf(stderr, "do zapłaty, skan: %s\n", error_display(local.error()).c_str());
  }

  // The rows are copied out in an inner scope, so both the statement and the lock are gone before
  // the first provider call.
  std::vector<BillAiRow> rows;
  {
    auto g = generation ? store::store_relock(store, *generation) : store::store_lock(store);
    if (!g.ok()) return report;
    generation = g->generation();
    auto st = g->conn().prepare_cached(kBillAiPendingQuery);
    if (!st.ok()) return report;
    st->bind_all(runtime::clock().unix_seconds() - kBodyWaitSeconds, kAiItemsPerPass);
    while (true) {
      auto row = bill_ai_row_next(*st);
      if (!row.ok()) return report;
      if (!*row) break;
      rows.push_back(std::move(**row));
    }
  }
  for (const BillAiRow& row : rows) {
    if (stop.stop_requested()) break;
    const BillAiOutcome outcome = bill_ai_extract(store, resolver, row, *generation, stop);
    // Only Stop ends the loop; after Failed or Lost the next row is still tried.
    if (outcome == BillAiOutcome::Stop) break;
    if (outcome == BillAiOutcome::Applied) ++report.applied;
  }
  return report;
}

void bill_scan_task(App& app, store::Store& store, std::stop_token stop) {
  const BillScanReport report = bill_scan_pass(store, ai::account_provider_resolver(store), stop);
  // A stopped pass was aborted by a profile change, which cleared the flag already; a pass
  // started since then owns it now.
  if (stop.stop_requested()) return;
  running_flag_release(Worker::BillReader);
  if (report.changed()) emit_mail_changed(app);
}

void invoice_worker_ensure(store::Store& store) {
  // The pass serves the process's own Store, which it keeps alive while it runs; a Store of a
  // caller outside the running program (a unit test's) gets no background pass.
  App* app = process_app();
  if (!app || app->store.get() != &store) return;
  std::shared_ptr<store::Store> keep = app->store;
  // Claimed only after the Store check, since an early return past this point would leave the flag
  // set.
  if (!running_flag_claim(Worker::BillReader)) return;
  auto handle = spawn_profile_task([app, keep](std::stop_token stop) { bill_scan_task(*app, *keep, stop); });
  // No task exists to release the flag in this case, and a flag left set would turn down every
  // later request.
  if (!handle.valid()) running_flag_release(Worker::BillReader);
}

}  // namespace torvelle::bills
