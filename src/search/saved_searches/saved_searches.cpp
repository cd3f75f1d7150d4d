/*
 * Stores saved searches in a table, checks what the user enters, and lists them with their message
 * counts. Create and update parse the JSON first, then take the Store lock, check the name and
 * criteria, write the row and read it back through saved_searches_load, which also does the
 * listing. That function picks the cheapest source of counts for each row: the folder counters,
 * then one shared read of message facts, then a separate count query. Reading and writing rows
 * rest on fixed column positions, so the column list, the readers and the bindings must change
 * together.
 */
#include "search/saved_searches/saved_searches.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mail/snooze.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::saved_searches {
namespace {

// Covers 0 to 31 and 127 to 159, so tab and newline count as control characters too.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

AppError no_such_search() {
  return msg_error("Nie ma takiego zapisanego wyszukiwania.", "There's no such saved search.");
}

// A missing value or any text but "all" becomes "unread", so the commands here store only these
// two modes.
std::string count_mode_of(const std::optional<std::string>& count) { return count && *count == "all" ? "all" : "unread"; }

// Lets the implicit conversion from JsonResult to Result happen at the return, so that callers can
// use TV_TRY on one kind of error.
template <class T>
Result<T> read(JsonResult<T> r) {
  return r;
}

// Serves the day limits as well as the ids; ranges are left to saved_search_validate.
Result<std::optional<std::int64_t>> opt_id(const Json& v, std::string_view key) {
  return read(json_get_opt<std::int64_t>(v, key));
}

// A missing key means false, while a key that is present goes through json_get and passes its
// error on.
Result<bool> flag(const Json& v, std::string_view key) {
  if (!json_find(v, key)) return false;
  return read(json_get<bool>(v, key));
}

Result<std::string> text(const Json& v, std::string_view key) {
  if (!json_find(v, key)) return std::string();
  return read(json_get<std::string>(v, key));
}

// NULL means the condition is not set, which must stay distinct from 0.
std::optional<std::int64_t> opt_column(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return st.column_int64(i);
}

// SQLite lets a column hold a value of another type and would convert it silently on reading; here
// a mismatch, NULL included, is an error that stops the load.
Result<std::int64_t> int_column(const store::Statement& st, int i) {
  if (st.column_type(i) != store::ValueType::Integer) return AppError::db(20, "column " + std::to_string(i) + " is not an integer");
  return st.column_int64(i);
}

Result<std::string> text_column(const store::Statement& st, int i) {
  if (st.column_type(i) != store::ValueType::Text) return AppError::db(20, "column " + std::to_string(i) + " is not a text");
  return std::string(st.column_text(i));
}

// The numbers are positions in saved_search_columns: 0 to 3 here, 4 to 13 in
// saved_search_criteria_read, 14 for gone. The counts are left for saved_searches_load to fill in.
Result<SavedSearchRow> saved_search_row_read(const store::Statement& st) {
  SavedSearchRow r;
  r.id = TV_TRY(int_column(st, 0));
  r.name = TV_TRY(text_column(st, 1));
  r.position = TV_TRY(int_column(st, 2));
  r.count_mode = TV_TRY(text_column(st, 3));
  r.criteria = TV_TRY(saved_search_criteria_read(st));
  if (!st.column_is_null(14)) r.gone = std::string(st.column_text(14));
  return r;
}

// Takes ten consecutive parameters from first, in the order of the criteria columns. The insert
// passes 3 and so fills ?3 to ?12; the update passes 4 and fills ?4 to ?13.
void bind_criteria(store::Statement& st, int first, const SavedSearchCriteria& c) {
  st.bind(first, c.text);
  st.bind(first + 1, c.from);
  st.bind(first + 2, c.account_id);
  st.bind(first + 3, c.folder_id);
  st.bind(first + 4, c.unread ? 1 : 0);
  st.bind(first + 5, c.attachments ? 1 : 0);
  st.bind(first + 6, c.flagged ? 1 : 0);
  st.bind(first + 7, c.category_id);
  st.bind(first + 8, c.newer_days);
  st.bind(first + 9, c.older_days);
}

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The order is a contract with the row readers, which go by position. nullif turns an empty gone
// into NULL, so a value in that column means the search is gone.
const std::string_view saved_search_columns =
    "id, name, position, count_mode, text, from_text, account_id, folder_id, unread, attachments, flagged, "
    "category_id, newer_days, older_days, nullif(gone, '')";

// Checks shape only: an object with a name, and fields that can be read as their types. Lengths,
// day ranges and whether the ids exist are checked later, under the lock.
Result<SavedSearchInput> saved_search_input_from_json(const Json& v) {
  if (!v.is_object()) return AppError::msg("invalid type, expected struct SavedSearchInput");
  SavedSearchInput in;
  if (!json_find(v, "name")) return AppError::msg("missing field `name`");
  in.name = TV_TRY(read(json_get<std::string>(v, "name")));
  in.count = TV_TRY(read(json_get_opt<std::string>(v, "count")));
  auto& c = in.criteria;
  c.text = TV_TRY(text(v, "text"));
  c.from = TV_TRY(text(v, "from"));
  c.account_id = TV_TRY(opt_id(v, "accountId"));
  c.folder_id = TV_TRY(opt_id(v, "folderId"));
  c.category_id = TV_TRY(opt_id(v, "categoryId"));
  c.newer_days = TV_TRY(opt_id(v, "newerDays"));
  c.older_days = TV_TRY(opt_id(v, "olderDays"));
  c.unread = TV_TRY(flag(v, "unread"));
  c.attachments = TV_TRY(flag(v, "attachments"));
  c.flagged = TV_TRY(flag(v, "flagged"));
  return in;
}

Json to_json(const SavedSearchRow& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["position"] = r.position;
  // This key carries the mode, not a number; the numbers are in totalCount and unreadCount, and
  // totalCount is null unless the mode is "all".
  j["count"] = r.count_mode;
  j["text"] = r.criteria.text;
  j["from"] = r.criteria.from;
  j["accountId"] = opt_json(r.criteria.account_id);
  j["folderId"] = opt_json(r.criteria.folder_id);
  j["unread"] = r.criteria.unread;
  j["attachments"] = r.criteria.attachments;
  j["flagged"] = r.criteria.flagged;
  j["categoryId"] = opt_json(r.criteria.category_id);
  j["newerDays"] = opt_json(r.criteria.newer_days);
  j["olderDays"] = opt_json(r.criteria.older_days);
  j["gone"] = r.gone ? Json(*r.gone) : Json(nullptr);
  j["totalCount"] = opt_json(r.total_count);
  j["unreadCount"] = r.unread_count;
  return j;
}

// The statement must select saved_search_columns from its first column on. Unset ids and day
// limits come back empty; the flags and the two texts must not be NULL.
Result<SavedSearchCriteria> saved_search_criteria_read(const store::Statement& st) {
  SavedSearchCriteria c;
  c.text = TV_TRY(text_column(st, 4));
  c.from = TV_TRY(text_column(st, 5));
  c.account_id = opt_column(st, 6);
  c.folder_id = opt_column(st, 7);
  c.unread = TV_TRY(int_column(st, 8)) != 0;
  c.attachments = TV_TRY(int_column(st, 9)) != 0;
  c.flagged = TV_TRY(int_column(st, 10)) != 0;
  c.category_id = opt_column(st, 11);
  c.newer_days = opt_column(st, 12);
  c.older_days = opt_column(st, 13);
  return c;
}

// Returns the trimmed name, which is the form to store. Control characters are looked for after
// trimming, so whatever trim takes off the ends is not held against the name.
Result<std::string> saved_search_name_check(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return msg_error("Podaj nazwę wyszukiwania.", "Enter a name for the search.");
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    // next_char moves pos forward, which is what ends the loop.
    if (is_control(unicode::next_char(trimmed, pos))) {
      return msg_error("Nazwa nie może zawierać znaków sterujących.", "The name can't contain control characters.");
    }
  }
  // The limit is in characters, not bytes: "Żółć" counts as 4 although it takes 8 bytes in UTF-8.
  if (unicode::char_count(trimmed) > kSavedNameMax) {
    return AppError::msg(i18n::trf("Nazwa jest za długa (najwyżej {NAME_MAX} znaków).",
                                   "The name is too long ({NAME_MAX} characters at most).",
                                   {i18n::arg("NAME_MAX", static_cast<int>(kSavedNameMax))}));
  }
  return std::string(trimmed);
}

