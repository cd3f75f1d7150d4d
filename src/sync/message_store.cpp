#include "sync/message_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <tuple>

#include "inspection/unsubscribe/unsubscribe_store.h"
#include "lib/json.h"
#include "mail/invite_text.h"
#include "mime/headers.h"
#include "runtime/clock.h"
#include "search/mail_index.h"
#include "store/derived_schema.h"
#include "store/sqlite.h"
#include "sync/flag_scan.h"
#include "sync/flags/flag_jobs.h"

namespace torvelle::sync {

using store::execute;
using store::query_all;
using store::query_one;
using store::query_optional;

SyncedMessage incomplete_message(std::uint32_t uid, std::uint32_t size, std::optional<std::int64_t> internal_date) {
  SyncedMessage m;
  m.uid = uid;
  m.size = size;
  m.internal_date = internal_date;
  m.has_body = false;
  m.partial = true;
  m.incomplete = true;
  return m;
}

std::string attachment_list_json(const std::vector<mime::Attachment>& attachments) {
  Json list = Json::array();
  for (const auto& a : attachments) {
    Json o = Json::object();
    o["name"] = a.name;
    o["size"] = a.size;
    o["mime"] = a.mime;
    if (a.part) o["part"] = *a.part;
    list.push_back(std::move(o));
  }
  auto text = json_dump(list);
  return text.ok() ? std::move(text).value() : std::string("[]");
}

std::string forwarded_list_json(const std::vector<mime::Forwarded>& forwarded) {
  if (forwarded.empty()) return {};
  Json list = Json::array();
  for (const auto& f : forwarded) {
    Json o = Json::object();
    o["name"] = f.name;
    o["addr"] = f.addr;
    if (!f.date.empty()) o["date"] = f.date;
    if (!f.subject.empty()) o["subject"] = f.subject;
    list.push_back(std::move(o));
  }
  auto text = json_dump(list);
  return text.ok() ? std::move(text).value() : std::string();
}

void synced_message_texts_prepare(SyncedMessage& m) {
  const mime::ParsedMessage& p = m.parsed;
  SyncedMessage::Texts texts;
  texts.attachments = attachment_list_json(p.attachments);
  texts.forwarded = forwarded_list_json(p.fwd_attached);
  texts.index = search::mail_index_entry(
      search::MailIndexText{0, p.from_name, p.from_addr, p.to_addrs, p.cc_addrs, p.subject, p.body_text, p.body_html});
  texts.addresses = store::address_rows_of(p.from_name, p.from_addr, p.to_addrs, p.cc_addrs);
  m.texts = std::move(texts);
}

namespace {

// The flags a pending job may set directly, each with its complete statement: the column name
// never comes from the job's text.
struct FlagColumn {
  std::string_view flag;
  std::string_view sql;
};
constexpr std::array<FlagColumn, 5> kFlagColumns = {{
    {"seen", "UPDATE messages SET seen = ?2 WHERE id = ?1"},
    {"label", "UPDATE messages SET label = ?2 WHERE id = ?1"},
    {"flagged", "UPDATE messages SET flagged = ?2 WHERE id = ?1"},
    {"answered", "UPDATE messages SET answered = ?2 WHERE id = ?1"},
    {"forwarded", "UPDATE messages SET forwarded = ?2 WHERE id = ?1"},
}};

const FlagColumn* flag_column_entry(std::string_view flag) {
  for (const auto& c : kFlagColumns) {
    if (c.flag == flag) return &c;
  }
  return nullptr;
}

std::string_view domain_of(std::string_view s) {
  auto at = s.rfind('@');
  return at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
}

std::string join_references(const std::vector<std::string>& refs) {
  std::string out;
  for (const auto& r : refs) {
    if (!out.empty()) out += ' ';
    out += r;
  }
  return out;
}

bool has_receipt_report(const mime::ParsedMessage& p) {
  return p.mdn_original_message_id || p.mdn_reporter || !p.mdn_disposition.empty();
}

Status receipt_report_store(store::Connection& conn, std::int64_t id, const mime::ParsedMessage& p) {
  std::string reported;
  if (p.mdn_original_message_id) {
    reported = *p.mdn_original_message_id;
  } else if (p.in_reply_to) {
    reported = *p.in_reply_to;
  }
  if (reported.empty()) return {};

  using Row = std::tuple<std::int64_t, std::string, std::string, bool, bool, std::int64_t>;
  auto row = TV_TRY(query_optional<Row>(
      conn,
      "SELECT f.account_id, lower(a.email), m.from_addr, m.seen, m.local_only, m.date FROM messages m "
      "JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id = ?1",
      id));
  if (!row) return {};
  const auto& [account, email, from_addr, seen, local_only, date] = *row;

  const bool held = TV_TRY(query_one<bool>(
      conn,
      "SELECT EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 "
      "AND m.message_id = ?2 AND m.id != ?3)",
      account, reported, id));
  // A receipt about a message this account does not hold counts only when the reported id was
  // made in the account's own domain (sent from another computer, say).
  if (!held && !mime::domain_matches(domain_of(reported), domain_of(email))) return {};

  const std::string reporter = p.mdn_reporter ? *p.mdn_reporter : from_addr;
  const std::string disposition = p.mdn_disposition.empty() ? std::string("displayed") : p.mdn_disposition;
  TV_TRY(execute(conn,
                 "INSERT INTO mdn_receipts (account_id, original_message_id, reporter, disposition, at, report_id) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (account_id, original_message_id, reporter) DO UPDATE "
                 "SET disposition = excluded.disposition, at = excluded.at, report_id = excluded.report_id",
                 account, reported, reporter, disposition, date, id));
  TV_TRY(execute(conn, "UPDATE messages SET seen = 1, threaded = 1 WHERE id = ?1", id));
  if (!seen && !local_only) TV_TRY(flag_job_enqueue(conn, id, "seen", 1));
  return {};
}

// Completes a placeholder with the server's UID and flags; pending local changes win.
Status placeholder_complete(store::Connection& conn, std::int64_t p, const SyncedMessage& m) {
  TV_TRY(execute(conn,
                 "UPDATE messages SET uid = ?2, seen = ?3, answered = ?4, size = ?5, flagged = ?6, forwarded = ?7, "
                 "label = CASE WHEN ?8 > 0 THEN ?8 WHEN label_local = 1 THEN label ELSE 0 END, "
                 "label_local = CASE WHEN ?8 > 0 THEN 0 ELSE label_local END WHERE id = ?1",
                 p, m.uid, m.seen, m.answered, m.size, m.flagged, m.forwarded, m.label));
  TV_TRY(message_keywords_apply(conn, p, std::nullopt, m.keywords));
  return flag_jobs_reapply(conn, p);
}

// The account whose automatic reply answers new mail of the folder (its inbox, with the reply on
// and sent by this program), looked up once per transaction: asked per message, the lookup ran as
// an INSERT ... SELECT, which opened a statement savepoint, and every savepoint makes the
// full-text index write out what it had gathered so far.
Result<std::optional<std::int64_t>> vacation_account(store::Connection& conn, std::int64_t folder_id) {
  return query_optional<std::int64_t>(
      conn,
      "SELECT f.account_id FROM folders f JOIN vacation v ON v.account_id = f.account_id WHERE f.id = ?1 "
      "AND f.role = 'inbox' AND v.enabled = 1 AND v.mode != 'server'",
      folder_id);
}

// A row the step made, whose full-text entries it writes after its last insert.
struct NewRow {
  std::int64_t id;
  std::int64_t date;  // the row's date column
  const SyncedMessage* message;
};

// What a step shares while it stores its records.
struct StepContext {
  std::int64_t folder_id;
  const SyncWindow& window;
  bool from_history;
  std::int64_t now;
  std::int64_t cutoff;
  std::optional<std::int64_t> vacation;
};

// The placeholder of the folder (a message moved here locally whose UID was not known) that a
// record completes instead of adding a row, if any.
Result<std::optional<std::int64_t>> placeholder_of(store::Connection& conn, const StepContext& cx,
                                                   const SyncedMessage& m) {
  const mime::ParsedMessage& p = m.parsed;
  if (!p.message_id || p.message_id->empty()) return std::optional<std::int64_t>();
  return query_optional<std::int64_t>(
      conn, "SELECT id FROM messages WHERE folder_id = ?1 AND uid <= 0 AND local_only = 0 AND message_id = ?2 LIMIT 1",
      cx.folder_id, *p.message_id);
}

Status placeholder_take(store::Connection& conn, const StepContext& cx, std::int64_t placeholder,
                        const SyncedMessage& m) {
  // The same UID stored already (an earlier record of this batch): nothing to complete.
  const bool taken = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM messages WHERE folder_id = ?1 AND uid = ?2)", cx.folder_id, m.uid));
  if (!taken) TV_TRY(placeholder_complete(conn, placeholder, m));
  return {};
}

// The columns of a new row; a run of records is one statement with a row of values each.
constexpr std::string_view kInsertHead =
    "INSERT OR IGNORE INTO messages (folder_id, uid, message_id, in_reply_to, refs, subject, from_name, "
    "from_addr, to_addrs, cc_addrs, date, seen, answered, is_list, preview, body_text, body_html, attachments, "
    "has_body, body_size, size, partial, backlog, rules_done, read_elsewhere, flagged, forwarded, label, "
    "importance, has_attachments, from_history, first_sync, bcc_addrs, fwd_attached) VALUES ";
constexpr int kInsertColumns = 34;
// A statement that may undo part of its work keeps the first change of every page it touches in a
// statement journal, and an insert into messages is one (its triggers and its folder's foreign key):
// one row at a time, each insert copied the pages it shares with the insert before it (the table's
// leaf, the leaves of the indexes in date or id order) there again, and opened and closed a journal
// of its own. A run of rows copies a shared page once: bench/store_step's steps took 1.585 G
// instructions for 3,000 messages one row at a time against 1.508 G, their CPU time for 20,000
// messages 2.70-3.01 s against 2.36-2.41 s in two of three runs.
constexpr std::size_t kInsertRun = 16;

// The statement for a run of `rows` records, a power of two up to kInsertRun: five statements in
// all, kept by the connection's cache. Each compiles every trigger of messages into itself, so a
// statement prepared again costs milliseconds, and one text per run length would have had the cache
// drop them.
const std::string& insert_sql(std::size_t rows) {
  static const std::array<std::string, kInsertRun + 1> texts = [] {
    std::array<std::string, kInsertRun + 1> out;
    // Ignored rows (a UID the folder holds) return nothing.
    for (std::size_t n = 1; n <= kInsertRun; n *= 2)
      out[n] = store::rows_insert_sql(kInsertHead, kInsertColumns, n, " RETURNING id, uid");
    return out;
  }();
  return texts[rows];
}

// What hangs on a new row, written right after the run that inserted it.
Status new_row_complete(store::Connection& conn, const StepContext& cx, std::int64_t id, const SyncedMessage& m) {
  const mime::ParsedMessage& p = m.parsed;
  if (m.incomplete) {
    // Nothing to file or match: its content is unknown.
    TV_TRY(execute(conn, "UPDATE messages SET threaded = 1, rules_done = 1 WHERE id = ?1", id));
    return {};
  }
  if (!m.keywords.empty()) TV_TRY(message_keywords_apply(conn, id, CategoryPairs{}, m.keywords));
  if (p.mdn_to) {
    TV_TRY(execute(conn,
                   "UPDATE messages SET mdn_to = ?2, mdn_same_domain = ?3, "
                   "mdn_state = CASE WHEN ?4 THEN 'remote' ELSE mdn_state END WHERE id = ?1",
                   id, *p.mdn_to, p.mdn_same_domain, m.receipt_sent));
  }
  if (has_receipt_report(p)) TV_TRY(receipt_report_store(conn, id, p));
  if (!m.attachment_texts.empty()) TV_TRY(attachment_text::attachment_texts_store(conn, id, m.attachment_texts));
  TV_TRY(mail::invite_store(conn, id, p.ics));
  TV_TRY(unsubscribe::message_unsubscribe_store(conn, id, p.unsubscribe, p.is_list));
  if (cx.vacation && !p.is_list && !p.is_automatic && !cx.from_history && !cx.window.first_sync) {
    TV_TRY(execute(conn, "INSERT OR IGNORE INTO vacation_queue (message_id, account_id, added) VALUES (?1, ?2, ?3)",
                   id, *cx.vacation, cx.now));
  }
  if (!p.reply_to.empty() || !p.auth.empty()) {
    TV_TRY(execute(conn, "INSERT OR REPLACE INTO message_auth (message_id, reply_to, auth) VALUES (?1, ?2, ?3)", id,
                   p.reply_to, p.auth));
  }
  return {};
}

// Inserts the piece's records in one statement; the rows made are appended to `added`.
Status piece_insert(store::Connection& conn, const StepContext& cx, std::span<const SyncedMessage* const> piece,
                    std::vector<NewRow>& added) {
  auto st = TV_TRY(conn.prepare_cached(insert_sql(piece.size())));
  std::vector<std::string> made_attachments(piece.size()), made_forwarded(piece.size());
  std::vector<std::int64_t> dates(piece.size());
  for (std::size_t r = 0; r < piece.size(); ++r) {
    const SyncedMessage& m = *piece[r];
    const mime::ParsedMessage& p = m.parsed;
    const std::int64_t date = p.date ? *p.date : (m.internal_date ? *m.internal_date : cx.now);
    dates[r] = date;
    const bool backlog = date < cx.cutoff;
    if (!m.texts) {
      made_attachments[r] = attachment_list_json(p.attachments);
      made_forwarded[r] = forwarded_list_json(p.fwd_attached);
    }
    const std::string& attachments = m.texts ? m.texts->attachments : made_attachments[r];
    const std::string& forwarded = m.texts ? m.texts->forwarded : made_forwarded[r];
    st.bind_from(static_cast<int>(r) * kInsertColumns + 1, cx.folder_id, m.uid, p.message_id, p.in_reply_to,
                 join_references(p.references), p.subject, p.from_name, p.from_addr, p.to_addrs, p.cc_addrs, date,
                 m.seen, m.answered, p.is_list, p.preview, p.body_text, p.body_html, attachments, m.has_body,
                 static_cast<std::int64_t>(p.body_text.size() + p.body_html.size()), m.size, m.partial, backlog,
                 backlog && !cx.from_history, m.seen, m.flagged, m.forwarded, m.label, p.importance,
                 !p.attachments.empty(), cx.from_history, cx.window.first_sync, p.bcc_addrs, forwarded);
  }
  // The ids by UID: a UID the folder already held, or one repeated in the piece, made no row (the
  // first record of a UID gets it, as when each went in alone).
  std::vector<std::pair<std::int64_t, std::int64_t>> made;  // (uid, id)
  while (TV_TRY(st.step())) made.emplace_back(st.column_int64(1), st.column_int64(0));
  std::sort(made.begin(), made.end());
  for (std::size_t r = 0; r < piece.size(); ++r) {
    const SyncedMessage* m = piece[r];
    auto it = std::lower_bound(made.begin(), made.end(), std::pair<std::int64_t, std::int64_t>(m->uid, INT64_MIN));
    if (it == made.end() || it->first != static_cast<std::int64_t>(m->uid) || it->second == 0) continue;
    added.push_back(NewRow{it->second, dates[r], m});
    it->second = 0;  // taken by this record
  }
  return {};
}

// Inserts the run's records as new rows, in pieces of a power of two records each, then completes
// each new one in order; the rows made are appended to `added`, in the order of their ids.
Status run_insert(store::Connection& conn, const StepContext& cx, const std::vector<const SyncedMessage*>& run,
                  std::vector<NewRow>& added) {
  const std::size_t first_new = added.size();
  for (std::size_t from = 0; from < run.size();) {
    std::size_t piece = kInsertRun;
    while (piece > run.size() - from) piece /= 2;
    TV_TRY(piece_insert(conn, cx, std::span(run).subspan(from, piece), added));
    from += piece;
  }
  std::sort(added.begin() + static_cast<std::ptrdiff_t>(first_new), added.end(),
            [](const NewRow& a, const NewRow& b) { return a.id < b.id; });
  for (std::size_t i = first_new; i < added.size(); ++i) {
    TV_TRY(new_row_complete(conn, cx, added[i].id, *added[i].message));
  }
  return {};
}

}  // namespace

