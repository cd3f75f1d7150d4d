#include "search/mail_index.h"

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
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::search {
namespace {

constexpr std::size_t kBodyChars = 200000;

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

Status mail_index_write(store::Connection& conn, const MailIndexRow& row) {
  const std::string addrs = row.from_name + " " + row.from_addr + " " + row.to_addrs + " " + row.cc_addrs;
  std::string body;
  if (!row.body_text.empty()) {
    body = std::string(unicode::cut_chars(row.body_text, kBodyChars));
  } else if (!row.body_html.empty()) {
    body = std::string(unicode::cut_chars(html_to_index_text(row.body_html), kBodyChars));
  }
  TV_TRY(store::execute(conn, "INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES (?1, ?2, ?3, ?4)",
                        row.id, fold_l_stroke(addrs), fold_l_stroke(row.subject), fold_l_stroke(body)));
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

Result<std::int64_t> search_backfill_pass(store::Connection& conn, std::optional<runtime::Clock::Duration> budget) {
  const std::int64_t position = TV_TRY(search_backfill_mark(conn));
  if (position <= 0) return std::int64_t{0};
  const auto started = runtime::clock().monotonic();
  auto tx = TV_TRY(store::begin_transaction(conn));
  // Each row is written as it is read, so a pass cut short by its budget has read no more than it
  // wrote.
  std::int64_t rows = 0;
  std::int64_t lowest = 0;
  bool cut = false;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(mail_index_columns) +
                                         " FROM messages WHERE id <= ?1 ORDER BY id DESC LIMIT ?2"));
    st.bind(1, position);
    st.bind(2, kBackfillBatch);
    while (TV_TRY(st.step())) {
      const MailIndexRow row = TV_TRY(mail_index_rows_next(st));
      TV_TRY(mail_index_write(conn, row));
      ++rows;
      lowest = row.id;
      if (budget && rows < kBackfillBatch && runtime::clock().monotonic() - started >= *budget) {
        cut = true;
        break;
      }
    }
  }
  std::int64_t next = 0;
  if (cut || rows >= kBackfillBatch) next = std::max<std::int64_t>(lowest - 1, 0);
  TV_TRY(store::settings_set(conn, "search.backfill", std::to_string(next)));
  TV_TRY(tx.commit());
  return next;
}

namespace {

// The lock for the next pass; waiting threads, such as a window's command, go first.
Result<store::StoreGuard> lock_after_waiters(store::Store& store) {
  store::store_wait_for_waiters();
  return store::store_lock(store);
}

}  // namespace

void search_backfill_run(store::Store& store, std::stop_token stop) {
  while (!stop.stop_requested()) {
    Result<std::int64_t> next = [&]() -> Result<std::int64_t> {
      auto g = TV_TRY(lock_after_waiters(store));
      return search_backfill_pass(g.conn(), kBackfillPassBudget);
    }();
    if (!next.ok()) {
      std::fprintf(stderr, "indeks wyszukiwania: %s\n", error_display(next.error()).c_str());
      return;
    }
    if (next.value() <= 0) return;
    if (!runtime::sleep_for(std::chrono::milliseconds(15), stop)) return;
  }
}

void search_backfill_task(App& app, std::stop_token stop) {
  if (app.store) search_backfill_run(*app.store, stop);
  running_flag_release(Worker::SearchIndexer);
}

}  // namespace torvelle::search