// Unlike a name, a condition text with control characters is accepted and they are dropped, with
// nothing put in their place: "a", tab, "b" becomes "ab".
Result<std::string> saved_search_text_clean(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = unicode::next_char(text, pos);
    if (!is_control(c)) unicode::append_utf8(kept, c);
  }
  // Trimming and measuring come after the removal, so dropped characters do not count towards the
  // limit, and spaces they had shielded at the ends go too.
  std::string out(unicode::trim(kept));
  if (unicode::char_count(out) > kSavedTextMax) {
    return AppError::msg(i18n::trf("Tekst warunku jest za długi (najwyżej {TEXT_MAX} znaków).",
                                   "The search text is too long ({TEXT_MAX} characters at most).",
                                   {i18n::arg("TEXT_MAX", static_cast<int>(kSavedTextMax))}));
  }
  return out;
}

// Works on its own copy and returns the cleaned criteria; callers must store the result, not their
// input. The existence checks hold only while the caller keeps the lock, so the write has to
// follow under the same one.
Result<SavedSearchCriteria> saved_search_validate(store::Connection& conn, SavedSearchCriteria c) {
  c.text = TV_TRY(saved_search_text_clean(c.text));
  c.from = TV_TRY(saved_search_text_clean(c.from));
  // An unset limit passes; a set one must lie between 1 and kSavedDaysMax, both included.
  auto days_bad = [](const std::optional<std::int64_t>& d) { return d && (*d < 1 || *d > kSavedDaysMax); };
  if (days_bad(c.newer_days) || days_bad(c.older_days)) {
    return AppError::msg(i18n::trf("Liczba dni musi być od 1 do {DAYS_MAX}.",
                                   "The number of days must be between 1 and {DAYS_MAX}.",
                                   {i18n::arg("DAYS_MAX", static_cast<long long>(kSavedDaysMax))}));
  }
  if (c.folder_id) {
    // Empty both for a folder that does not exist and for one that cannot be selected.
    auto account = TV_TRY(store::query_optional<std::int64_t>(
        conn, "SELECT account_id FROM folders WHERE id = ?1 AND selectable = 1", *c.folder_id));
    if (!account) return msg_error("Wybranego folderu już nie ma.", "The chosen folder no longer exists.");
    // The folder decides the account, whatever account the input named. This comes before the
    // account check, so the account tested is the one that will be stored.
    c.account_id = *account;
  }
  if (c.account_id) {
    if (TV_TRY(store::query_one<std::int64_t>(conn, "SELECT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)",
                                              *c.account_id)) == 0) {
      return msg_error("Wybranego konta już nie ma.", "The chosen account no longer exists.");
    }
  }
  if (c.category_id) {
    if (TV_TRY(store::query_one<std::int64_t>(conn, "SELECT EXISTS (SELECT 1 FROM mail_categories WHERE id = ?1)",
                                              *c.category_id)) == 0) {
      return msg_error("Wybranej kategorii już nie ma.", "The chosen category no longer exists.");
    }
  }
  // The pair is a window: newer 30 and older 7 keeps dates from 30 days ago up to, but not
  // including, 7 days ago. With 7 and 7 the two bounds meet and nothing can match.
  if (c.newer_days && c.older_days && *c.newer_days <= *c.older_days) {
    return msg_error("„Nowsze niż” musi obejmować więcej dni niż „starsze niż”, inaczej nic nie będzie pasować.",
                     "“Newer than” must cover more days than “older than”, otherwise nothing will match.");
  }
  // The folder needs no mention here, since a chosen folder has already set account_id above.
  const bool any = !c.text.empty() || !c.from.empty() || c.account_id || c.category_id || c.newer_days ||
                   c.older_days || c.unread || c.attachments || c.flagged;
  if (!any) return msg_error("Ustaw co najmniej jeden warunek wyszukiwania.", "Set at least one search condition.");
  return c;
}

