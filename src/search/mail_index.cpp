#include "search/mail_index.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "lib/app.h"
#include "lib/tasks.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "search/backfill_mark.h"
#include "search/index_text.h"
#include "sqlite3.h"
#include "store/fts.h"
#include "store/log_sync.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::search {
namespace {

constexpr std::size_t kBodyChars = 200000;
constexpr std::size_t kHtmlChars = 1000000;

Result<std::string> text_column(const store::Statement& row, int i) {
  if (row.column_type(i) != store::ValueType::Text) {
    return AppError::db(SQLITE_MISMATCH, "column " + std::to_string(i) + " is not a text");
  }
  return std::string(row.column_text(i));
}

}  // namespace

const std::string_view mail_index_columns =
    "id, from_name, from_addr, to_addrs, cc_addrs, subject, substr(body_text, 1, 200000), "
    "CASE WHEN body_text = '' THEN substr(body_html, 1, 1000000) ELSE '' END";

Result<MailIndexRow> mail_index_rows_next(const store::Statement& row) {
  if (row.column_type(0) != store::ValueType::Integer) {
    return AppError::db(SQLITE_MISMATCH, "column 0 is not an integer");
  }
  MailIndexRow r;
  r.id = row.column_int64(0);
  r.from_name = TV_TRY(text_column(row, 1));
  r.from_addr = TV_TRY(text_column(row, 2));
  r.to_addrs = TV_TRY(text_column(row, 3));
  r.cc_addrs = TV_TRY(text_column(row, 4));
  r.subject = TV_TRY(text_column(row, 5));
  r.body_text = TV_TRY(text_column(row, 6));
  r.body_html = TV_TRY(text_column(row, 7));
  return r;
}

MailIndexEntry mail_index_entry(const MailIndexText& text) {
  std::string addrs;
  addrs.reserve(text.from_name.size() + text.from_addr.size() + text.to_addrs.size() + text.cc_addrs.size() + 3);
  addrs.append(text.from_name).append(" ").append(text.from_addr).append(" ").append(text.to_addrs).append(" ");
  addrs.append(text.cc_addrs);
  MailIndexEntry entry;
  entry.addrs = fold_l_stroke(addrs);
  entry.subject = fold_l_stroke(text.subject);
  if (!text.body_text.empty()) {
    entry.body = fold_l_stroke(unicode::cut_chars(text.body_text, kBodyChars));
  } else if (!text.body_html.empty()) {
    entry.body =
        fold_l_stroke(unicode::cut_chars(html_to_index_text(unicode::cut_chars(text.body_html, kHtmlChars)), kBodyChars));
  }
  return entry;
}

Result<bool> index_free_from(store::Connection& conn, std::string_view table, std::int64_t id) {
  // Every entry of these contentless tables has its row in the table's docsize table, whose
  // largest id is one look-up.
  const char* sql = table == "mail_index"      ? "SELECT coalesce(max(id), 0) < ?1 FROM mail_index_docsize"
                    : table == "address_index" ? "SELECT coalesce(max(id), 0) < ?1 FROM address_index_docsize"
                                               : nullptr;
  if (sql == nullptr) return AppError::db(SQLITE_MISUSE, "no entry ids for " + std::string(table));
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, id);
  if (!TV_TRY(st.step())) return false;
  return st.column_int64(0) != 0;
}

Status mail_index_write(store::Connection& conn, std::int64_t id, const MailIndexEntry& entry, EntryWrite how) {
  auto st = TV_TRY(conn.prepare_cached(
      how == EntryWrite::New ? "INSERT INTO mail_index (rowid, addrs, subject, body) VALUES (?1, ?2, ?3, ?4)"
                             : "INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES (?1, ?2, ?3, ?4)"));
  st.bind_all(id, entry.addrs, entry.subject, entry.body);
  TV_TRY(st.run());
  return {};
}

Status mail_index_write(store::Connection& conn, const MailIndexText& text) {
  return mail_index_write(conn, text.id, mail_index_entry(text));
}

Status mail_index_write(store::Connection& conn, const MailIndexRow& row) {
  return mail_index_write(conn, MailIndexText{row.id, row.from_name, row.from_addr, row.to_addrs, row.cc_addrs,
                                              row.subject, row.body_text, row.body_html});
}

Status address_index_write(store::Connection& conn, const MailIndexText& text, EntryWrite how) {
  auto st = TV_TRY(conn.prepare_cached(
      how == EntryWrite::New
          ? "INSERT INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs) VALUES (?1, ?2, ?3, ?4, ?5)"
          : "INSERT OR REPLACE INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs) VALUES (?1, ?2, "
            "?3, ?4, ?5)"));
  st.bind_all(text.id, text.from_addr, text.from_name, text.to_addrs, text.cc_addrs);
  TV_TRY(st.run());
  return {};
}

Status mail_index_one(store::Connection& conn, std::int64_t message_id) {
  MailIndexRow row;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(mail_index_columns) + " FROM messages WHERE id = ?1"));
    st.bind(1, message_id);
    if (!TV_TRY(st.step())) return {};
    row = TV_TRY(mail_index_rows_next(st));
  }
  return mail_index_write(conn, row);
}

namespace {

std::size_t row_chars(const MailIndexRow& r) {
  return r.from_name.size() + r.from_addr.size() + r.to_addrs.size() + r.cc_addrs.size() + r.subject.size() +
         r.body_text.size() + r.body_html.size();
}

}  // namespace

