// The writer of the full-text index mail_index (one entry per message, keyed by its id), the
// background backfill that indexes the messages stored before the index existed, and the merging
// of the full-text tables' segments.
// The triggers on messages index every insert and every change of subject, addresses or text
// body from the text body alone (the sync's store step holds the insert triggers back and writes
// its new rows' entries itself, with mail_index_write and address_index_write); mail_index_write also covers a message whose only body is
// HTML, so whoever stores such a body, or changes the subject or addresses of a message whose
// text body is empty, calls mail_index_one afterwards. An entry is replaced whole, never read.
// The backfill walks down from the bookmark "search.backfill" in batches of at most 400, newest
// first, one transaction per batch under the Store lock, and pauses 15 ms between batches without
// it. A batch also ends once its texts reach a size budget or its reading has held the lock for
// its time budget, so a command never waits long behind one. A batch is written in ascending id
// order: FTS5 starts a new segment whenever an id is lower than the one written before it, so the
// newest-first order of the reading would give every row a segment of its own.
// The full-text tables do not merge their segments at commit (store/fts.h); the index task does,
// in steps of a bounded time, each its own transaction: between the backfill's batches, and after
// the commits that ask for it through search_index_merge_request (the sync's store steps).
// Everything but the tasks and search_index_merge_request runs on a connection whose Store lock
// the caller holds.
#pragma once

#include <chrono>
#include <cstddef>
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

// The texts of one entry as the caller holds them, such as the sync's store step, which has the
// parsed message in memory and need not read the row back. The HTML is used only when the text
// body is empty, cut at 1,000,000 characters like mail_index_columns does.
struct MailIndexText {
  std::int64_t id = 0;
  std::string_view from_name;
  std::string_view from_addr;
  std::string_view to_addrs;
  std::string_view cc_addrs;
  std::string_view subject;
  std::string_view body_text;
  std::string_view body_html;
};

// The three columns of a mail_index entry as written: folded, the body cut (and the HTML turned
// into text) as mail_index_write does it. Made without a connection, so a writer can have them
// made off the Store lock and write them later.
struct MailIndexEntry {
  std::string addrs;
  std::string subject;
  std::string body;
};
MailIndexEntry mail_index_entry(const MailIndexText& text);

// How an entry is written. Replace first removes an entry of the same id, which costs a look-up
// and a delete even when there is none; New leaves that out and is only for ids above every id
// the table holds (index_free_from), such as the rows a store step has just inserted.
enum class EntryWrite { Replace, New };

// Whether `table` (mail_index or address_index) holds no entry with an id at or above `id`.
Result<bool> index_free_from(store::Connection& conn, std::string_view table, std::int64_t id);

// One row of a query over mail_index_columns; a column of the wrong type is a database error.
Result<MailIndexRow> mail_index_rows_next(const store::Statement& row);
Status mail_index_write(store::Connection& conn, const MailIndexRow& row);
Status mail_index_write(store::Connection& conn, const MailIndexText& text);
Status mail_index_write(store::Connection& conn, std::int64_t id, const MailIndexEntry& entry,
                        EntryWrite how = EntryWrite::Replace);
// The message's entry in address_index, the trigram index of its addresses: what the schema's
// insert trigger writes, for a writer that holds that trigger back (store/derived_schema.h).
Status address_index_write(store::Connection& conn, const MailIndexText& text, EntryWrite how = EntryWrite::Replace);
// Reads the message's row and writes its entry; a missing message is nothing to do.
Status mail_index_one(store::Connection& conn, std::int64_t message_id);

inline constexpr std::int64_t kBackfillBatch = 400;
// The time the reading of a pass may take, on the process clock.
inline constexpr std::chrono::milliseconds kBackfillPassBudget{25};
// The characters of subject, addresses and bodies a pass reads at most (the row that crosses it is
// still taken): writing them into the index is most of a pass's time, and that time follows the
// amount of text, not the number of rows.
inline constexpr std::size_t kBackfillPassChars = 250000;

// One batch at or below the bookmark, in its own transaction; returns the new bookmark (0 when
// nothing is left, also when the bookmark already was 0 or less: then nothing is written). The
// batch ends after the row that reaches `chars`, and with a budget after the first row read at or
// past it; the rows are then written lowest id first.
Result<std::int64_t> search_backfill_pass(store::Connection& conn,
                                          std::optional<runtime::Clock::Duration> budget = std::nullopt,
                                          std::size_t chars = kBackfillPassChars);

// The time one merge step may take, on the process clock, and the pages of each 'merge' command
// in it.
inline constexpr std::chrono::milliseconds kMergeStepBudget{10};
inline constexpr int kMergePages = 32;
// One transaction of merge work: 'merge' commands on the tables of store::kFtsTables, one table
// after the other, until none has a level to merge or the budget is used. True when the budget
// ended it while there still was work, so more may be left.
Result<bool> search_index_merge_step(store::Connection& conn,
                                     runtime::Clock::Duration budget = kMergeStepBudget);

// The index task started when a profile opens: passes until the bookmark reaches 0 or a pass
// fails (reported on stderr), with merge steps after each pass while they find work, or until
// `stop` fires during a pause; then it merges what the commits asked for meanwhile and clears the
// indexer's running flag.
void search_backfill_task(App& app, std::stop_token stop);
// The same backfill loop on a given Store (tests).
void search_backfill_run(store::Store& store, std::stop_token stop);
// Merge steps until none finds work or `stop` fires, letting the lock's waiters go first before
// each (tests).
void search_index_merge_run(store::Store& store, std::stop_token stop);
// How long a merging task waits after a commit's request before its merge steps, so that the
// segments of the commits in the meantime are merged together: a step is mostly its commit, and
// merging after every commit of a sync took twice the merge time of merging after every fourth
// (20,000 messages: 7.7 s against 3.8 s, in steps of 20 messages about 25 ms apart).
inline constexpr std::chrono::milliseconds kMergeRequestDelay{100};
// After a commit that added full-text segments: starts a merging index task with the process's
// application unless the index task runs; a running one merges once more before it ends. The
// task waits kMergeRequestDelay before merging. Any thread, also one that holds the Store lock.
void search_index_merge_request();

}  // namespace torvelle::search