// The folders a search without a folder lists its counts over: every selectable one but the
// trash and junk, of its account when it names one (?1).
constexpr std::string_view kListedFolders =
    "SELECT id FROM folders WHERE selectable = 1 AND coalesce(role, '') NOT IN ('trash', 'junk') AND "
    "(?1 IS NULL OR account_id = ?1)";

// The counts of a search over folders, unread and flagged alone, from the folder counters when no
// snooze is running (unread is then seen = 0): a count over the messages reads every entry of the
// folders in scope, 25,000 unread ones of 100,000 messages for every such search listed. Nothing
// for any other search.
Result<std::optional<SavedSearchCounts>> counter_counts(store::Connection& conn, const SavedSearchCriteria& c,
                                                         std::string_view count_mode, std::string_view unread_expr) {
  // The snooze filter is compared as text, so other wording of the same test would skip this
  // shortcut. A criterion added later must be refused here as well, or the counters would answer
  // as if it were not set.
  if (unread_expr != "m.seen = 0" || !c.text.empty() || !c.from.empty() || c.attachments || c.category_id ||
      c.newer_days || c.older_days) {
    return std::optional<SavedSearchCounts>();
  }
  // The messages of the condition, and those of them that are unread.
  const std::string_view matching = c.flagged ? (c.unread ? "flagged_unread" : "flagged") : (c.unread ? "unread" : "total");
  // For a flagged search the unread number covers flagged messages only. With unread set too, both
  // sums read flagged_unread and come out equal.
  const std::string_view unread = c.flagged ? "flagged_unread" : "unread";
  // Either form has the single parameter ?1: the folder's id in the first, the account or NULL in
  // the second.
  const std::string folders = c.folder_id ? "c.folder_id = ?1" : "c.folder_id IN (" + std::string(kListedFolders) + ")";
  auto st = TV_TRY(conn.prepare_cached("SELECT coalesce(sum(c." + std::string(matching) + "), 0), coalesce(sum(c." +
                                       std::string(unread) + "), 0) FROM folder_counts c WHERE " + folders));
  if (c.folder_id) {
    st.bind(1, *c.folder_id);
  } else {
    st.bind(1, c.account_id);
  }
  // An aggregate without GROUP BY gives one row even when no folder matches, so a missing row is
  // an error, not a zero count.
  if (!TV_TRY(st.step())) return store::no_row_error();
  SavedSearchCounts out;
  if (count_mode == "all") out.total = st.column_int64(0);
  out.unread = st.column_int64(1);
  return std::optional<SavedSearchCounts>(out);
}

