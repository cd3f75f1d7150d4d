// The writer of the full-text index mail_index (one entry per message, keyed by its id) and the
// background backfill that indexes the messages stored before the index existed.
// The triggers on messages index every insert and every change of subject, addresses or text
// body from the text body alone; mail_index_write also covers a message whose only body is
// HTML, so whoever stores such a body, or changes the subject or addresses of a message whose
// text body is empty, calls mail_index_one afterwards. An entry is replaced whole, never read.
// The backfill walks down from the bookmark "search.backfill" in batches of at most 400, newest
// first, one transaction per batch under the Store lock, and pauses 15 ms between batches without
// it. A batch also ends once it has held the lock for its time budget, so a command never waits
// long behind one.
// Everything but search_backfill_task runs on a connection whose Store lock the caller holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "runtime/clock.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::search {

// The text body is cut at 200,000 characters in SQL; the HTML is read only when the text body is
// empty, and cut at 1,000,000 characters.
extern const std::string_view mail_index_columns;

struct MailIndexRow {
  std::int64_t id = 0;
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;
  std::string cc_addrs;
  std::string subject;
  std::string body_text;
  std::string body_html;
};

// One row of a query over mail_index_columns; a column of the wrong type is a database error.
Result<MailIndexRow> mail_index_rows_next(const store::Statement& row);
Status mail_index_write(store::Connection& conn, const MailIndexRow& row);
// Reads the message's row and writes its entry; a missing message is nothing to do.
Status mail_index_one(store::Connection& conn, std::int64_t message_id);

inline constexpr std::int64_t kBackfillBatch = 400;
// The time a pass of the task may take, on the process clock.
inline constexpr std::chrono::milliseconds kBackfillPassBudget{25};

// One batch at or below the bookmark, in its own transaction; returns the new bookmark (0 when
// nothing is left, also when the bookmark already was 0 or less: then nothing is written). With
// a budget the batch ends after the first row written at or past it.
Result<std::int64_t> search_backfill_pass(store::Connection& conn,
                                          std::optional<runtime::Clock::Duration> budget = std::nullopt);
// Passes until the bookmark reaches 0, a pass fails (reported on stderr) or `stop` fires during
// a pause; clears the indexer's running flag when it ends.
void search_backfill_task(App& app, std::stop_token stop);
// The same loop on a given Store (tests).
void search_backfill_run(store::Store& store, std::stop_token stop);

}  // namespace torvelle::search