Result<std::int64_t> search_backfill_pass(store::Connection& conn, std::optional<runtime::Clock::Duration> budget,
                                          std::size_t chars) {
  const std::int64_t position = TV_TRY(search_backfill_mark(conn));
  if (position <= 0) return std::int64_t{0};
  const auto started = runtime::clock().monotonic();
  auto tx = TV_TRY(store::begin_transaction(conn));
  std::vector<MailIndexRow> rows;
  std::size_t read_chars = 0;
  bool cut = false;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(mail_index_columns) +
                                         " FROM messages WHERE id <= ?1 ORDER BY id DESC LIMIT ?2"));
    st.bind(1, position);
    st.bind(2, kBackfillBatch);
    while (TV_TRY(st.step())) {
      rows.push_back(TV_TRY(mail_index_rows_next(st)));
      read_chars += row_chars(rows.back());
      if (static_cast<std::int64_t>(rows.size()) >= kBackfillBatch) break;
      if (read_chars >= chars || (budget && runtime::clock().monotonic() - started >= *budget)) {
        cut = true;
        break;
      }
    }
  }
  // Lowest id first: one segment for the whole batch.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) TV_TRY(mail_index_write(conn, *it));
  std::int64_t next = 0;
  if (cut || static_cast<std::int64_t>(rows.size()) >= kBackfillBatch) {
    next = std::max<std::int64_t>(rows.back().id - 1, 0);
  }
  TV_TRY(store::settings_set(conn, "search.backfill", std::to_string(next)));
  TV_TRY(tx.commit());
  return next;
}

Result<bool> search_index_merge_step(store::Connection& conn, runtime::Clock::Duration budget) {
  const auto started = runtime::clock().monotonic();
  auto tx = TV_TRY(store::begin_transaction(conn));
  bool more = false;
  for (std::string_view table : store::kFtsTables) {
    while (TV_TRY(store::fts_merge(conn, table, kMergePages))) {
      if (runtime::clock().monotonic() - started >= budget) {
        more = true;
        break;
      }
    }
    if (more) break;
  }
  TV_TRY(tx.commit());
  return more;
}

namespace {

// The lock for the next step; waiting threads, such as a window's command, go first.
Result<store::StoreGuard> lock_after_waiters(store::Store& store) {
  store::store_wait_for_waiters();
  return store::store_lock(store);
}

void report(const AppError& error) {
  std::fprintf(stderr, "indeks wyszukiwania: %s\n", error_display(error).c_str());
}

// Asked for by a commit since the running task last looked.
std::atomic<bool> g_merge_wanted{false};

// Merge steps until one finds nothing more; false when one failed (reported) or `stop` fired.
bool merge_until_done(store::Store& store, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    Result<bool> more = [&]() -> Result<bool> {
      auto g = TV_TRY(lock_after_waiters(store));
      // A merge lost with the log's unsynced tail leaves the segments it merged, which hold the
      // same entries: its commit need not wait for the disk under the lock.
      auto deferred = TV_TRY(store::LogSyncDeferred::begin(g.conn()));
      const bool more = TV_TRY(search_index_merge_step(g.conn()));
      TV_TRY(deferred.end());
      return more;
    }();
    if (!more.ok()) {
      report(more.error());
      return false;
    }
    if (!more.value()) return true;
  }
  return false;
}

// The wait for the commits that follow a request, then merge steps until done; false when `stop`
// fired or a step failed. A request during the wait is served by these steps, one during the
// steps by the next round.
bool merge_requested(store::Store& store, const std::stop_token& stop) {
  if (!runtime::sleep_for(kMergeRequestDelay, stop)) return false;
  g_merge_wanted.store(false);
  return merge_until_done(store, stop);
}

// Merges for as long as commits keep asking, then clears the running flag; a request that comes
// while the flag is being cleared either sees it clear and starts its own task, or is seen here.
void merge_requests_serve(App& app, const std::stop_token& stop) {
  while (true) {
    running_flag_release(Worker::SearchIndexer);
    if (stop.stop_requested() || !g_merge_wanted.load() || !running_flag_claim(Worker::SearchIndexer)) return;
    if (!app.store || !merge_requested(*app.store, stop)) {
      running_flag_release(Worker::SearchIndexer);
      return;
    }
  }
}

}  // namespace

void search_backfill_run(store::Store& store, std::stop_token stop) {
  while (!stop.stop_requested()) {
    Result<std::int64_t> next = [&]() -> Result<std::int64_t> {
      auto g = TV_TRY(lock_after_waiters(store));
      return search_backfill_pass(g.conn(), kBackfillPassBudget);
    }();
    if (!next.ok()) {
      report(next.error());
      return;
    }
    // Each pass added a segment; merging them as they come keeps every merge step short.
    if (!merge_until_done(store, stop)) return;
    if (next.value() <= 0) return;
    if (!runtime::sleep_for(std::chrono::milliseconds(15), stop)) return;
  }
}

void search_index_merge_run(store::Store& store, std::stop_token stop) { (void)merge_until_done(store, stop); }

void search_backfill_task(App& app, std::stop_token stop) {
  g_merge_wanted.store(false);
  if (app.store) search_backfill_run(*app.store, stop);
  merge_requests_serve(app, stop);
}

void search_index_merge_request() {
  g_merge_wanted.store(true);
  if (!running_flag_claim(Worker::SearchIndexer)) return;
  runtime::TaskHandle task = spawn_tracked([](App& app, std::stop_token stop) {
    if (app.store && merge_requested(*app.store, stop)) {
      merge_requests_serve(app, stop);
    } else {
      running_flag_release(Worker::SearchIndexer);
    }
  });
  if (!task.valid()) running_flag_release(Worker::SearchIndexer);
}

}  // namespace torvelle::search