// The folder and seen flag of every message, by id, read once from messages_search_order for all
// the text searches of a listing: each count then looks its hits up here instead of in the index,
// which for a word of 20,000 messages cost 20,000 lookups per search.
class MessageFacts {
 public:
  Status load(store::Connection& conn) {
    // The first text search of a listing pays for the read and the later ones reuse it. The facts
    // are not refreshed, so an object must not outlive the listing it was made for.
    if (loaded_) return {};
    // The order by id is what lets count() search by halves.
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT m.id, m.folder_id, m.seen FROM messages m INDEXED BY messages_search_order ORDER BY m.id"));
    while (TV_TRY(st.step())) facts_.push_back(Fact{st.column_int64(0), st.column_int64(1), st.column_int64(2) == 0});
    loaded_ = true;
    return {};
  }

  // The counts of the messages among `ids` (ascending) in one of `folders`, unread only when
  // `unread`.
  SavedSearchCounts count(const std::vector<std::int64_t>& ids, const std::set<std::int64_t>& folders, bool unread,
                          std::string_view count_mode) const {
    std::int64_t total = 0;
    std::int64_t unseen = 0;
    // Both lists ascend, so each search starts where the last one stopped. With facts for 2, 5, 9
    // and ids 5, 7, 9, the position goes to 5 (a hit), then to 9 for id 7 (no hit), and id 9 is
    // still found there.
    auto at = facts_.begin();
    for (std::int64_t id : ids) {
      at = std::lower_bound(at, facts_.end(), id, [](const Fact& f, std::int64_t v) { return f.id < v; });
      // No fact has an id this high, and the ids still to come are higher.
      if (at == facts_.end()) break;
      // lower_bound gives the first id not below the wanted one, so equality must be tested: the
      // full-text index may name a row that the facts do not hold.
      if (at->id != id || !folders.count(at->folder) || (unread && !at->unread)) continue;
      ++total;
      if (at->unread) ++unseen;
    }
    SavedSearchCounts out;
    if (count_mode == "all") out.total = total;
    out.unread = unseen;
    return out;
  }