std::optional<std::string_view> flag_job_column(std::string_view flag) {
  const FlagColumn* c = flag_column_entry(flag);
  if (!c) return std::nullopt;
  return c->flag;
}

Status flag_jobs_reapply(store::Connection& conn, std::int64_t message_id) {
  auto jobs = TV_TRY((query_all<std::tuple<std::string, std::int64_t>>(
      conn, "SELECT flag, value FROM flag_jobs WHERE message_id = ?1", message_id)));
  for (const auto& [flag, value] : jobs) {
    if (flag.starts_with("kw:")) {
      auto category = TV_TRY(query_optional<std::int64_t>(conn, "SELECT id FROM mail_categories WHERE keyword = ?1",
                                                          std::string_view(flag).substr(3)));
      if (!category) continue;
      if (value >= 1) {
        TV_TRY(execute(conn, "INSERT OR IGNORE INTO message_categories (message_id, category_id) VALUES (?1, ?2)",
                       message_id, *category));
      } else {
        TV_TRY(execute(conn, "DELETE FROM message_categories WHERE message_id = ?1 AND category_id = ?2", message_id,
                       *category));
      }
      continue;
    }
    if (const FlagColumn* c = flag_column_entry(flag)) TV_TRY(execute(conn, c->sql, message_id, value));
  }
  return {};
}

