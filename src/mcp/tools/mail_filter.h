// The message filter of search_messages and mark_messages, and the plan of a mark_messages call.
// ToolMailFilter is read from tool arguments (tool_mail_filter_read, which resolves category
// names on the connection) and becomes one SQL condition over `messages m` joined to
// `folders f` (tool_mail_filter_sql). Only integers (ids, times, category ids) are ever written
// into the condition's text; every text from the caller travels as a bound parameter.
// mark_plan_build reads the change and chooses the messages it applies to: a list of ids, or the
// filter's messages whose state the change would alter, newest first, at most 500.
// Everything here only reads, on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::search {
struct SearchTerm;
}  // namespace torvelle::search

namespace torvelle::mcp::tools {

struct ToolMailFilter {
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> folder_id;
  std::optional<std::int64_t> date_from;  // inclusive
  std::optional<std::int64_t> date_to;    // exclusive
  std::vector<std::pair<std::int64_t, std::string>> categories;  // any of them
  std::optional<std::string> query;  // trimmed, never blank
  std::optional<std::string> folder_role;
  std::optional<std::string> from;  // trimmed, never blank
  std::optional<bool> unread;
  std::optional<bool> flagged;

  // Whether any criterion is set.
  bool any() const;
};

using SqlParam = std::variant<std::int64_t, std::string>;

struct FilterSql {
  std::string condition;
  std::vector<SqlParam> params;  // ?1 .. ?n in this order
};

Result<ToolMailFilter> tool_mail_filter_read(store::Connection& conn, const Json& args);
// None when the query holds no searchable term: nothing can match.
std::optional<FilterSql> tool_mail_filter_sql(const ToolMailFilter& filter);

struct FilterRow {
  std::int64_t date = 0;
  std::int64_t id = 0;
};

struct FilterRows {
  std::int64_t total = 0;        // every row the condition accepts
  std::vector<FilterRow> first;  // the newest of them (date, then id), at most the number asked for
};

// The full-text hits of the query's terms (those of search::parse_search_query), ascending, the
// rowids a single MATCH of them all gives, read in many short statements with `between` run
// before each: a prefix as the union of its words' pieces (found in the index's vocabulary), a
// word's hits range of rowids by range. A term the tokenizer folds (a letter outside ASCII) or a
// phrase is one statement. tool_mail_filter_rows reads the query so when it has a `between`.
// The index's vocabulary is a table of the connection's temporary schema, made on first use.
struct MailIndexPieces {
  std::int64_t docs = 20'000;       // the documents a piece of the prefix's words reads at most
  std::int64_t words = 2'000;       // the words a piece of a prefix's words reads at most
  std::int64_t run = 500;           // the vocabulary's words read at a time
  std::int64_t word_ids = 30'000;   // the ids the typed word's first piece covers
  std::int64_t ids = 100'000;       // the ids a piece of a trigram index's phrase covers
};
Result<std::vector<std::int64_t>> mail_index_rowids_in_pieces(store::Connection& conn,
                                                             const std::vector<search::SearchTerm>& terms,
                                                             const std::function<Status()>& between,
                                                             const MailIndexPieces& pieces = {});

// The rows of `messages m JOIN folders f` that tool_mail_filter_sql's condition (and `also`, a
// condition of integers only, when not empty) accepts, found through the indexes instead of by
// reading every message: the query's words through the full-text index, its text as written
// through the trigram indexes of the subjects and of the senders, the sender criterion through
// the latter. The trigram indexes name a superset of what the condition's LIKE accepts, and the
// condition decides every message they or the full-text index name, so the rows are exactly the
// condition's. The work grows with the messages those indexes name, not with the profile; for a
// query alone, whose full-text hits all hold, the newest come from a walk down the dates that
// stops at `first`; with criteria of the folder alone (account, folder, role), the hits in those
// folders hold, found against the folders' messages as their index lists them when that is the
// cheaper way. None when neither the query nor the sender criterion has three characters
// (the trigrams' least), where the caller reads through the condition itself; no rows when the
// query holds no searchable term.
// `between`, when given, runs between two reads of an index (a caller that lets others take the
// Store there); its failure ends the call. The indexes are then read in the pieces `pieces` sets
// (mail_index_rowids_in_pieces, a trigram phrase in ranges of message ids), with the same rows.
Result<std::optional<FilterRows>> tool_mail_filter_rows(store::Connection& conn, const ToolMailFilter& filter,
                                                        std::size_t first, std::string_view also = {},
                                                        const std::function<Status()>& between = {},
                                                        const MailIndexPieces& pieces = {});
// Binds the parameters as ?1 .. ?n.
void filter_params_bind(store::Statement& st, const std::vector<SqlParam>& params);

struct MarkChange {
  std::optional<bool> read;
  std::optional<bool> flagged;
  std::vector<std::string> add_categories;                           // names as given
  std::vector<std::pair<std::int64_t, std::string>> remove_categories;  // id, stored name
};

struct MarkPlan {
  MarkChange change;
  bool filter_mode = false;
  std::vector<std::int64_t> targets;  // in processing order
  std::vector<std::int64_t> unknown;  // ids mode: given ids without a message
  std::int64_t matched = 0;           // ids mode: the targets; filter mode: all that would change
  ToolMailFilter filter;              // filter mode: the criteria as read
};

inline constexpr std::int64_t kMarkBatch = 500;

Result<MarkChange> mark_change_args_parse(store::Connection& conn, const Json& args);
Result<MarkPlan> mark_plan_build(store::Connection& conn, const Json& args);

}  // namespace torvelle::mcp::tools