 private:
  struct Fact {
    std::int64_t id;
    std::int64_t folder;
    // Holds seen = 0, the reverse of the column it is read from.
    bool unread;
  };
  bool loaded_ = false;
  // Ascending by id, as count() requires.
  std::vector<Fact> facts_;
};

// The counts of a text search over folders, unread alone besides, from `facts` when no snooze
// is running; nothing for any other search.
Result<std::optional<SavedSearchCounts>> text_counts(store::Connection& conn, const SavedSearchCriteria& c,
                                                      const ScopeCondition& cond, std::string_view count_mode,
                                                      std::string_view unread_expr, MessageFacts& facts) {
  // The sole parameter must be the full-text match. A text that yields no search terms leaves
  // params empty, and such a search goes on to saved_search_count. An unread condition is allowed,
  // because count() applies it.
  if (unread_expr != "m.seen = 0" || !c.from.empty() || c.attachments || c.flagged || c.category_id || c.newer_days ||
      c.older_days || cond.params.size() != 1 || cond.params.front().first != kMatchParam) {
    return std::optional<SavedSearchCounts>();
  }
  TV_TRY(facts.load(conn));
  // Must name the same folders as the folder part of saved_search_condition_sql; otherwise a
  // search's counts would change with the number of text searches listed beside it.
  std::set<std::int64_t> folders;
  if (c.folder_id) {
    folders.insert(*c.folder_id);
  } else {
    auto st = TV_TRY(conn.prepare_cached(kListedFolders));
    st.bind(1, c.account_id);
    while (TV_TRY(st.step())) folders.insert(st.column_int64(0));
  }
  std::vector<std::int64_t> ids;
  {
    // Takes the match value from the condition, so both ways of counting look for the same terms.
    // The ascending rowids are what MessageFacts::count needs.
    auto st = TV_TRY(conn.prepare_cached("SELECT rowid FROM mail_index WHERE mail_index MATCH ?1 ORDER BY rowid"));
    st.bind(1, cond.params.front().second);
    while (TV_TRY(st.step())) ids.push_back(st.column_int64(0));
  }
  return std::optional<SavedSearchCounts>(facts.count(ids, folders, c.unread, count_mode));
}