// The step writes the full-text entries of its new rows itself, after its last insert, in id
// order, instead of the schema's insert triggers, which it holds back with a row in fts_held.
// FTS5 writes out what it has gathered at the start of every statement that opens a statement
// journal, and every insert into messages opens one (its triggers and foreign keys may abort it
// halfway), so with the triggers each message got a segment of its own in each of the three
// tables, written during the step and merged again later. Written afterwards by single-row
// statements, which open no journal, a step's entries are one segment per table, written once.
// Kept because it measured faster: bench/search_notmuch at 10,000 messages, index work on the
// store path 7.0-7.3 s with the triggers against 5.0 s; bench/sync_incremental's in-process run of
// 20,000 messages 15-21 s wall and 23-28 s CPU against 14.1-14.6 s and 23.4 s (a shared machine,
// so ranges). The entries come from the parsed message in memory, so
// nothing is read back; the attachment texts, whose ids only the table knows, are read back by
// one statement. HTML-only mail gets its converted text the same way, in the same segment.
// The rows the other insert triggers keep (the person card's addresses, the spoofing check's
// first dates, the attachment gallery) are held back too, by the row 2, and written by one
// statement per table for the step's new rows (see store/derived_schema.cpp for what that saves).
// An older version, or any other writer, finds fts_held empty and is indexed by the triggers.
Result<std::size_t> synced_messages_store(store::Connection& conn, std::int64_t folder_id,
                                          const std::vector<SyncedMessage>& messages, const SyncWindow& window,
                                          bool from_history) {
  StoreStep step = TV_TRY(synced_messages_store_step(conn, folder_id, messages, 0, window, from_history,
                                                     std::chrono::milliseconds::max()));
  return step.added;
}

