#include "mcp/tools/mail_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "agent_tools/tool_args.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/category_tools.h"
#include "search/filters.h"
#include "search/search_text.h"
#include "store/sqlite.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

constexpr std::array<std::string_view, 6> kFolderRoles = {"inbox", "sent", "drafts", "trash", "junk", "archive"};
constexpr std::array<std::string_view, 10> kFilterKeys = {"query",  "account_id", "folder_id", "folder_role",
                                                          "from",   "unread",     "flagged",   "date_from",
                                                          "date_to", "category"};

// A text argument trimmed; blank counts as absent.
Result<std::optional<std::string>> trimmed_text(const Json& args, std::string_view key, std::size_t cap) {
  auto v = TV_TRY(tool_arg_str(args, key, cap));
  if (!v) return std::optional<std::string>();
  const std::string_view t = unicode::trim(*v);
  if (t.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(t));
}

std::string id_list(const std::vector<std::pair<std::int64_t, std::string>>& categories) {
  std::string out;
  for (const auto& [id, _] : categories) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

std::string param_ref(const std::vector<SqlParam>& params) { return "?" + std::to_string(params.size()); }

}  // namespace

bool ToolMailFilter::any() const {
  return account_id || folder_id || date_from || date_to || !categories.empty() || query || folder_role || from ||
         unread || flagged;
}

Result<ToolMailFilter> tool_mail_filter_read(store::Connection& conn, const Json& args) {
  ToolMailFilter f;
  f.folder_role = TV_TRY(tool_arg_str(args, "folder_role", 20));
  if (f.folder_role && std::find(kFolderRoles.begin(), kFolderRoles.end(), *f.folder_role) == kFolderRoles.end())
    return tool_error_text("folder_role must be one of inbox, sent, drafts, trash, junk, archive");
  f.query = TV_TRY(trimmed_text(args, "query", 200));
  f.account_id = TV_TRY(tool_arg_int(args, "account_id"));
  f.folder_id = TV_TRY(tool_arg_int(args, "folder_id"));
  f.from = TV_TRY(trimmed_text(args, "from", 200));
  f.unread = TV_TRY(tool_arg_bool(args, "unread"));
  f.flagged = TV_TRY(tool_arg_bool(args, "flagged"));
  f.date_from = TV_TRY(tool_arg_time(args, "date_from"));
  f.date_to = TV_TRY(tool_arg_time(args, "date_to"));
  const auto names = TV_TRY(mail_categories::tool_arg_category_names(args, "category"));
  if (!names.empty()) f.categories = TV_TRY(mail_categories::mail_category_names_resolve(conn, names));
  if (f.date_from && f.date_to && *f.date_from >= *f.date_to)
    return tool_error_text("date_from must be earlier than date_to");
  return f;
}