// Without an id it loads the whole list, with one just that row, through the same statement: a
// NULL ?1 switches the id test off. Equal positions are settled by id, so the order is stable.
Result<std::vector<SavedSearchRow>> saved_searches_load(store::Connection& conn, std::optional<std::int64_t> id) {
  std::vector<SavedSearchRow> rows;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(saved_search_columns) +
                                         " FROM saved_searches WHERE ?1 IS NULL OR id = ?1 ORDER BY position, id"));
    st.bind(1, id);
    while (TV_TRY(st.step())) rows.push_back(TV_TRY(saved_search_row_read(st)));
  }
  // The snooze filter and the time are read once, so that the rows of one listing are counted
  // against the same moment.
  const std::string unread = TV_TRY(mail::mail_snooze_filter_sql(conn));
  const std::int64_t now = runtime::clock().unix_seconds();
  MessageFacts facts;
  const auto text_searches = std::count_if(rows.begin(), rows.end(), [](const SavedSearchRow& r) { return !r.criteria.text.empty(); });
  for (auto& r : rows) {
    // A search marked gone gets the condition "0"; it skips both shortcuts and saved_search_count
    // returns zeros without touching the messages.
    const ScopeCondition cond = saved_search_condition_sql(r.criteria, r.gone.has_value(), now);
    auto shared = r.gone ? std::nullopt : TV_TRY(counter_counts(conn, r.criteria, r.count_mode, unread));
    // One text search alone reads its hits' folders from the index; two or more share one read.
    if (!shared && !r.gone && text_searches >= 2) {
      shared = TV_TRY(text_counts(conn, r.criteria, cond, r.count_mode, unread, facts));
    }
    const SavedSearchCounts counts = shared ? *shared : TV_TRY(saved_search_count(conn, cond, r.count_mode, unread));
    r.total_count = counts.total;
    r.unread_count = counts.unread;
  }
  return rows;
}

// Goes through the list loader so that a single row carries fresh counts as well; an unknown id
// gives no row and becomes an error.
Result<SavedSearchRow> saved_search_load(store::Connection& conn, std::int64_t id) {
  auto rows = TV_TRY(saved_searches_load(conn, id));
  if (rows.empty()) return no_such_search();
  return std::move(rows.front());
}