Result<StoreStep> synced_messages_store_step(store::Connection& conn, std::int64_t folder_id,
                                             const std::vector<SyncedMessage>& messages, std::size_t from,
                                             const SyncWindow& window, bool from_history,
                                             std::chrono::milliseconds budget) {
  const std::int64_t now = runtime::clock().unix_seconds();
  const std::int64_t cutoff = now - window.ticket_days * 86400;
  const auto start = std::chrono::steady_clock::now();
  auto tx = TV_TRY(store::begin_transaction(conn));
  const std::optional<std::int64_t> vacation = TV_TRY(vacation_account(conn, folder_id));
  // The entries written after the inserts take about as long as the inserts themselves, so the
  // inserts end at half the budget and the whole step stays near it.
  const auto insert_budget = budget / 2;
  StoreStep step{from, 0};
  std::vector<NewRow> added;
  // Attachment texts come only with the messages that carry them, so a step without any leaves
  // the attachment index alone: most steps, and a read of the table's last id and an insert
  // statement fewer each.
  const auto carries_texts = [&](std::size_t end) {
    return std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(std::min(from, end)),
                       messages.begin() + static_cast<std::ptrdiff_t>(end),
                       [](const SyncedMessage& m) { return !m.attachment_texts.empty(); });
  };
  const std::int64_t texts_before =
      carries_texts(messages.size())
          ? TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(max(id), 0) FROM attachment_texts"))
          : 0;
  TV_TRY(execute(conn, "INSERT OR IGNORE INTO fts_held (id) VALUES (1), (2)"));
  const StepContext cx{folder_id, window, from_history, now, cutoff, vacation};
  const bool bounded = budget != std::chrono::milliseconds::max();
  // Records go in by runs (run_insert). A run ends at a placeholder's record, which is handled on
  // its own once the records before it are in, and after a read receipt's record, whose handling
  // looks at the other rows as they stand at its turn. Runs grow from one record to as many as the
  // time per record so far says the rest of the insert budget holds.
  std::vector<const SyncedMessage*> run;
  std::size_t run_cap = 1;
  while (step.next < messages.size()) {
    const auto run_started = std::chrono::steady_clock::now();
    const std::size_t first = step.next;
    const std::size_t before = added.size();
    run.clear();
    while (step.next < messages.size() && run.size() < run_cap) {
      const SyncedMessage& m = messages[step.next++];
      // Plain new rows are no placeholders, so the records still waiting in the run do not change
      // the answer; the check of its UID must see them, so they go in first.
      if (auto placeholder = TV_TRY(placeholder_of(conn, cx, m))) {
        TV_TRY(run_insert(conn, cx, run, added));
        run.clear();
        TV_TRY(placeholder_take(conn, cx, *placeholder, m));
        break;
      }
      run.push_back(&m);
      if (has_receipt_report(m.parsed)) break;
    }
    TV_TRY(run_insert(conn, cx, run, added));
    step.added += added.size() - before;
    if (!bounded) {
      run_cap = kInsertRun;
      continue;
    }
    const auto at = std::chrono::steady_clock::now();
    if (at - start >= insert_budget) break;
    const auto per_record = (at - run_started) / static_cast<std::int64_t>(step.next - first);
    const auto left = insert_budget - (at - start);
    const std::size_t fits = per_record.count() > 0 ? static_cast<std::size_t>(left / per_record) : kInsertRun;
    run_cap = std::clamp<std::size_t>(std::min(fits, run_cap * 2), 1, kInsertRun);
  }
  TV_TRY(execute(conn, "DELETE FROM fts_held"));
  // The step's new rows are the ids from the first to the last: every insert of the transaction
  // took the next id.
  {
    std::vector<std::optional<store::AddressRows>> made_rows(added.size());
    std::vector<store::HeldMessage> held(added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
      const SyncedMessage& m = *added[i].message;
      const mime::ParsedMessage& p = m.parsed;
      const std::optional<store::AddressRows>& rows =
          m.texts ? m.texts->addresses
                  : (made_rows[i] = store::address_rows_of(p.from_name, p.from_addr, p.to_addrs, p.cc_addrs));
      held[i] = store::HeldMessage{added[i].id, added[i].date, p.from_addr, rows ? &*rows : nullptr};
    }
    TV_TRY(store::held_rows_write(conn, held));
  }
  // The new rows' ids lie above every entry the indexes hold, unless an entry outlived its message
  // somehow: then each entry replaces whatever holds its id, as the triggers do.
  const auto how = [&](std::string_view table) -> Result<search::EntryWrite> {
    if (added.empty() || !TV_TRY(search::index_free_from(conn, table, added.front().id)))
      return search::EntryWrite::Replace;
    return search::EntryWrite::New;
  };
  const search::EntryWrite mail_how = TV_TRY(how("mail_index"));
  const search::EntryWrite address_how = TV_TRY(how("address_index"));
  for (const NewRow& row : added) {
    const mime::ParsedMessage& p = row.message->parsed;
    const search::MailIndexText text{row.id,    p.from_name, p.from_addr, p.to_addrs,
                                     p.cc_addrs, p.subject,   p.body_text, p.body_html};
    if (row.message->texts) {
      TV_TRY(search::mail_index_write(conn, row.id, row.message->texts->index, mail_how));
    } else {
      TV_TRY(search::mail_index_write(conn, row.id, search::mail_index_entry(text), mail_how));
    }
    TV_TRY(search::address_index_write(conn, text, address_how));
  }
  if (carries_texts(step.next)) {
    TV_TRY(execute(conn,
                   "INSERT OR REPLACE INTO attachment_index (rowid, text) SELECT id, replace(replace(text, 'ł', 'l'), "
                   "'Ł', 'L') FROM attachment_texts WHERE id > ?1 ORDER BY id",
                   texts_before));
  }
  TV_TRY(tx.commit());
  // The commit left new segments in the full-text tables, which no longer merge at commit.
  if (step.added > 0) search::search_index_merge_request();
  return step;
}

}  // namespace torvelle::sync