namespace {

// The condition of tool_mail_filter_sql. With `fts_flag` the query's full-text part is the
// column h.fts of the rows' source (tool_mail_filter_rows) instead of a MATCH of its own.
std::optional<FilterSql> filter_sql_build(const ToolMailFilter& f, bool fts_flag) {
  search::MailFilter mail;
  mail.flagged = f.flagged == true;
  mail.unread = f.unread == true;
  mail.date_from = f.date_from;
  mail.date_to = f.date_to;
  for (const auto& [id, _] : f.categories) mail.categories.push_back(id);

  FilterSql out;
  std::vector<std::string> parts{search::mail_filter_sql(mail)};
  if (f.unread == false) parts.emplace_back("m.seen = 1");
  if (f.flagged == false) parts.emplace_back("m.flagged = 0");
  if (f.account_id) {
    out.params.emplace_back(*f.account_id);
    parts.push_back("f.account_id = " + param_ref(out.params));
  }
  if (f.folder_id) {
    out.params.emplace_back(*f.folder_id);
    parts.push_back("m.folder_id = " + param_ref(out.params));
  }
  if (f.folder_role) {
    out.params.emplace_back(*f.folder_role);
    parts.push_back("f.role = " + param_ref(out.params));
  }
  if (f.from) {
    out.params.emplace_back(search::escape_like(*f.from));
    const std::string p = param_ref(out.params);
    parts.push_back("(m.from_addr LIKE " + p + " ESCAPE '\\' OR m.from_name LIKE " + p + " ESCAPE '\\')");
  }
  if (f.query) {
    auto match = search::quote_fts_terms(search::parse_search_query(*f.query, true));
    if (!match) return std::nullopt;
    std::string indexed = "h.fts = 1";
    if (!fts_flag) {
      out.params.emplace_back(std::move(*match));
      indexed = "m.id IN (SELECT rowid FROM mail_index WHERE mail_index MATCH " + param_ref(out.params) + ")";
    }
    out.params.emplace_back(search::escape_like(*f.query));
    const std::string like = param_ref(out.params);
    parts.push_back("(" + indexed + " OR m.subject LIKE " + like + " ESCAPE '\\' OR m.from_name LIKE " + like +
                    " ESCAPE '\\' OR m.from_addr LIKE " + like + " ESCAPE '\\')");
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.condition += " AND ";
    out.condition += parts[i];
  }
  return out;
}

// The text as one phrase of a trigram index: every substring of three or more characters is
// found as the run of its trigrams.
std::string trigram_phrase(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

// A text the trigram indexes can look for: three characters or more, no NUL (which would end the
// index's query text early).
bool trigram_searchable(const std::optional<std::string>& text) {
  return text && unicode::char_count(*text) >= 3 && text->find('\0') == std::string::npos;
}

// The rowids of a full-text table that match, ascending.
Result<std::vector<std::int64_t>> index_rowids(store::Connection& conn, std::string_view table,
                                               const std::string& match) {
  auto st = TV_TRY(conn.prepare_cached("SELECT rowid FROM " + std::string(table) + " WHERE " + std::string(table) +
                                       " MATCH ?1 ORDER BY rowid"));
  st.bind(1, match);
  std::vector<std::int64_t> out;
  while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
  return out;
}

// ---- the full-text hits of a query, read in pieces ----
//
// The index answers a prefix by merging the lists of every word it starts, all in the statement's
// first step, and a range of rowids does not make that merge smaller: "invoice" starting 9,977
// words over 300,000 messages held the Store for 44 ms in one piece. The words come from the
// index's vocabulary instead, a run of them at a time, and the prefix is answered as the union of
// smaller pieces: the typed word itself range of ids by range, any other word with many documents
// the same way, and longer prefixes whose words hold few enough documents together. The terms of
// a query are answered one by one and their rowids intersected, as the index's AND does.

// The mail index's vocabulary: one row per stored word with the number of documents that hold it,
// a table of the connection's temporary schema (the database file never holds it).
constexpr std::string_view kWordsTable = "temp.mail_index_words";

// A word the index stores as it is typed: ASCII letters and digits, which the tokenizer neither
// folds nor splits, so the vocabulary's words starting it are the prefix's.
bool stored_as_typed(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

// A scratch table with mail_index's tokenizer, and its vocabulary: a word goes in as typed and
// comes out as the index stores it (folded to lower case, its diacritics dropped), which is the
// form the index's vocabulary is read by.
constexpr std::string_view kFoldTable = "temp.mail_index_fold";
constexpr std::string_view kFoldWords = "temp.mail_index_fold_words";

// The word that the index stores for `token`, when its tokenizer makes one word of it.
Result<std::optional<std::string>> stored_word(store::Connection& conn, const std::string& token) {
  if (stored_as_typed(token)) return std::optional<std::string>(token);
  TV_TRY(conn.exec("CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(kFoldTable) +
                   " USING fts5(w, tokenize = 'unicode61 remove_diacritics 2')"));
  TV_TRY(conn.exec("CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(kFoldWords) +
                   " USING fts5vocab(temp, mail_index_fold, row)"));
  TV_TRY(store::execute(conn, "INSERT INTO " + std::string(kFoldTable) + " (w) VALUES (?1)", token));
  std::vector<std::string> words;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT term FROM " + std::string(kFoldWords)));
    while (TV_TRY(st.step())) words.emplace_back(st.column_text(0));
    st.reset();
  }
  TV_TRY(conn.exec("DELETE FROM " + std::string(kFoldTable)));
  if (words.size() != 1) return std::optional<std::string>();
  return std::optional<std::string>(std::move(words[0]));
}

std::string fts_word(std::string_view word, bool prefix) {
  std::string out = "\"";
  for (char ch : word) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  if (prefix) out += '*';
  return out;
}

struct IndexWord {
  std::string word;
  std::int64_t docs = 0;
};

// The vocabulary's words after `after` and before `end`, `most` of them.
Result<std::vector<IndexWord>> words_read(store::Connection& conn, const std::string& after, const std::string& end,
                                          std::int64_t most) {
  auto st = TV_TRY(conn.prepare_cached("SELECT term, doc FROM " + std::string(kWordsTable) +
                                       " WHERE term > ?1 AND term < ?2 LIMIT ?3"));
  st.bind(1, after);
  st.bind(2, end);
  st.bind(3, most);
  std::vector<IndexWord> out;
  while (TV_TRY(st.step())) out.push_back(IndexWord{std::string(st.column_text(0)), st.column_int64(1)});
  st.reset();
  return out;
}

// The rowids of a full-text table in [lo, hi] that match, ascending.
Result<std::vector<std::int64_t>> index_rowids_between(store::Connection& conn, std::string_view table,
                                                       const std::string& match, std::int64_t lo, std::int64_t hi) {
  const std::string t(table);
  auto st = TV_TRY(conn.prepare_cached("SELECT rowid FROM " + t + " WHERE " + t +
                                       " MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 ORDER BY rowid"));
  st.bind(1, match);
  st.bind(2, lo);
  st.bind(3, hi);
  std::vector<std::int64_t> out;
  while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
  st.reset();
  return out;
}

// The byte length of the UTF-8 character that starts with `lead`.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

class PiecewiseHits {
 public:
  PiecewiseHits(store::Connection& conn, const std::function<Status()>& between, const MailIndexPieces& pieces)
      : conn_(conn), between_(between), pieces_(pieces) {}

  // The rowids that match the term, ascending.
  Result<std::vector<std::int64_t>> term(const search::SearchTerm& t) {
    std::optional<std::string> stored;
    if (t.tokens.size() == 1) stored = TV_TRY(stored_word(conn_, t.tokens[0]));
    if (!stored) {
      // A phrase, or a text the tokenizer makes several words of: one statement, as the index
      // answers it.
      TV_TRY(between_());
      return index_rowids_between(conn_, "mail_index", *search::quote_fts_terms({t}), kLowest, kHighest);
    }
    const std::string& word = *stored;
    marks_.clear();
    odd_.clear();
    // The word itself in ranges of ids: the vocabulary would count its documents by reading all
    // of them, and a typed word is often the most common of those it starts.
    TV_TRY(word_in_ranges(word));
    if (t.prefix) {
      // Every longer stored word starting the prefix sorts before the prefix with its last letter
      // raised.
      std::string end = word;
      end.back() = static_cast<char>(end.back() + 1);
      std::vector<IndexWord> words;
      while (true) {
        TV_TRY(between_());
        const std::string& after = words.empty() ? word : words.back().word;
        std::vector<IndexWord> run = TV_TRY(words_read(conn_, after, end, pieces_.run));
        const bool last = static_cast<std::int64_t>(run.size()) < pieces_.run;
        std::move(run.begin(), run.end(), std::back_inserter(words));
        if (last) break;
      }
      std::sort(words.begin(), words.end(), [](const IndexWord& a, const IndexWord& b) { return a.word < b.word; });
      TV_TRY(longer_pieces(word, words, 0, words.size()));
    }
    // The pieces overlap (a message holds several of the words): the union is marked by id, which
    // costs a fraction of sorting a common prefix's hundreds of thousands of hits, and read 64
    // marks at a time (one by one, the marks of a common word took milliseconds of the hold).
    std::vector<std::int64_t> out;
    for (std::size_t w = 0; w < marks_.size(); ++w) {
      for (std::uint64_t bits = marks_[w]; bits != 0; bits &= bits - 1)
        out.push_back(static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    }
    if (!odd_.empty()) {
      std::sort(odd_.begin(), odd_.end());
      odd_.erase(std::unique(odd_.begin(), odd_.end()), odd_.end());
      std::vector<std::int64_t> all;
      std::merge(odd_.begin(), odd_.end(), out.begin(), out.end(), std::back_inserter(all));
      out.swap(all);
    }
    return out;
  }

 private:
  static constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

  // The hits of words[lo, hi), which are every stored word starting `prefix`.
  Status prefix_pieces(const std::string& prefix, const std::vector<IndexWord>& words, std::size_t lo,
                       std::size_t hi) {
    if (lo == hi) return {};
    if (hi - lo == 1) return word_pieces(words[lo]);
    std::int64_t docs = 0;
    for (std::size_t i = lo; i < hi; ++i) docs += words[i].docs;
    if (docs <= pieces_.docs && static_cast<std::int64_t>(hi - lo) <= pieces_.words) {
      TV_TRY(between_());
      return take(index_rowids_between(conn_, "mail_index", fts_word(prefix, true), kLowest, kHighest));
    }
    std::size_t i = lo;
    if (words[i].word == prefix) TV_TRY(word_pieces(words[i++]));
    return longer_pieces(prefix, words, i, hi);
  }

  // The hits of words[lo, hi), every stored word longer than `prefix` that starts it, grouped by
  // the character that follows the prefix.
  Status longer_pieces(const std::string& prefix, const std::vector<IndexWord>& words, std::size_t lo,
                       std::size_t hi) {
    for (std::size_t i = lo; i < hi;) {
      const std::string& w = words[i].word;
      const std::string longer = w.substr(0, prefix.size() + utf8_length(static_cast<unsigned char>(w[prefix.size()])));
      std::size_t j = i + 1;
      while (j < hi && words[j].word.starts_with(longer)) ++j;
      TV_TRY(prefix_pieces(longer, words, i, j));
      i = j;
    }
    return {};
  }

  // A word whose documents are not counted, in ranges of ids: the first of `word_ids`, each next
  // one as wide as reads about `docs` documents where the last one found them (at most eight
  // times as wide), so that a rare word takes a statement or two.
  Status word_in_ranges(const std::string& word) {
    TV_TRY(top());
    const std::string match = fts_word(word, false);
    std::int64_t width = std::max<std::int64_t>(1, pieces_.word_ids);
    for (std::int64_t lo = 0;;) {
      TV_TRY(between_());
      // The last range has no end: a message stored meanwhile is not missed.
      const bool last = lo + width >= *top_;
      auto found = TV_TRY(index_rowids_between(conn_, "mail_index", match, lo == 0 ? kLowest : lo + 1,
                                               last ? kHighest : lo + width));
      if (last) return take(std::move(found));
      lo += width;
      const auto n = static_cast<std::int64_t>(found.size());
      width = std::clamp<std::int64_t>(width * pieces_.docs / std::max<std::int64_t>(n, 1), 1, width * 8);
      TV_TRY(take(std::move(found)));
    }
  }

  Status top() {
    if (top_) return {};
    TV_TRY(between_());
    // The index's rowids are the messages' ids.
    top_ = TV_TRY(store::query_one<std::int64_t>(conn_, "SELECT coalesce(max(id), 0) FROM messages"));
    return {};
  }

  // One word's hits, in ranges of rowids each of about `docs` documents.
  Status word_pieces(const IndexWord& w) {
    const std::string match = fts_word(w.word, false);
    const std::int64_t ranges = std::max<std::int64_t>(1, (w.docs + pieces_.docs - 1) / pieces_.docs);
    if (ranges == 1) {
      TV_TRY(between_());
      return take(index_rowids_between(conn_, "mail_index", match, kLowest, kHighest));
    }
    TV_TRY(top());
    // The last range has no end: a message stored meanwhile is not missed.
    const std::int64_t width = *top_ / ranges + 1;
    for (std::int64_t k = 0; k < ranges; ++k) {
      TV_TRY(between_());
      const std::int64_t lo = k == 0 ? kLowest : k * width + 1;
      const std::int64_t hi = k + 1 == ranges ? kHighest : (k + 1) * width;
      TV_TRY(take(index_rowids_between(conn_, "mail_index", match, lo, hi)));
    }
    return {};
  }

  Status take(Result<std::vector<std::int64_t>> found) {
    if (!found.ok()) return found.error();
    for (const std::int64_t id : *found) {
      // The rowids are message ids; one outside the marks' range (no message has such an id)
      // would make them too large, and is kept aside instead.
      if (id < 0 || id > kMarkedIds) {
        odd_.push_back(id);
        continue;
      }
      const auto at = static_cast<std::size_t>(id);
      if (at / 64 >= marks_.size()) marks_.resize(std::max(at / 64 + 1, marks_.size() * 2));
      marks_[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    return {};
  }

  store::Connection& conn_;
  const std::function<Status()>& between_;
  const MailIndexPieces& pieces_;
  static constexpr std::int64_t kMarkedIds = std::int64_t{1} << 26;

  std::optional<std::int64_t> top_;
  std::vector<std::uint64_t> marks_;  // the hits of the term so far, by id, 64 to a word
  std::vector<std::int64_t> odd_;     // and those outside the marks' range
};

std::vector<std::int64_t> united(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::vector<std::int64_t> out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<std::int64_t> common(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::vector<std::int64_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string json_ids(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  out.reserve(ids.size() * 8 + 2);
  for (const std::int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + ']';
}

}  // namespace

Result<std::vector<std::int64_t>> mail_index_rowids_in_pieces(store::Connection& conn,
                                                             const std::vector<search::SearchTerm>& terms,
                                                             const std::function<Status()>& between,
                                                             const MailIndexPieces& pieces) {
  const std::function<Status()> next = between ? between : std::function<Status()>([] { return Status{}; });
  TV_TRY(conn.exec("CREATE VIRTUAL TABLE IF NOT EXISTS " + std::string(kWordsTable) +
                   " USING fts5vocab(main, mail_index, row)"));
  PiecewiseHits hits(conn, next, pieces);
  std::optional<std::vector<std::int64_t>> out;
  for (const search::SearchTerm& t : terms) {
    std::vector<std::int64_t> found = TV_TRY(hits.term(t));
    out = out ? common(*out, found) : std::move(found);
    // A term that none of the others' hits holds ends the query.
    if (out->empty()) break;
  }
  return out.value_or(std::vector<std::int64_t>{});
}

std::optional<FilterSql> tool_mail_filter_sql(const ToolMailFilter& f) { return filter_sql_build(f, false); }

namespace {

bool newer_first(const FilterRow& x, const FilterRow& y) { return x.date != y.date ? x.date > y.date : x.id > y.id; }

// What looking up one id in messages_search_order costs in steps of a walk down messages_date.
constexpr std::size_t kLookupPerWalkStep = 8;

// The newest `first` of `ids` (ascending, all of them messages) from a walk down messages_date
// that stops once it has them: for ids so many that the walk reaches them sooner than looking
// each one up would.
Result<std::vector<FilterRow>> newest_by_walk(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                              std::size_t first) {
  auto st = TV_TRY(
      conn.prepare_cached("SELECT id, date FROM messages INDEXED BY messages_date ORDER BY date DESC, id DESC"));
  std::vector<FilterRow> out;
  while (out.size() < first && TV_TRY(st.step())) {
    const std::int64_t id = st.column_int64(0);
    if (std::binary_search(ids.begin(), ids.end(), id)) out.push_back(FilterRow{st.column_int64(1), id});
  }
  st.reset();
  return out;
}

// How many entries of an index range cost about as much as looking one id up in another index
// (measured: 190 ns a row of a folder's range, 1 us a lookup by id).
constexpr std::size_t kReadPerLookup = 4;

// Those of `hits` (ascending ids) in the folders the filter's folder criteria name, found by
// reading the folders' messages from their index, when the folders' counts say there are fewer
// than `most` of them; none when looking each hit up would cost less.
Result<std::optional<std::vector<std::int64_t>>> hits_in_folders(store::Connection& conn, const ToolMailFilter& f,
                                                                 const std::vector<std::int64_t>& hits,
                                                                 std::size_t most) {
  std::string sql =
      "SELECT f.id, coalesce(c.total, 0) FROM folders f LEFT JOIN folder_counts c ON c.folder_id = f.id WHERE 1";
  std::vector<SqlParam> params;
  if (f.account_id) {
    params.emplace_back(*f.account_id);
    sql += " AND f.account_id = " + param_ref(params);
  }
  if (f.folder_id) {
    params.emplace_back(*f.folder_id);
    sql += " AND f.id = " + param_ref(params);
  }
  if (f.folder_role) {
    params.emplace_back(*f.folder_role);
    sql += " AND f.role = " + param_ref(params);
  }
  auto folders = TV_TRY(conn.prepare_cached(sql));
  filter_params_bind(folders, params);
  std::vector<std::int64_t> ids;
  std::size_t expected = 0;
  while (TV_TRY(folders.step())) {
    ids.push_back(folders.column_int64(0));
    expected += static_cast<std::size_t>(std::max<std::int64_t>(0, folders.column_int64(1)));
  }
  folders.reset();
  if (expected >= most) return std::optional<std::vector<std::int64_t>>();
  // The folder index gives its messages by date: the hits are marked by id instead of sorting them.
  const std::int64_t top = hits.empty() ? 0 : hits.back();
  std::vector<bool> is_hit(static_cast<std::size_t>(top) + 1, false);
  for (const std::int64_t id : hits)
    if (id >= 0) is_hit[static_cast<std::size_t>(id)] = true;
  std::vector<std::int64_t> out;
  auto st = TV_TRY(conn.prepare_cached("SELECT id FROM messages WHERE folder_id = ?1"));
  for (const std::int64_t folder : ids) {
    st.bind(1, folder);
    while (TV_TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      if (id >= 0 && id <= top && is_hit[static_cast<std::size_t>(id)]) out.push_back(id);
    }
    st.reset();
  }
  std::sort(out.begin(), out.end());
  return std::optional<std::vector<std::int64_t>>(std::move(out));
}

}  // namespace

Result<std::optional<FilterRows>> tool_mail_filter_rows(store::Connection& conn, const ToolMailFilter& f,
                                                        std::size_t first, std::string_view also,
                                                        const std::function<Status()>& between,
                                                        const MailIndexPieces& pieces) {
  const bool by_query = trigram_searchable(f.query);
  const bool by_from = trigram_searchable(f.from);
  if (!by_query && !by_from) return std::optional<FilterRows>();
  const auto sql = filter_sql_build(f, true);
  if (!sql) return std::optional<FilterRows>(FilterRows{});
  auto next = [&]() -> Status { return between ? between() : Status{}; };
  // A trigram phrase reads the list of every trigram of the text, long for the trigrams of common
  // words: with others let in between, it is read in a few ranges of ids, each a part of them.
  std::optional<std::int64_t> top;
  auto trigram_rowids = [&](std::string_view table, const std::string& match) -> Result<std::vector<std::int64_t>> {
    TV_TRY(next());
    if (!between) return index_rowids(conn, table, match);
    if (!top) top = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(max(id), 0) FROM messages"));
    std::vector<std::int64_t> out;
    for (std::int64_t lo = 0;; lo += pieces.ids) {
      if (lo > 0) TV_TRY(next());
      // The last range has no end: a message stored meanwhile is not missed.
      const bool last = lo + pieces.ids >= *top;
      auto found = TV_TRY(index_rowids_between(conn, table, match,
                                               lo == 0 ? std::numeric_limits<std::int64_t>::min() : lo + 1,
                                               last ? std::numeric_limits<std::int64_t>::max() : lo + pieces.ids));
      out.insert(out.end(), found.begin(), found.end());
      if (last) return out;
    }
  };

  // Every message the text criteria can match: the query's full-text hits and the messages whose
  // subject, sender address or sender name the trigram indexes name for its text; the sender
  // criterion's messages named by the address index. The condition then decides each of them.
  std::vector<std::int64_t> indexed;
  if (f.query) {
    const std::vector<search::SearchTerm> terms = search::parse_search_query(*f.query, true);
    // In pieces only for a caller that lets others in between them: at once they cost less.
    if (between) {
      indexed = TV_TRY(mail_index_rowids_in_pieces(conn, terms, between, pieces));
    } else {
      indexed = TV_TRY(index_rowids(conn, "mail_index", *search::quote_fts_terms(terms)));
    }
  }
  std::optional<std::vector<std::int64_t>> scope;
  if (by_query) {
    const std::string phrase = trigram_phrase(*f.query);
    auto subjects = TV_TRY(trigram_rowids("subject_index", phrase));
    auto named = united(subjects, TV_TRY(trigram_rowids("address_index", "{from_addr from_name} : " + phrase)));
    scope = united(indexed, named);
  }
  if (by_from) {
    auto named = TV_TRY(trigram_rowids("address_index", "{from_addr from_name} : " + trigram_phrase(*f.from)));
    scope = scope ? common(*scope, named) : std::move(named);
  }
  std::vector<std::int64_t> hits = common(*scope, indexed);
  std::vector<std::int64_t> others;
  others.reserve(scope->size() - hits.size());
  std::set_difference(scope->begin(), scope->end(), hits.begin(), hits.end(), std::back_inserter(others));

  // A query alone holds for every full-text hit (each names a message, and every message has
  // its folder): only the other messages need the condition, and a page of many hits is found by
  // walking the dates down instead of looking every hit up. With criteria of the folder alone
  // (account, folder, role) it holds for the hits in the folders they name, whose messages an
  // index lists faster than the hits' rows could be looked up one by one.
  const bool folder_only = !f.from && !f.unread && !f.flagged && !f.date_from && !f.date_to && f.categories.empty() &&
                           also.empty();
  bool hits_hold = folder_only && !f.account_id && !f.folder_id && !f.folder_role;
  if (folder_only && !hits_hold && !hits.empty()) {
    TV_TRY(next());
    auto in_folders = TV_TRY(hits_in_folders(conn, f, hits, hits.size() * kReadPerLookup));
    if (in_folders) {
      hits = std::move(*in_folders);
      hits_hold = true;
    }
  }
  std::vector<std::int64_t> walked;
  if (hits_hold && !hits.empty()) {
    auto st = TV_TRY(conn.prepare_cached("SELECT coalesce(max(id), 0) FROM messages"));
    if (!TV_TRY(st.step())) return store::no_row_error();
    const auto messages = static_cast<std::size_t>(st.column_int64(0));
    st.reset();
    if (first * messages / hits.size() < hits.size() * kLookupPerWalkStep) walked.swap(hits);
  }

  // Each id is looked up by rowid in list order (the two lists are disjoint), in the narrow index
  // of the columns most criteria read: the message row itself is read only for a condition on
  // another column, and a full-text hit answers the query part without its subject or sender.
  TV_TRY(next());
  const int a = static_cast<int>(sql->params.size()) + 1;
  std::string statement = "SELECT m.id, m.date FROM (SELECT value AS hit, 1 AS fts FROM json_each(?" +
                          std::to_string(a) + ") UNION ALL SELECT value, 0 FROM json_each(?" + std::to_string(a + 1) +
                          ")) h CROSS JOIN messages m INDEXED BY messages_search_order ON m.id = h.hit CROSS JOIN "
                          "folders f ON f.id = m.folder_id WHERE " +
                          sql->condition;
  if (!also.empty()) statement += " AND (" + std::string(also) + ")";
  auto st = TV_TRY(conn.prepare(statement));
  filter_params_bind(st, sql->params);
  st.bind(a, json_ids(hits));
  st.bind(a + 1, json_ids(others));
  FilterRows out;
  while (TV_TRY(st.step())) out.first.push_back(FilterRow{st.column_int64(1), st.column_int64(0)});
  out.total = static_cast<std::int64_t>(out.first.size() + walked.size());
  if (!walked.empty()) {
    TV_TRY(next());
    std::vector<FilterRow> newest = TV_TRY(newest_by_walk(conn, walked, first));
    out.first.insert(out.first.end(), newest.begin(), newest.end());
  }
  std::sort(out.first.begin(), out.first.end(), newer_first);
  if (out.first.size() > first) out.first.resize(first);
  return std::optional<FilterRows>(std::move(out));
}

void filter_params_bind(store::Statement& st, const std::vector<SqlParam>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    if (const auto* n = std::get_if<std::int64_t>(&params[i]))
      st.bind(at, *n);
    else
      st.bind(at, std::get<std::string>(params[i]));
  }
}

Result<MarkChange> mark_change_args_parse(store::Connection& conn, const Json& args) {
  MarkChange c;
  c.read = TV_TRY(tool_arg_bool(args, "read"));
  c.flagged = TV_TRY(tool_arg_bool(args, "flagged"));
  c.add_categories = TV_TRY(mail_categories::tool_arg_category_names(args, "add_categories"));
  const auto remove = TV_TRY(mail_categories::tool_arg_category_names(args, "remove_categories"));
  if (!remove.empty()) c.remove_categories = TV_TRY(mail_categories::mail_category_names_resolve(conn, remove));
  if (!c.read && !c.flagged && c.add_categories.empty() && c.remove_categories.empty())
    return tool_error_text("give read, flagged, add_categories and/or remove_categories");
  for (const auto& [_, stored] : c.remove_categories) {
    const std::string key = unicode::to_lower(stored);
    for (const auto& add : c.add_categories) {
      if (unicode::to_lower(add) == key)
        return AppError::msg("category " + json_compact(Json(stored)) +
                             " is both in add_categories and remove_categories");
    }
  }
  return c;
}

Result<MarkPlan> mark_plan_build(store::Connection& conn, const Json& args) {
  MarkPlan plan;
  plan.change = TV_TRY(mark_change_args_parse(conn, args));
  const bool has_ids = tool_arg_lookup(args, "message_ids") != nullptr;
  const Json* filter = tool_arg_lookup(args, "filter");
  if (has_ids && filter != nullptr) return tool_error_text("give either message_ids or filter, not both");
  if (!has_ids && filter == nullptr) return tool_error_text("give message_ids or filter");

  if (has_ids) {
    const auto ids = TV_TRY(tool_arg_id_list(args, "message_ids"));
    std::set<std::int64_t> seen;
    for (const std::int64_t id : ids) {
      if (!seen.insert(id).second) continue;
      auto row = store::query_optional<std::int64_t>(conn, "SELECT id FROM messages WHERE id = ?1", id);
      if (!row.ok()) return tool_db_error(row.error());
      (row->has_value() ? plan.targets : plan.unknown).push_back(id);
    }
    plan.matched = static_cast<std::int64_t>(plan.targets.size());
    return plan;
  }

  plan.filter_mode = true;
  if (!filter->is_object()) return tool_error_text("filter must be an object");
  for (const auto& [key, _] : filter->items()) {
    if (std::find(kFilterKeys.begin(), kFilterKeys.end(), key) == kFilterKeys.end()) {
      return AppError::msg("unknown filter key " + key +
                           "; allowed: query, account_id, folder_id, folder_role, from, unread, flagged, date_from, "
                           "date_to, category");
    }
  }
  const ToolMailFilter f = TV_TRY(tool_mail_filter_read(conn, *filter));
  if (!f.any()) return tool_error_text("filter needs at least one criterion");
  plan.filter = f;
  auto sql = tool_mail_filter_sql(f);
  if (!sql) return plan;

  const MarkChange& c = plan.change;
  std::vector<std::string> alternatives;
  if (c.read) alternatives.push_back(std::string("m.seen <> ") + (*c.read ? "1" : "0"));
  if (c.flagged) alternatives.push_back(std::string("m.flagged <> ") + (*c.flagged ? "1" : "0"));
  if (!c.add_categories.empty()) {
    // A category that does not exist yet is on no message, so every message would gain it.
    auto existing = mail_categories::mail_category_names_resolve(conn, c.add_categories);
    if (!existing.ok()) {
      alternatives.emplace_back("1");
    } else {
      alternatives.push_back("(SELECT count(*) FROM message_categories mc WHERE mc.message_id = m.id AND "
                             "mc.category_id IN (" +
                             id_list(*existing) + ")) < " + std::to_string(existing->size()));
    }
  }
  if (!c.remove_categories.empty()) {
    alternatives.push_back(
        "EXISTS (SELECT 1 FROM message_categories mc WHERE mc.message_id = m.id AND mc.category_id IN (" +
        id_list(c.remove_categories) + "))");
  }
  std::string change;
  for (std::size_t i = 0; i < alternatives.size(); ++i) change += (i > 0 ? " OR " : "") + alternatives[i];
  // A text criterion is answered through the indexes (tool_mail_filter_rows).
  auto indexed = tool_mail_filter_rows(conn, f, kMarkBatch, change);
  if (!indexed.ok()) return tool_db_error(indexed.error());
  if (*indexed) {
    plan.matched = (*indexed)->total;
    for (const FilterRow& row : (*indexed)->first) plan.targets.push_back(row.id);
    return plan;
  }
  const std::string where = sql->condition + " AND (" + change + ")";
  const std::string from = "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " + where;

  // The batch first: one shorter than the batch size holds every message that would change, so
  // only a full batch needs the count (a rare word then walks the messages once).
  auto targets = [&]() -> Result<std::vector<std::int64_t>> {
    auto st = TV_TRY(conn.prepare("SELECT m.id " + from + " ORDER BY m.date DESC, m.id DESC LIMIT ?" +
                                  std::to_string(sql->params.size() + 1)));
    filter_params_bind(st, sql->params);
    st.bind(static_cast<int>(sql->params.size()) + 1, kMarkBatch);
    std::vector<std::int64_t> out;
    while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
    return out;
  }();
  if (!targets.ok()) return tool_db_error(targets.error());
  plan.matched = static_cast<std::int64_t>(targets->size());
  if (plan.matched >= kMarkBatch) {
    auto count = [&]() -> Result<std::int64_t> {
      auto st = TV_TRY(conn.prepare("SELECT count(*) " + from));
      filter_params_bind(st, sql->params);
      TV_TRY(st.step());
      return st.column_int64(0);
    }();
    if (!count.ok()) return tool_db_error(count.error());
    plan.matched = *count;
  }
  plan.targets = std::move(targets).value();
  return plan;
}

}  // namespace torvelle::mcp::tools