Result<Json> saved_searches_list(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const auto rows = TV_TRY(saved_searches_load(g.conn(), std::nullopt));
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

// The lock is held from the checks to the reload, so the limit, the ids checked and the new
// position still hold when the row is written.
Result<SavedSearchRow> saved_search_create(store::Store& store, Json input) {
  const SavedSearchInput in = TV_TRY(saved_search_input_from_json(input));
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  const std::string name = TV_TRY(saved_search_name_check(in.name));
  const SavedSearchCriteria c = TV_TRY(saved_search_validate(conn, in.criteria));
  if (TV_TRY(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM saved_searches")) >= kSavedSearchesMax) {
    return AppError::msg(i18n::trf("Można zapisać najwyżej {MAX} wyszukiwań.", "You can save at most {MAX} searches.",
                                   {i18n::arg("MAX", static_cast<long long>(kSavedSearchesMax))}));
  }
  // The new search goes to the end: an empty table gives -1 + 1 = 0, and positions 0, 1, 4 give 5,
  // so gaps left by deletions do no harm.
  auto st = TV_TRY(conn.prepare_cached(
      "INSERT INTO saved_searches (name, position, count_mode, text, from_text, account_id, folder_id, unread, "
      "attachments, flagged, category_id, newer_days, older_days, created_at) VALUES (?1, (SELECT "
      "coalesce(max(position), -1) + 1 FROM saved_searches), ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"));
  st.bind(1, name);
  st.bind(2, count_mode_of(in.count));
  bind_criteria(st, 3, c);
  st.bind(13, runtime::clock().unix_seconds());
  TV_TRY(st.run());
  // The rowid must be read before another insert runs on this connection.
  return saved_search_load(conn, conn.last_insert_rowid());
}

// Replaces the name, mode and criteria as a whole, so a field left out of the input is cleared
// rather than kept; the position stays.
Result<SavedSearchRow> saved_search_update(store::Store& store, std::int64_t id, Json input) {
  const SavedSearchInput in = TV_TRY(saved_search_input_from_json(input));
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  const std::string name = TV_TRY(saved_search_name_check(in.name));
  const SavedSearchCriteria c = TV_TRY(saved_search_validate(conn, in.criteria));
  // Clearing gone brings a search back into use, which fits here because its criteria have just
  // been checked against the existing folders, accounts and categories.
  auto st = TV_TRY(conn.prepare_cached(
      "UPDATE saved_searches SET name = ?2, count_mode = ?3, text = ?4, from_text = ?5, account_id = ?6, folder_id = "
      "?7, unread = ?8, attachments = ?9, flagged = ?10, category_id = ?11, newer_days = ?12, older_days = ?13, gone "
      "= '' WHERE id = ?1"));
  st.bind(1, id);
  st.bind(2, name);
  st.bind(3, count_mode_of(in.count));
  bind_criteria(st, 4, c);
  // No changed row means the id is unknown; this shows only after the input has passed its checks,
  // so an input error is reported first.
  if (TV_TRY(st.run()) == 0) return no_such_search();
  return saved_search_load(conn, id);
}

// Touches the name alone: the criteria are not checked again, and a gone search stays gone.
Status saved_search_rename(store::Store& store, std::int64_t id, std::string name) {
  auto g = TV_TRY(store::store_lock(store));
  const std::string checked = TV_TRY(saved_search_name_check(name));
  if (TV_TRY(store::execute(g.conn(), "UPDATE saved_searches SET name = ?2 WHERE id = ?1", id, checked)) == 0) {
    return no_such_search();
  }
  return {};
}

Status saved_search_set_count(store::Store& store, std::int64_t id, std::string count) {
  auto g = TV_TRY(store::store_lock(store));
  if (TV_TRY(store::execute(g.conn(), "UPDATE saved_searches SET count_mode = ?2 WHERE id = ?1", id,
                            count_mode_of(count))) == 0) {
    return no_such_search();
  }
  return {};
}

// Deleting an id that is not there succeeds, unlike renaming it. The other positions are not
// renumbered.
Status saved_search_delete(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::execute(g.conn(), "DELETE FROM saved_searches WHERE id = ?1", id));
  return {};
}

// Accepts a list that is out of date: unknown ids are dropped, and searches it leaves out follow
// in their stored order. With 1, 2, 3, 4 stored and 3, 9, 1 given, the result is 3, 1, 2, 4.
Status saved_searches_reorder(store::Store& store, std::vector<std::int64_t> ids) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  // The new positions take one UPDATE per search; an error returns before the commit, so a
  // half-made order is not committed.
  auto tx = TV_TRY(store::begin_transaction(conn));
  const auto stored = TV_TRY(store::query_all<std::int64_t>(conn, "SELECT id FROM saved_searches ORDER BY position, id"));
  const std::set<std::int64_t> present(stored.begin(), stored.end());
  std::vector<std::int64_t> order;
  std::set<std::int64_t> listed;
  for (auto id : ids) {
    if (present.count(id)) {
      order.push_back(id);
      listed.insert(id);
    }
  }
  for (auto id : stored) {
    if (!listed.count(id)) order.push_back(id);
  }
  // Numbers from 0 in steps of one, closing gaps. An id given twice is written twice and keeps its
  // later position.
  for (std::size_t k = 0; k < order.size(); ++k) {
    TV_TRY(store::execute(conn, "UPDATE saved_searches SET position = ?2 WHERE id = ?1", order[k],
                          static_cast<std::int64_t>(k)));
  }
  TV_TRY(tx.commit());
  return {};
}

}  // namespace torvelle::saved_searches
